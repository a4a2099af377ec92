// Starting the saver on idle on GNOME, which offers Wayland clients no idle
// protocol and runs no screen-saver program of its own: a user service
// (`bubblefish --idle-service`) asks Mutter's idle monitor on the session
// bus (org.gnome.Mutter.IdleMonitor) to tell it when the user has been idle
// for a given time, and then runs the saver. It only watches: it holds no
// inhibitor and sends no input, so the session's own idle time keeps
// growing while the saver runs, and GNOME's blank and lock come at theirs.
//
// The saver is not started while an application inhibits idleness through
// GNOME's session manager (a film playing), nor while GNOME's screen shield
// is up; it is ended when the shield comes up over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bf::wayland {

struct IdleServiceStart {
  uint32_t afterSeconds = 0;       // the idle time after which the saver starts
  std::vector<std::string> saver;  // the command that runs it ("bubblefish", "/S")
};

// Runs until the session's idle monitor goes away (0) or a signal that ends
// processes comes (the saver, if it runs, is ended first, and then the
// service dies of that signal). When the session has no idle monitor, one
// line on standard error and kExitCannotStart.
int RunIdleService(const IdleServiceStart& start);

}  // namespace bf::wayland
