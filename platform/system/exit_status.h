// The exit statuses every program of the project ends with, besides the
// saver's own (what its WinMain returns: 18 after a run, 0 after the about
// box) and the death by a signal that ended it.
#pragma once

namespace bf {

// A bad option, value or window, said in one line on standard error; or an
// output that could not be written.
inline constexpr int kExitBadUsage = 2;

// No display could be had: the X display cannot be opened, the compositor
// cannot be reached or lacks what the saver needs, the virtual display or
// the page cannot start. Said in one line naming what is missing.
inline constexpr int kExitCannotStart = 255;

}  // namespace bf
