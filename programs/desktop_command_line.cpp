/*
 * Turns the arguments of bubblefish into one DesktopStart, or into an exit status when nothing is
 * to be started. ParseCommandLine first splits the arguments by the rules in kOptions;
 * ReadDesktopCommandLine then checks values and combinations and picks the kind of start: help or
 * version, idle service, a change of ~/.xscreensaver, the plain saver, or a hack. The answer grows
 * in a local value that is moved to the caller at the end of a good path, so a refused command
 * line leaves the caller's DesktopStart as it was. A refusal writes one line to the error stream
 * and gives kExitBadUsage.
 */
#include "programs/desktop_command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/exit_status.h"
#include "platform/system/quote.h"
#include "programs/options.h"

namespace bf {
namespace {

// Written to a stream as it stands, not used as a format. The limits and defaults in it (10000000,
// 86400, 180) are typed by hand, so a change to the constants in the header has to be made here
// too.
const char kUsage[] =
    "Usage: bubblefish [OPTION]... [--] [SAVER ARGUMENT]...\n"
    "       bubblefish -root | -window-id ID [-delay MICROSECONDS] [--verbose]\n"
    "       bubblefish --idle-service [--after SECONDS]\n"
    "       bubblefish --xscreensaver-add | --xscreensaver-remove\n"
    "\n"
    "Runs the underwater screen saver on the Wayland compositor named by\n"
    "WAYLAND_DISPLAY (one built on wlroots) or on the X display named by DISPLAY.\n"
    "The saver's command line is the arguments after the options, joined by single\n"
    "blanks exactly as given: '/S' or '-S' (either case) runs the saver; anything\n"
    "else, or nothing, shows its about box. '--' ends the options. Before the\n"
    "saver's command line, -h and -? are this help; after '--' they are the\n"
    "saver's, which shows its about box for them.\n"
    "\n"
    "The saver stops when a character is typed, a system key (Alt, F10) is\n"
    "released, or the mouse moves with exactly one button held; a plain move or\n"
    "click does not stop it.\n"
    "\n"
    "As an xscreensaver hack (-root or -window-id) it runs the saver inside the\n"
    "window it is given, takes no grabs and reads no input: the daemon ends it\n"
    "(SIGTERM, or by destroying the window).\n"
    "\n"
    "With --idle-service it is a user service for GNOME, which has no screen-saver\n"
    "hook: it runs 'bubblefish /S' each time the session has been idle for\n"
    "--after's time, watching GNOME's idle monitor without keeping the session\n"
    "awake (its own blank and lock still come). The package's unit runs it:\n"
    "'systemctl --user enable --now bubblefish-idle.service'.\n"
    "\n"
    "Options:\n"
    "  -root, --root       run as a hack in the window XSCREENSAVER_WINDOW names,\n"
    "                      or else on the root window\n"
    "  -window-id ID, --window-id ID\n"
    "                      run as a hack in window ID (decimal, or hex after 0x)\n"
    "  --verbose           say why a hack ended\n"
    "  --trace FILE        write one line per platform call and window-procedure\n"
    "                      call to FILE, as bubblefish-virtual --trace does; it\n"
    "                      appears when the saver ends\n"
    "  -delay MICROSECONDS, --delay MICROSECONDS\n"
    "                      hold each frame to MICROSECONDS, 0 to 10000000\n"
    "                      (default 50000, 20 frames a second; 0: as fast as it\n"
    "                      goes)\n"
    "  --idle-service      start the saver whenever the GNOME session is idle\n"
    "  --after SECONDS     with --idle-service: the idle time, 1 to 86400 (default\n"
    "                      180, three minutes)\n"
    "  --xscreensaver-add  make bubblefish the hack xscreensaver runs: first in the\n"
    "                      programs of ~/.xscreensaver and selected (mode one), with\n"
    "                      grabDesktopImages True; the old file is kept as\n"
    "                      ~/.xscreensaver.bak\n"
    "  --xscreensaver-remove\n"
    "                      take bubblefish out of those programs again (the\n"
    "                      selection back to a hack at random if it was bubblefish)\n"
    "  -h, -?, --help      show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Environment:\n"
    "  WAYLAND_DISPLAY      the Wayland compositor to run on, used before DISPLAY\n"
    "                       when it offers what the saver needs\n"
    "  DISPLAY              the X display to run on\n"
    "  BUBBLEFISH_BACKEND   wayland or x11: that one only\n"
    "  BUBBLEFISH_FPS       frames a second the saver is held to, 0 to 100000\n"
    "                       (default 20; 0: as fast as it goes)\n"
    "  XSCREENSAVER_WINDOW  the window of a hack started with -root\n"
    "\n"
    "Exit status: 18 after a run or a failed set-up; 0 after the about box, a\n"
    "hack whose window was destroyed, or ~/.xscreensaver changed (or left as it\n"
    "was); 2 for a bad option or window, or a ~/.xscreensaver that cannot be read\n"
    "or written; 255 if no display can be had (neither WAYLAND_DISPLAY nor DISPLAY\n"
    "is set, the X display cannot be opened, or the Wayland compositor cannot be\n"
    "reached or lacks what the saver needs and there is no X display).\n"
    "The idle service ends with 0 when the session's idle monitor goes away, 255\n"
    "when the session has none.\n"
    "SIGTERM, SIGINT, SIGHUP and the other signals that end a process give the\n"
    "desktop back, and then it dies of the signal.\n";

// The parser reports an option by its `name`, whichever spelling was typed, so Given and ValueOf
// must be asked for exactly that: "-delay" but "--window-id". No rule here is repeatable, so a
// second -delay is refused, also when it is spelled --delay.
constexpr OptionRule kOptions[] = {
    {.name = "--help"},
    {.name = "--version"},
    {.name = "-root", .alias = "--root"},
    {.name = "--window-id", .alias = "-window-id", .takesValue = true},
    {.name = "--verbose"},
    {.name = "-delay", .alias = "--delay", .takesValue = true},
    {.name = "--trace", .takesValue = true},
    {.name = "--idle-service"},
    {.name = "--after", .takesValue = true},
    {.name = "--xscreensaver-add"},
    {.name = "--xscreensaver-remove"},
    // -h and -? are help only where options are read: the saver's command
    // line keeps them (`bubblefish -- -h` shows its about box).
    {.name = "-h"},
    {.name = "-?"},
};

// A whole number from 0 to `largest` of at most `digits` digits.
std::optional<uint32_t> ParseWhole(std::string_view text, size_t digits, uint32_t largest) {
  // The length limit comes before the arithmetic because the sum below is 32 bits wide: up to nine
  // digits cannot overflow it, and the callers pass 8 and 5. Leading zeros count as digits.
  if (text.empty() || text.size() > digits) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (const char c : text) {
    // Signs, blanks and decimal points end up here too, so "+5" and "1.5" give nothing.
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > largest) {
    return std::nullopt;
  }
  return value;
}

// -delay's value: a whole number of microseconds, 0 to kLargestDelayUs.
std::optional<uint32_t> ParseDelay(std::string_view text) {
  // Eight is the number of digits in 10000000. "99999999" therefore passes the length check and is
  // refused by the comparison with the largest value.
  return ParseWhole(text, 8, kLargestDelayUs);
}

// The view points into `line`, which must outlive it. An option that was not given yields an empty
// view; callers ask Given first to tell the cases apart.
std::string_view ValueOf(const ParsedCommandLine& line, std::string_view name) {
  for (const ParsedOption& o : line.options) {
    if (o.name == name)
      return o.value;
  }
  return {};
}

}  // namespace

std::optional<uint32_t> ParseWindowId(std::string_view text) {
  int base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and fails at its 'x'.
  // "0x1A" becomes "1A" in base 16: 1, then 1 * 16 + 10 = 26.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Ten digits are enough for 4294967295, and they also keep the sum within 64 bits: ten hex
  // digits come to less than 2 to the 40th. Leading zeros count here as well.
  if (text.empty() || text.size() > 10) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // The length check alone lets 4294967296 through, one more than 32 bits hold; it stops here,
  // before the narrowing cast could turn it into 0.
  if (value == 0 || value > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<int> ReadDesktopCommandLine(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err, DesktopStart* start) {
  ParsedCommandLine line;
  // An error here wins over everything else, so `--help` beside an unknown option reports the
  // unknown option and prints no help.
  if (auto problem = ParseCommandLine(argc, argv, kOptions, &line)) {
    err << "bubblefish: " << *problem << '\n';
    return kExitBadUsage;
  }
  // Help and version are answered before values are checked, so `-delay abc --help` still prints
  // the help. With both given, help wins.
  const bool help = line.Given("--help") || line.Given("-h") || line.Given("-?");
  if (help || line.Given("--version")) {
    // A stream tells that it failed but not why. Clearing errno first means that a value found
    // after the flush was set during the output and not by something earlier.
    errno = 0;
    out << (help ? std::string(kUsage) : VersionLine());
    // Without the flush, text still in the buffer could fail to be written (a full disk, say)
    // after success had been reported.
    out.flush();
    if (!out) {
      // EIO stands in when the stream failed without leaving an error number, so that the message
      // does not give "Success" as the reason.
      const std::string why = std::strerror(errno != 0 ? errno : EIO);
      err << "bubblefish: cannot write the standard output: " << why << '\n';
      return kExitBadUsage;
    }
    return 0;
  }
  DesktopStart result;
  result.verbose = line.Given("--verbose");
  if (line.Given("--trace")) {
    result.tracePath = std::string(ValueOf(line, "--trace"));
    if (result.tracePath.empty()) {
      err << "bubblefish: --trace needs a file name\n";
      return kExitBadUsage;
    }
  }
  if (line.Given("-delay")) {
    const std::string_view delay = ValueOf(line, "-delay");
    result.delayUs = ParseDelay(delay);
    // This tests whether there is a value, not whether it is zero: `-delay 0` passes and means as
    // fast as it goes, while no -delay leaves delayUs empty.
    if (!result.delayUs) {
      err << "bubblefish: -delay '" << Printable(delay)
          << "' is not a whole number of microseconds from 0 to " << kLargestDelayUs << '\n';
      return kExitBadUsage;
    }
  }
  // Both options may be given together. The window of --window-id then wins, since it is looked at
  // first further down.
  result.hack = line.Given("-root") || line.Given("--window-id");
  result.idleService = line.Given("--idle-service");
  // Refused rather than ignored: without the service the idle time would have no effect, and the
  // user would wait for a saver that does not come.
  if (line.Given("--after") && !result.idleService) {
    err << "bubblefish: --after is the idle time of --idle-service, which is not given\n";
    return kExitBadUsage;
  }
  if (result.idleService) {
    // The service starts the saver with a command line of its own, so options that shape a single
    // run, and words meant for the saver, have nothing here to act on.
    if (result.hack || line.Given("-delay") || line.Given("--verbose") || line.Given("--trace") ||
        !line.saver.empty()) {
      err << "bubblefish: --idle-service takes only --after (the saver it starts runs as "
             "'bubblefish /S')\n";
      return kExitBadUsage;
    }
    // Set on this path alone; in other kinds of start idleAfterSeconds stays 0.
    result.idleAfterSeconds = kDefaultIdleSeconds;
    if (line.Given("--after")) {
      const std::string_view after = ValueOf(line, "--after");
      const std::optional<uint32_t> seconds = ParseWhole(after, 5, kLargestIdleSeconds);
      // ParseWhole accepts 0, so the lower bound is checked apart. Five digits fit 86400; "90000"
      // has five as well and fails on the largest value.
      if (!seconds || *seconds == 0) {
        err << "bubblefish: --after '" << Printable(after)
            << "' is not a whole number of seconds from 1 to " << kLargestIdleSeconds << '\n';
        return kExitBadUsage;
      }
      result.idleAfterSeconds = *seconds;
    }
    *start = std::move(result);
    return std::nullopt;
  }
  if (line.Given("--xscreensaver-add") || line.Given("--xscreensaver-remove")) {
    // The spelling for the messages below. When both options are given it would name the first,
    // but that case returns with its own message before `given` is used.
    const char* given =
        line.Given("--xscreensaver-add") ? "--xscreensaver-add" : "--xscreensaver-remove";
    if (line.Given("--xscreensaver-add") && line.Given("--xscreensaver-remove")) {
      err << "bubblefish: --xscreensaver-add and --xscreensaver-remove undo each other; give "
             "one\n";
      return kExitBadUsage;
    }
    // `hack` already covers both -root and --window-id, which is why the two are not asked for
    // again.
    if (result.hack || line.Given("-delay") || line.Given("--verbose") || line.Given("--trace")) {
      err << "bubblefish: " << given
          << " runs no saver, so it takes none of -root, -window-id, -delay, --verbose and "
             "--trace\n";
      return kExitBadUsage;
    }
    if (!line.saver.empty()) {
      err << "bubblefish: " << given << " runs no saver, so it takes no saver arguments ('"
          << Printable(line.saver) << "' after the options)\n";
      return kExitBadUsage;
    }
    result.settings = line.Given("--xscreensaver-add")
                          ? DesktopStart::Settings::kXscreensaverAdd
                          : DesktopStart::Settings::kXscreensaverRemove;
    *start = std::move(result);
    return std::nullopt;
  }
  // A plain start takes the saver's words unjudged, empty ones included: whether they run the
  // saver or show its about box is decided by the saver. -delay, --trace and --verbose are passed
  // along.
  if (!result.hack) {
    result.saver = std::move(line.saver);
    *start = std::move(result);
    return std::nullopt;
  }
  // A hack's command line is fixed to "/S" below, so words after the options would be lost without
  // notice.
  if (!line.saver.empty()) {
    err << "bubblefish: a hack takes no saver arguments ('" << Printable(line.saver)
        << "' after the options)\n";
    return kExitBadUsage;
  }
  // The option is tried before the environment, so a malformed XSCREENSAVER_WINDOW does no harm
  // when an ID was given.
  if (line.Given("--window-id")) {
    const std::string_view id = ValueOf(line, "--window-id");
    result.window = ParseWindowId(id);
    if (!result.window) {
      err << "bubblefish: --window-id '" << Printable(id)
          << "' is not a window id (decimal, or hex after 0x)\n";
      return kExitBadUsage;
    }
  } else if (const char* named = std::getenv("XSCREENSAVER_WINDOW");
             named != nullptr && *named != '\0') {
    // An unset or empty variable skips this branch and leaves `window` empty, which means the root
    // window. A variable that is set but malformed is an error, so the saver does not cover the
    // whole root window by mistake.
    result.window = ParseWindowId(named);
    if (!result.window) {
      err << "bubblefish: XSCREENSAVER_WINDOW='" << Printable(named)
          << "' is not a window id (decimal, or hex after 0x)\n";
      return kExitBadUsage;
    }
  }
  // The daemon passes no saver words; with an empty command line the saver would show its about
  // box in the window.
  result.saver = "/S";
  *start = std::move(result);
  return std::nullopt;
}

}  // namespace bf
