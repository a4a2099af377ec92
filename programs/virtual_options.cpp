#include "programs/virtual_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/system/numbers.h"
#include "platform/system/quote.h"
#include "programs/options.h"
#include "shell/saver.h"

namespace bf {
namespace {

const char kHelp[] =
    "Usage: bubblefish-virtual [OPTION]... [--] [SAVER ARGUMENT]...\n"
    "\n"
    "Runs the saver on the virtual display: a deterministic screen in memory with\n"
    "a virtual clock, so that the same options give the same calls and pixels.\n"
    "The saver's command line is the arguments after the options, joined by single\n"
    "blanks exactly as given: '/S' or '-S' (either case) runs the saver; anything\n"
    "else, or nothing, shows its about box. '--' ends the options. An argument\n"
    "there that looks like an option, or --record with no '/S', gets a warning\n"
    "that says what the saver was given.\n"
    "\n"
    "Options (a value follows as the next argument or after '=', as in\n"
    "--size=800x600; each option may be given once, --fail as often as needed):\n"
    "  --size WxH          screen size in pixels, 1 to 32767 each (default\n"
    "                      640x480, or the desktop picture's size)\n"
    "  --desktop FILE      put this PNG picture on the screen before the saver\n"
    "                      starts, scaled to fill it when --size is given\n"
    "                      (default: the built-in desktop)\n"
    "  --seconds S         virtual seconds after which a character key ('x') is\n"
    "                      typed, which ends the run: 0 to 3600 (default 12)\n"
    "  --input FILE        scripted input, one event a line at a virtual time:\n"
    "                        SECONDS move X Y [lbutton+rbutton+mbutton+shift+control]\n"
    "                        SECONDS key|keydown|keyup|syskey KEY\n"
    "                        SECONDS button lbutton|rbutton|mbutton down|up\n"
    "                      KEY: a letter, a digit, space, enter, escape, tab,\n"
    "                      backspace, shift, control, alt, f1..f12\n"
    "  --record FILE       record what the screen shows while the saver runs, the\n"
    "                      cursor included, until the key or until the saver's\n"
    "                      window goes away: an animated lossless WebP for\n"
    "                      FILE.webp (at most 16383 pixels either way), an H.264\n"
    "                      video for FILE.mp4 (at most 16384 pixels either way; an\n"
    "                      odd width or height padded by one pixel), an animated\n"
    "                      GIF for FILE.gif, the last frame for FILE.png\n"
    "  --record-format FORMAT\n"
    "                      the recording's kind whatever FILE's name: webp, mp4,\n"
    "                      gif or png (for /dev/stdout, a pipe, a name without\n"
    "                      the ending)\n"
    "  --record-rate N     frames per second of virtual time in the recording, 1 to\n"
    "                      1000 (default 25)\n"
    "  --jobs N            threads that encode a WebP recording's frames, 1 to 256\n"
    "                      (default: the processors this process may run on, but\n"
    "                      no more than hold about 448 MiB: 5 at 3840x2160); the\n"
    "                      file is the same whatever N is\n"
    "  --memory SIZE       the most the recording's encoders may hold at once, in\n"
    "                      bytes or with K, M or G (default: half of the memory\n"
    "                      available when the run starts); fewer workers run\n"
    "                      when it binds, and the file stays the same\n"
    "  --fps N             speed of the virtual machine in frames per second: every\n"
    "                      platform call costs 1/(40 N) s of the virtual clock, and\n"
    "                      a frame makes about 40 calls: 1 to 100000 (default 20)\n"
    "  --trace FILE        write one line per platform call and window-procedure\n"
    "                      call to FILE\n"
    "  --trace-limit SIZE  the most the trace may hold, in bytes or with K, M or G\n"
    "                      (default 1G); a run whose trace would pass it stops\n"
    "                      with an error\n"
    "  --screenshot FILE   write the screen, cursor included, as it stands just\n"
    "                      before the key arrives (or at the end) as a PNG; FILE\n"
    "                      must end in .png\n"
    "  -n, --no-clobber    keep every existing file an output names: the run is\n"
    "                      refused before it starts when one exists, and a file\n"
    "                      made meanwhile is not replaced either (default: an\n"
    "                      output replaces the file)\n"
    "  --fail OP[:N]       make the N-th call (default 1) of platform operation OP\n"
    "                      fail; repeatable. OP is one of:\n"
    "                      %s\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "--record-format, --record-rate, --jobs and --memory need --record, and\n"
    "--trace-limit needs --trace.\n"
    "Outputs appear only when complete and all together; a device, a FIFO or\n"
    "/dev/stdout is written to directly. On SIGINT (Ctrl+C) or SIGTERM the run\n"
    "stops, its outputs are finished with what was recorded so far, and the\n"
    "program then dies of the signal; a second signal abandons them. Two\n"
    "outputs, or an output and an input, may not name the same file.\n"
    "Message boxes are answered with OK at once and printed on standard output,\n"
    "or on standard error when standard output is one of the outputs.\n"
    "A run that takes more than a second shows its progress on standard error when\n"
    "that is a terminal.\n"
    "Exit status: the saver's (0 after the about box or a failed window, 18 after a\n"
    "run or a failed set-up); 255 if the virtual display cannot start; 2 for a bad\n"
    "option or input, or an output (standard output too) that cannot be written,\n"
    "and then no output file is written; 3 if the saver does not stop within 60\n"
    "virtual seconds of the key.\n";

constexpr OptionRule kOptions[] = {
    {.name = "--help", .alias = "-h"},
    {.name = "--version"},
    {.name = "--size", .takesValue = true},
    {.name = "--desktop", .takesValue = true},
    {.name = "--input", .takesValue = true},
    {.name = "--record", .takesValue = true},
    {.name = "--record-rate", .takesValue = true},
    {.name = "--record-format", .takesValue = true},
    {.name = "--memory", .takesValue = true},
    {.name = "--jobs", .takesValue = true},
    {.name = "--seconds", .takesValue = true},
    {.name = "--fps", .takesValue = true},
    {.name = "--trace", .takesValue = true},
    {.name = "--trace-limit", .takesValue = true},
    {.name = "--screenshot", .takesValue = true},
    {.name = "--fail", .takesValue = true, .repeatable = true},
    {.name = "--no-clobber", .alias = "-n"},
};

// Bounds that keep a run within reach: a virtual second at the fastest
// machine takes about a second of wall time here.
constexpr double kMaxSeconds = 3600;
constexpr long kMaxFps = 100000;

// A number of bytes, with K, M or G (powers of 1024) after it or not.
bool ParseSize(std::string_view text, uint64_t* value) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        unit = uint64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        unit = uint64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        unit = uint64_t{1} << 30;
        break;
    }
    if (unit != 1) {
      text.remove_suffix(1);
    }
  }
  int64_t n = 0;
  if (!ParseWholeNumber(text, 1, static_cast<int64_t>(INT64_MAX / unit), &n)) {
    return false;
  }
  *value = static_cast<uint64_t>(n) * unit;
  return true;
}

