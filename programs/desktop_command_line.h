// The desktop program's command line (bubblefish, on X11 and Wayland alike):
// its own options, read before the saver runs, and the saver's.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace bf {

// How bubblefish was started.
struct DesktopStart {
  std::string saver;  // the saver's command line, exactly as given ("/S" in hack mode)
  // Hack mode (-root, -window-id): the saver runs inside a window that a
  // screen saver daemon or its settings app gives it.
  bool hack = false;
  // The window: -window-id's, else with -root the one XSCREENSAVER_WINDOW
  // names; nothing: the root window.
  std::optional<uint32_t> window;
  bool verbose = false;
  // -delay: the time a frame of the saver's usual 40 calls is held to, in
  // microseconds (0: as fast as it goes); nothing: BUBBLEFISH_FPS's speed.
  std::optional<uint32_t> delayUs;
  // --trace: where the call trace goes (empty: no trace).
  std::string tracePath;
  // --idle-service: instead of the saver, the service that starts it when
  // the GNOME session has been idle for idleAfterSeconds (--after).
  bool idleService = false;
  uint32_t idleAfterSeconds = 0;
  // --xscreensaver-add, --xscreensaver-remove: no saver runs; the user's
  // ~/.xscreensaver is changed instead.
  enum class Settings { kNone, kXscreensaverAdd, kXscreensaverRemove };
  Settings settings = Settings::kNone;
};

// The largest -delay: ten seconds a frame.
constexpr uint32_t kLargestDelayUs = 10000000;

// --after's default and largest: three minutes (before GNOME's own blank,
// five minutes unless changed), a day.
constexpr uint32_t kDefaultIdleSeconds = 180;
constexpr uint32_t kLargestIdleSeconds = 86400;

// A window id as the daemons write it: decimal, or hexadecimal after 0x (or
// 0X), at most 32 bits, not 0. Nothing for anything else.
std::optional<uint32_t> ParseWindowId(std::string_view text);

// Reads argv[1..argc-1] (and, with -root, XSCREENSAVER_WINDOW). Returns the
// exit status when the program ends here (0 after --help or --version,
// kExitBadUsage after a bad option, with one line on `err`), or nothing when
// the saver is to run as *start says.
std::optional<int> ReadDesktopCommandLine(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err, DesktopStart* start);

}  // namespace bf
