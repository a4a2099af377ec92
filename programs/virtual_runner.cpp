#include "virtual_runner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "../platform/output_file.h"
#include "../platform/png_file.h"
#include "../platform/trace.h"
#include "../platform/virtual/virtual_display.h"
#include "../shell/saver.h"

namespace bf {
namespace {

const char kHelp[] =
    "Usage: bubblefish-virtual [OPTION]... [--] [SAVER ARGUMENT]...\n"
    "\n"
    "Runs the saver on the virtual display: a deterministic screen in memory with\n"
    "a virtual clock, so that the same options give the same calls and pixels.\n"
    "The saver's command line is the arguments after the options, joined by single\n"
    "blanks exactly as given: '/S' or '-S' (either case) runs the saver; anything\n"
    "else, or nothing, shows its about box. '--' ends the options.\n"
    "\n"
    "Options:\n"
    "  --size WxH          screen size in pixels, 1..32767 each (default 640x480)\n"
    "  --seconds S         virtual seconds after which a character key ('x') is\n"
    "                      typed, which ends the run (default 10)\n"
    "  --fps N             speed of the virtual machine in frames per second: every\n"
    "                      platform call costs 1/(40 N) s of the virtual clock, and\n"
    "                      a frame makes about 40 calls (default 25)\n"
    "  --trace FILE        write one line per platform call and window-procedure\n"
    "                      call to FILE\n"
    "  --screenshot FILE   write the screen, cursor included, as it stands just\n"
    "                      before the key arrives (or at the end) as a PNG\n"
    "  --fail OP[:N]       make the N-th call (default 1) of platform operation OP\n"
    "                      fail; repeatable. OP is one of:\n"
    "                      %s\n"
    "  --help              show this help and exit\n"
    "\n"
    "Message boxes are answered with OK at once and printed on standard output.\n"
    "Exit status: the saver's (0 after the about box or a failed window, 18 after a\n"
    "run or a failed set-up); 255 if the virtual display cannot start; 2 for a bad\n"
    "option or an output that cannot be written; 3 if the saver does not stop\n"
    "within 60 virtual seconds of the key.\n";

// An ostream over the FILE of an OutputFile.
class FileBuffer : public std::streambuf {
 public:
  explicit FileBuffer(FILE* file) : file_(file) {}

 protected:
  int overflow(int c) override { return c == EOF ? 0 : std::fputc(c, file_); }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), file_));
  }

 private:
  FILE* file_;
};

struct Options {
  VirtualOptions display;
  double seconds = 10.0;
  std::string tracePath;
  std::string screenshotPath;
  std::vector<std::pair<std::string, int>> failures;
  std::string commandLine;
  bool help = false;
};

bool ParseInt(std::string_view text, long min, long max, long* value) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return false;
  }
  *value = v;
  return true;
}

std::string FailableList() {
  std::string list;
  int width = 0;
  for (std::string_view op : VirtualDisplay::FailableOperations()) {
    if (!list.empty()) {
      list += ", ";
      width += 2;
    }
    if (width + static_cast<int>(op.size()) > 50) {
      list += "\n                      ";
      width = 0;
    }
    list += op;
    width += static_cast<int>(op.size());
  }
  return list;
}

// Reads the options; on a bad one returns the one-line reason.
std::optional<std::string> Parse(int argc, const char* const* argv, Options* o) {
  int i = 1;
  auto value = [&](std::string_view name, std::string* v) -> std::optional<std::string> {
    if (i + 1 >= argc) {
      return std::string(name) + " needs a value";
    }
    *v = argv[++i];
    return std::nullopt;
  };
  for (; i < argc; i++) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      i++;
      break;
    }
    if (arg.substr(0, 2) != "--") {
      break;
    }
    std::string v;
    if (arg == "--help") {
      o->help = true;
    } else if (arg == "--size") {
      if (auto e = value(arg, &v))
        return e;
      const size_t x = v.find('x');
      long w = 0, h = 0;
      if (x == std::string::npos || !ParseInt(std::string_view(v).substr(0, x), 1, 32767, &w) ||
          !ParseInt(std::string_view(v).substr(x + 1), 1, 32767, &h)) {
        return "--size: '" + v + "' is not WIDTHxHEIGHT with each from 1 to 32767";
      }
      o->display.width = static_cast<int32_t>(w);
      o->display.height = static_cast<int32_t>(h);
    } else if (arg == "--seconds") {
      if (auto e = value(arg, &v))
        return e;
      char* end = nullptr;
      const double s = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(s) || s < 0 || s > 1e7) {
        return "--seconds: '" + v + "' is not a number of seconds from 0 to 10000000";
      }
      o->seconds = s;
    } else if (arg == "--fps") {
      if (auto e = value(arg, &v))
        return e;
      long n = 0;
      if (!ParseInt(v, 1, 25000000, &n)) {
        return "--fps: '" + v + "' is not a whole number from 1 to 25000000";
      }
      o->display.framesPerSecond = static_cast<uint32_t>(n);
    } else if (arg == "--trace") {
      if (auto e = value(arg, &v))
        return e;
      o->tracePath = v;
    } else if (arg == "--screenshot") {
      if (auto e = value(arg, &v))
        return e;
      o->screenshotPath = v;
    } else if (arg == "--fail") {
      if (auto e = value(arg, &v))
        return e;
      const size_t colon = v.find(':');
      const std::string op = v.substr(0, colon);
      long n = 1;
      if (colon != std::string::npos &&
          !ParseInt(std::string_view(v).substr(colon + 1), 1, 1000000000, &n)) {
        return "--fail: '" + v + "': the call number after ':' must be a whole number from 1";
      }
      const auto& ops = VirtualDisplay::FailableOperations();
      if (std::find(ops.begin(), ops.end(), op) == ops.end()) {
        return "--fail: '" + op + "' is not an operation that can fail (see --help)";
      }
      o->failures.emplace_back(op, static_cast<int>(n));
    } else {
      return "unknown option '" + std::string(arg) + "' (see --help)";
    }
  }
  for (int first = i; i < argc; i++) {
    if (i > first) {
      o->commandLine += ' ';
    }
    o->commandLine += argv[i];
  }
  return std::nullopt;
}

}  // namespace