bool ParseInt(std::string_view text, long min, long max, long* value) {
  int64_t v = 0;
  if (!ParseWholeNumber(text, min, max, &v)) {
    return false;
  }
  *value = static_cast<long>(v);
  return true;
}

bool EndsWithPng(std::string_view name) {
  if (name.size() < 4) {
    return false;
  }
  std::string end(name.substr(name.size() - 4));
  std::transform(end.begin(), end.end(), end.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return end == ".png";
}

std::string FailableList() {
  std::string list;
  int width = 0;
  for (std::string_view op : VirtualDisplay::FailableOperations()) {
    if (!list.empty()) {
      list += ",";
      width += 1;
    }
    if (width + 1 + static_cast<int>(op.size()) > 50) {
      list += "\n                      ";
      width = 0;
    } else if (!list.empty()) {
      list += " ";
      width += 1;
    }
    list += op;
    width += static_cast<int>(op.size());
  }
  return list;
}

// Takes one option's value into *o; on a bad one returns the reason.
std::optional<std::string> Take(const ParsedOption& option, VirtualRunOptions* o) {
  const std::string_view name = option.name;
  const std::string& v = option.value;
  if (name == "--help") {
    o->help = true;
  } else if (name == "--version") {
    o->version = true;
  } else if (name == "--size") {
    const size_t x = v.find('x');
    long w = 0, h = 0;
    if (x == std::string::npos || !ParseInt(std::string_view(v).substr(0, x), 1, 32767, &w) ||
        !ParseInt(std::string_view(v).substr(x + 1), 1, 32767, &h)) {
      return "--size: '" + Printable(v) + "' is not WIDTHxHEIGHT with each from 1 to 32767";
    }
    o->display.width = static_cast<int32_t>(w);
    o->display.height = static_cast<int32_t>(h);
    o->sizeGiven = true;
  } else if (name == "--desktop") {
    o->desktopPath = v;
  } else if (name == "--input") {
    o->inputPath = v;
  } else if (name == "--record") {
    o->recordPath = v;
  } else if (name == "--record-format") {
    if (v != "webp" && v != "mp4" && v != "gif" && v != "png") {
      return "--record-format: '" + Printable(v) + "' is not one of webp, mp4, gif, png";
    }
    o->recordFormat = v;
  } else if (name == "--memory") {
    if (!ParseSize(v, &o->memory)) {
      return "--memory: '" + Printable(v) +
             "' is not a number of bytes from 1, with K, M or G after it or not";
    }
  } else if (name == "--record-rate") {
    long n = 0;
    if (!ParseInt(v, 1, 1000, &n)) {
      return "--record-rate: '" + Printable(v) + "' is not a whole number from 1 to 1000";
    }
    o->recordRate = static_cast<uint32_t>(n);
  } else if (name == "--jobs") {
    long n = 0;
    if (!ParseInt(v, 1, kMaxJobs, &n)) {
      return "--jobs: '" + Printable(v) + "' is not a whole number from 1 to " +
             std::to_string(kMaxJobs);
    }
    o->jobs = static_cast<int>(n);
  } else if (name == "--seconds") {
    double s = 0;
    if (!ParseDecimal(v, kMaxSeconds, &s)) {
      return "--seconds: '" + Printable(v) + "' is not a number of seconds from 0 to " +
             std::to_string(static_cast<int>(kMaxSeconds));
    }
    o->seconds = s;
  } else if (name == "--fps") {
    long n = 0;
    if (!ParseInt(v, 1, kMaxFps, &n)) {
      return "--fps: '" + Printable(v) + "' is not a whole number from 1 to " +
             std::to_string(kMaxFps);
    }
    o->display.framesPerSecond = static_cast<uint32_t>(n);
  } else if (name == "--trace") {
    o->tracePath = v;
  } else if (name == "--trace-limit") {
    if (!ParseSize(v, &o->traceLimit)) {
      return "--trace-limit: '" + Printable(v) +
             "' is not a number of bytes from 1, with K, M or G after it or not";
    }
  } else if (name == "--screenshot") {
    if (!EndsWithPng(v)) {
      return "--screenshot: '" + Printable(v) + "' does not end in .png; a screenshot is a PNG";
    }
    o->screenshotPath = v;
  } else if (name == "--no-clobber") {
    o->noClobber = true;
  } else if (name == "--fail") {
    const size_t colon = v.find(':');
    const std::string op = v.substr(0, colon);
    long n = 1;
    if (colon != std::string::npos &&
        !ParseInt(std::string_view(v).substr(colon + 1), 1, 1000000000, &n)) {
      return "--fail: '" + Printable(v) +
             "': the call number after ':' must be a whole number from 1";
    }
    const auto& ops = VirtualDisplay::FailableOperations();
    if (std::find(ops.begin(), ops.end(), op) == ops.end()) {
      return "--fail: '" + Printable(op) + "' is not an operation that can fail (see --help)";
    }
    o->failures.emplace_back(op, static_cast<int>(n));
  }
  return std::nullopt;
}

// Whether `text` alone is what the saver takes for its switch, by the
// saver's own rule.
bool IsTheSaversSwitch(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return IsSaverSwitch(copy.data()) != FALSE;
}

// A saver's command line that is not its switch, where the rest of the
// command line suggests it was meant to be: an argument in it that looks
// like an option (not after '--', which says it is meant), or a recording,
// which then shows the about box. What the warning says, or "".
std::string SaverLineWarning(const ParsedCommandLine& line, const VirtualRunOptions& o) {
  if (IsTheSaversSwitch(line.saver)) {
    return "";
  }
  const std::string head = "warning: took " +
                           (line.saver.empty() ? "nothing" : "'" + Printable(line.saver) + "'") +
                           " as the saver's command line, which shows the about box: ";
  for (const std::string& word : line.saverArguments) {
    if (line.dashes || word.size() < 2 || word[0] != '-' || IsTheSaversSwitch(word)) {
      continue;
    }
    const std::string spelling = word.substr(0, word.find('='));
    const bool ours =
        std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionRule& r) {
          return spelling == r.name || (!r.alias.empty() && spelling == r.alias);
        });
    return head + "'" + Printable(word) + "' " +
           (ours ? "there is the saver's, not an option (options go before the saver's /S)"
                 : "is not an option of bubblefish-virtual (see --help)");
  }
  if (o.recordPath.empty()) {
    return "";
  }
  return head + "--record records that; put /S after the options to record the saver";
}

}  // namespace