int RunVirtualProgram(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  if (auto problem = Parse(argc, argv, &options)) {
    err << "bubblefish-virtual: " << *problem << '\n';
    return 2;
  }
  if (options.help) {
    std::vector<char> text(sizeof kHelp + 1024);
    std::snprintf(text.data(), text.size(), kHelp, FailableList().c_str());
    out << text.data();
    return 0;
  }

  // Outputs are opened before the run, so an unwritable path fails at once,
  // and appear only when complete.
  std::unique_ptr<OutputFile> traceFile;
  std::unique_ptr<OutputFile> shotFile;
  std::string error;
  if (!options.tracePath.empty()) {
    traceFile = std::make_unique<OutputFile>(options.tracePath);
    if (!traceFile->Open(&error)) {
      err << "bubblefish-virtual: " << error << '\n';
      return 2;
    }
  }
  if (!options.screenshotPath.empty()) {
    shotFile = std::make_unique<OutputFile>(options.screenshotPath);
    if (!shotFile->Open(&error)) {
      err << "bubblefish-virtual: " << error << '\n';
      return 2;
    }
  }

  auto display = VirtualDisplay::Create(options.display, &error);
  if (!display) {
    err << "bubblefish-virtual: cannot start the virtual display: " << error << '\n';
    return 255;
  }
  for (const auto& [op, n] : options.failures) {
    display->FailCall(op, n);
  }
  display->OnMessageBox([&out](const MessageBoxRecord& box) {
    out << "[" << box.caption << "]\n" << box.text << "\n";
    out.flush();
  });

  const auto keyAtMs = static_cast<uint64_t>(std::llround(options.seconds * 1000.0));
  std::unique_ptr<Bitmap> shot;
  display->ScheduleAction(keyAtMs, [&] {
    if (shotFile) {
      shot = display->Capture();
    }
  });
  display->ScheduleKey(keyAtMs, 'X');
  bool stuck = false;
  display->ScheduleAction(keyAtMs + 60000, [&] {
    stuck = true;
    err << "bubblefish-virtual: the saver did not stop within 60 virtual seconds of the key\n";
    traceFile.reset();
    shotFile.reset();
    std::exit(3);
  });

  std::unique_ptr<FileBuffer> traceBuffer;
  std::unique_ptr<std::ostream> traceStream;
  std::unique_ptr<TracingPlatform> tracer;
  Platform* platform = display.get();
  if (traceFile) {
    traceBuffer = std::make_unique<FileBuffer>(traceFile->Stream());
    traceStream = std::make_unique<std::ostream>(traceBuffer.get());
    tracer = std::make_unique<TracingPlatform>(*display, *traceStream);
    tracer->NameProcedure(MAINWNDPROC, "MAINWNDPROC");
    platform = tracer.get();
  }

  // Each run starts as a fresh process would: the module-level state at its
  // start values, the command line in a buffer of its own that the saver may
  // change in place.
  ResetSaverState();
  std::vector<char> commandLine(options.commandLine.begin(), options.commandLine.end());
  commandLine.push_back('\0');
  int16_t status;
  {
    ScopedPlatform installed(*platform);
    status = WinMain(display->Instance(), 0, commandLine.data(), SW_SHOWNORMAL);
  }
  (void)stuck;

  if (traceStream) {
    traceStream->flush();
    tracer.reset();
  }
  if (traceFile && !traceFile->Commit(&error)) {
    err << "bubblefish-virtual: " << error << '\n';
    return 2;
  }
  if (shotFile) {
    if (!shot) {
      shot = display->Capture();
    }
    shotFile.reset();  // WritePng writes through its own temporary file
    if (!shot || !WritePng(*shot, options.screenshotPath, &error)) {
      err << "bubblefish-virtual: " << (shot ? error : "not enough memory for the screenshot")
          << '\n';
      return 2;
    }
  }
  return status & 0xFF;
}

}  // namespace bf