std::optional<std::string> ReadVirtualOptions(int argc, const char* const* argv,
                                              VirtualRunOptions* options) {
  ParsedCommandLine line;
  if (auto problem = ParseCommandLine(argc, argv, kOptions, &line)) {
    return problem;
  }
  for (const ParsedOption& option : line.options) {
    if (auto problem = Take(option, options)) {
      return problem;
    }
  }
  // What shapes a recording or a trace does nothing without one: a command
  // line that gives it has lost its --record or --trace, or thinks the
  // option does something else, and is told so before a run that would
  // not be what it asked for.
  for (const ParsedOption& option : line.options) {
    const std::string_view name = option.name;
    if (options->help || options->version) {
      break;
    }
    if (options->recordPath.empty() && (name == "--record-format" || name == "--record-rate" ||
                                        name == "--memory" || name == "--jobs")) {
      return std::string(name) + " shapes a recording, and no --record is given";
    }
    if (options->tracePath.empty() && name == "--trace-limit") {
      return "--trace-limit bounds a trace, and no --trace is given";
    }
  }
  if (!options->help && !options->version) {
    options->warning = SaverLineWarning(line, *options);
  }
  options->commandLine = std::move(line.saver);
  return std::nullopt;
}

std::string VirtualHelp() {
  std::vector<char> text(sizeof kHelp + 1024);
  std::snprintf(text.data(), text.size(), kHelp, FailableList().c_str());
  return text.data();
}

}  // namespace bf
