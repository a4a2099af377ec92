#include "programs/virtual_runner.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/stop_rule.h"
#include "platform/record/png_file.h"
#include "platform/record/recording.h"
#include "platform/system/memory.h"
#include "platform/system/output_file.h"
#include "platform/system/quote.h"
#include "platform/system/temporaries.h"
#include "platform/virtual/input_script.h"
#include "platform/virtual/virtual_display.h"
#include "platform/wrappers/trace.h"
#include "programs/options.h"
#include "programs/virtual_options.h"
#include "shell/saver.h"

namespace bf {
namespace {

// An ostream over the FILE of an OutputFile that holds at most `limit`
// bytes. A write that would pass it, or that fails, calls `onError` with
// the one-line message, which does not return.
class FileBuffer : public std::streambuf {
 public:
  FileBuffer(FILE* file, std::string name, uint64_t limit,
             std::function<void(const std::string&)> onError)
      : file_(file), name_(std::move(name)), limit_(limit), onError_(std::move(onError)) {}

 protected:
  int overflow(int c) override {
    if (c == EOF) {
      return 0;
    }
    const char byte = static_cast<char>(c);
    return xsputn(&byte, 1) == 1 ? c : EOF;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (written_ + static_cast<uint64_t>(n) > limit_) {
      onError_("the trace would pass its limit of " + std::to_string(limit_) +
               " bytes (see --trace-limit)");
      return 0;
    }
    written_ += static_cast<uint64_t>(n);
    if (std::fwrite(s, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) {
      onError_("cannot write " + Printable(name_, SIZE_MAX) + ": " + std::strerror(errno));
      return 0;
    }
    return n;
  }

 private:
  FILE* file_;
  std::string name_;
  uint64_t limit_;
  std::function<void(const std::string&)> onError_;
  uint64_t written_ = 0;
};

std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// The processors this process may run on.
int ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  return std::clamp(CPU_COUNT(&set), 1, static_cast<int>(kMaxJobs));
}

// The recording's options; `budget` is the encoders' budget, found once a
// run so that its memory check and its recording agree.
RecordingOptions RecordingOptionsOf(const VirtualRunOptions& o, uint64_t budget) {
  return RecordingOptions{o.recordRate, o.jobs > 0 ? o.jobs : ProcessorsAvailable(), o.recordFormat,
                          budget};
}

// A recording's frames, read from the virtual display.
class DisplaySource : public FrameSource {
 public:
  explicit DisplaySource(const VirtualDisplay& display) : display_(display) {}
  void Read(const Rect& area, const Canvas& out) const override { display_.CaptureArea(area, out); }

 private:
  const VirtualDisplay& display_;
};

std::string Size(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// What the run will hold at its peak: while the desktop picture is held (it
// as decoding holds it, the desktop and the screen, and the recording as
// opened), or later while the saver runs (the display, the recording at its
// peak, the screenshot), whichever is more; the
// script's events and a margin for everything of fixed size besides.
uint64_t RunBytes(const VirtualRunOptions& o, uint64_t budget, int32_t width, int32_t height,
                  uint64_t pictureBytes, size_t events) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  Recording::Memory recording;
  if (!o.recordPath.empty()) {
    recording = Recording::MemoryNeeded(o.recordPath, width, height, RecordingOptionsOf(o, budget));
  }
  const uint64_t shot =
      o.screenshotPath.empty() ? 0 : 4 * pixels + 3 * static_cast<uint64_t>(width);
  const uint64_t holdingPicture =
      pictureBytes == 0 ? 0 : pictureBytes + 2 * 4 * pixels + recording.open;
  const uint64_t running = VirtualDisplay::BytesNeeded(width, height) + recording.peak + shot;
  return (32u << 20) + 3 * events * sizeof(InputEvent) + std::max(holdingPicture, running);
}

// A progress line on a terminal for a run that takes more than a second,
// redrawn at most ten times a second.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled, bool recording, double totalSeconds)
      : err_(err),
        enabled_(enabled),
        recording_(recording),
        total_(totalSeconds),
        started_(Now()) {}
  void Update(double virtualSeconds, int frames, bool last = false) {
    if (!enabled_) {
      return;
    }
    const double now = Now();
    if ((!last && now - shown_ < 0.1) || (!shownAny_ && now - started_ < 1.0)) {
      return;
    }
    shown_ = now;
    shownAny_ = true;
    const double done = total_ > 0 ? std::min(1.0, virtualSeconds / total_) : 1.0;
    const int width = 30;
    const int filled = static_cast<int>(done * width);
    const double elapsed = now - started_;
    const double left = done > 0 ? elapsed * (1 - done) / done : 0;
    char line[256];
    std::snprintf(line, sizeof line, "\r%s [%s%s] %5.1f/%.1f s  %s%s elapsed  %s left ",
                  recording_ ? "recording" : "running", std::string(filled, '#').c_str(),
                  std::string(width - filled, '.').c_str(), std::min(virtualSeconds, total_),
                  total_, recording_ ? (std::to_string(frames) + " frames  ").c_str() : "",
                  Clock(elapsed).c_str(), Clock(left).c_str());
    // Said open before it is written, and ended after: a signal in between
    // gives at most an empty line, never an unended one.
    SetLineOpenOnStandardError(true);
    err_ << line << (last ? "\n" : "") << std::flush;
    open_ = !last;
    SetLineOpenOnStandardError(open_);
  }
  // Ends a progress line still shown, so that what follows starts a line.
  void End() {
    if (open_) {
      err_ << '\n' << std::flush;
      open_ = false;
      SetLineOpenOnStandardError(false);
    }
  }

 private:
  static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::ostream& err_;
  bool enabled_;
  bool recording_;
  double total_;
  double started_;
  double shown_ = -1;
  bool shownAny_ = false;
  bool open_ = false;  // a line shown and not ended
};

// Writes standard output's text now; false (errno saying why) if that failed.
bool Print(std::ostream& out, const std::string& text) {
  errno = 0;
  out << text;
  out.flush();
  if (!out && errno == 0) {
    errno = EIO;
  }
  return static_cast<bool>(out);
}

std::string CannotWriteStandardOutput() {
  return std::string("cannot write the standard output: ") + std::strerror(errno);
}

// The outputs a run writes, each opened before the run starts so that an
// unwritable one fails at once, and put in place all together at its end.
struct Outputs {
  std::unique_ptr<OutputFile> trace;
  std::unique_ptr<OutputFile> shot;
  std::unique_ptr<Recording> recording;

  std::vector<OutputFile*> All() {
    std::vector<OutputFile*> all;
    for (OutputFile* f : {trace.get(), shot.get(), recording ? &recording->Output() : nullptr}) {
      if (f != nullptr) {
        all.push_back(f);
      }
    }
    return all;
  }
  // Drops every output, removing its temporary file.
  void Discard() {
    trace.reset();
    shot.reset();
    recording.reset();
  }
};

// "297 KB": a size as people read it, in powers of 1000.
std::string HumanSize(uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    unit++;
  }
  char text[32];
  std::snprintf(text, sizeof text,
                unit == 0    ? "%.0f %s"
                : value < 10 ? "%.2f %s"
                             : "%.3g %s",
                value, units[unit]);
  return text;
}

// What a finished run tells a terminal: one line an output, naming it, with
// its size (a pipe's or a device's is not known) and its frames.
void Summarise(std::ostream& err, const std::string& path, int frames) {
  struct stat st {};
  std::string line = "bubblefish-virtual: wrote " + Printable(path, SIZE_MAX);
  std::string details;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    details = HumanSize(static_cast<uint64_t>(st.st_size));
  }
  if (frames > 0) {
    details += (details.empty() ? "" : ", ") + std::to_string(frames) +
               (frames == 1 ? " frame" : " frames");
  }
  err << line << (details.empty() ? "" : " (" + details + ")") << '\n';
}

// Two outputs naming one file would leave one written over the other.
std::optional<std::string> SameOutputTwice(const VirtualRunOptions& o) {
  const std::pair<const char*, const std::string*> named[] = {
      {"--trace", &o.tracePath}, {"--screenshot", &o.screenshotPath}, {"--record", &o.recordPath}};
  for (size_t a = 0; a < std::size(named); a++) {
    for (size_t b = a + 1; b < std::size(named); b++) {
      if (!named[a].second->empty() && !named[b].second->empty() &&
          OutputFile::SameTarget(*named[a].second, *named[b].second)) {
        return std::string(named[a].first) + " and " + named[b].first + " name the same file '" +
               Printable(*named[b].second) + "'";
      }
    }
  }
  return std::nullopt;
}

int RunUnguarded(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  VirtualRunOptions options;
  if (auto problem = ReadVirtualOptions(argc, argv, &options)) {
    err << "bubblefish-virtual: " << *problem << '\n';
    return 2;
  }
  if (options.help || options.version) {
    if (!Print(out, options.help ? VirtualHelp() : VersionLine())) {
      const std::string why = CannotWriteStandardOutput();
      err << "bubblefish-virtual: " << why << '\n';
      return 2;
    }
    return 0;
  }
  if (auto problem = SameOutputTwice(options)) {
    err << "bubblefish-virtual: " << *problem << '\n';
    return 2;
  }
  RemoveTemporariesOnSignal();
  Progress* progressShown = nullptr;  // ended before any message
  auto fail = [&err, &progressShown](const std::string& message) {
    if (progressShown != nullptr) {
      progressShown->End();
    }
    err << "bubblefish-virtual: " << message << '\n';
    return 2;
  };

  // Inputs first: a bad picture or script ends the run before anything is
  // written, and so does a run that would not fit in memory, found before
  // any of its pixels are had.
  std::string error;
  const uint64_t budget = options.recordPath.empty() ? 0 : RecorderBudget(options.memory);
  std::vector<InputEvent> script;
  if (!options.inputPath.empty() && !ReadInputScript(options.inputPath, &script, &error)) {
    return fail(error);
  }
  if (options.desktopPath.empty() || options.sizeGiven) {
    const int32_t w = options.display.width, h = options.display.height;
    if (auto problem = Recording::SizeProblem(options.recordPath, options.recordFormat, w, h)) {
      return fail(*problem);
    }
    if (!MemoryFits(RunBytes(options, budget, w, h, 0, script.size()),
                    "a run on a " + Size(w, h) + " screen", &error)) {
      err << "bubblefish-virtual: cannot start the virtual display: " << error << '\n';
      return 255;
    }
  }
  std::unique_ptr<Bitmap> picture;
  if (!options.desktopPath.empty()) {
    auto fits = [&](int32_t w, int32_t h, uint64_t bytes, std::string* why) {
      const int32_t sw = options.sizeGiven ? options.display.width : w;
      const int32_t sh = options.sizeGiven ? options.display.height : h;
      return MemoryFits(
          RunBytes(options, budget, sw, sh, bytes, script.size()),
          "a run with this " + Size(w, h) + " picture on a " + Size(sw, sh) + " screen", why);
    };
    picture = ReadPng(options.desktopPath, &error, fits);
    if (!picture) {
      return fail("cannot use the desktop picture " + error);
    }
    if (!options.sizeGiven) {
      options.display.width = picture->Width();
      options.display.height = picture->Height();
    }
  }

  Outputs outputs;
  if (!options.tracePath.empty()) {
    outputs.trace = std::make_unique<OutputFile>(options.tracePath);
    if (!outputs.trace->Open(&error)) {
      return fail(error);
    }
  }
  if (!options.screenshotPath.empty()) {
    outputs.shot = std::make_unique<OutputFile>(options.screenshotPath);
    if (!outputs.shot->Open(&error)) {
      return fail(error);
    }
  }
  if (!options.recordPath.empty()) {
    outputs.recording =
        Recording::Open(options.recordPath, options.display.width, options.display.height,
                        RecordingOptionsOf(options, budget), &error);
    if (!outputs.recording) {
      return fail(error);
    }
  }
  Recording* recording = outputs.recording.get();

  auto display = VirtualDisplay::Create(options.display, &error);
  if (!display) {
    err << "bubblefish-virtual: cannot start the virtual display: " << error << '\n';
    return 255;
  }
  if (picture) {
    Canvas desktop = display->Desktop().View();
    Canvas source = picture->View();
    Stretch(desktop, desktop.Bounds(), 0, 0, desktop.width, desktop.height, source, 0, 0,
            source.width, source.height);
    picture.reset();
    display->RefreshScreen();
  }
  for (const auto& [op, n] : options.failures) {
    display->FailCall(op, n);
  }
  for (InputEvent& event : script) {
    display->Schedule(std::move(event));
  }
  // A run that cannot go on ends here, with nothing written.
  auto abandon = [&](int status, const std::string& message) {
    if (progressShown != nullptr) {
      progressShown->End();
    }
    err << "bubblefish-virtual: " << message << '\n';
    err.flush();
    outputs.Discard();
    std::exit(status);
  };
  const auto keyAtMs = static_cast<uint64_t>(std::llround(options.seconds * 1000.0));
  std::unique_ptr<Bitmap> shot;
  display->ScheduleAction(keyAtMs, [&] {
    if (outputs.shot) {
      shot = display->Capture();
    }
  });
  display->ScheduleKey(keyAtMs, 'X');
  // A message box that cannot be printed is a run whose output is lost.
  display->OnMessageBox([&](const MessageBoxRecord& box) {
    if (!Print(out, "[" + box.caption + "]\n" + box.text + "\n")) {
      abandon(2, CannotWriteStandardOutput());
    }
  });
  display->ScheduleAction(keyAtMs + kStopWithinMs,
                          [&] { abandon(kDidNotStopStatus, kDidNotStopReason); });

  // The recording: a frame every 1/rate s of virtual time from the moment
  // the saver's window shows, each the screen as the last complete frame of
  // the saver left it, until the key or until the window goes away. Each
  // frame reads only what the display says changed.
  Progress progress(err, isatty(fileno(stderr)) != 0, recording != nullptr, options.seconds);
  progressShown = &progress;
  const DisplaySource source(*display);
  bool recordingFailed = false;
  bool showing = false;
  bool gone = false;  // the window went away after it showed
  uint64_t goneUs = 0;
  uint64_t recordStartUs = 0;
  uint64_t framesDue = 0;
  const uint64_t endUs = keyAtMs * 1000;
  const uint64_t periodUs = 1000000 / options.recordRate;
  auto captureDue = [&] {
    const uint64_t now = display->NowMicros();
    progress.Update(static_cast<double>(now) / 1e6, recording ? recording->FramesInFile() : 0);
    if (!recording || recordingFailed || gone) {
      return;
    }
    if (hwndSaver == 0 || !display->IsWindowVisible(hwndSaver)) {
      if (showing) {
        gone = true;
        goneUs = now;
      }
      return;
    }
    if (!showing) {  // the first frame is read whole
      showing = true;
      recordStartUs = now;
      display->TakeDamage();
    }
    bool captured = false;
    while (now < endUs && recordStartUs + framesDue * periodUs <= now) {
      std::vector<Rect> changed;
      if (!captured) {
        changed = display->TakeDamage();
        captured = true;
      }
      if (!recording->AddFrame(source, changed, &error)) {
        recordingFailed = true;
        return;
      }
      framesDue++;
    }
  };
  display->OnPeek(captureDue);

  std::unique_ptr<FileBuffer> traceBuffer;
  std::unique_ptr<std::ostream> traceStream;
  std::unique_ptr<TracingPlatform> tracer;
  Platform* platform = display.get();
  if (outputs.trace) {
    traceBuffer =
        std::make_unique<FileBuffer>(outputs.trace->Stream(), options.tracePath, options.traceLimit,
                                     [&](const std::string& message) { abandon(2, message); });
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
  display->OnPeek(nullptr);

  const uint64_t ranUntilUs = gone ? goneUs : display->NowMicros();
  progress.Update(options.seconds, recording ? recording->FramesInFile() : 0, true);

  // Every output's data first, then all of them into place together.
  if (traceStream) {
    traceStream->flush();
    tracer.reset();
  }
  if (outputs.trace && !outputs.trace->Close(&error)) {
    return fail(error);
  }
  if (outputs.shot) {
    if (!shot) {
      shot = display->Capture();
    }
    if (!shot) {
      return fail("cannot write " + Printable(options.screenshotPath, SIZE_MAX) +
                  ": not enough memory for the screenshot");
    }
    if (!WritePng(*shot, *outputs.shot, &error)) {
      return fail(error);
    }
  }
  if (recording) {
    if (!recordingFailed && framesDue == 0) {
      // The saver's window never showed before the key: the recording is the
      // screen as the run left it.
      recordingFailed = !recording->AddFrame(source, {}, &error);
      framesDue = 1;
      recordStartUs = keyAtMs * 1000;
    }
    // A saver that stopped before the key ends the recording at its last
    // frame; otherwise the last frame lasts until the key.
    const uint64_t recordedMs = FrameStartMs(framesDue, options.recordRate);
    const uint64_t untilKeyMs = keyAtMs > recordStartUs / 1000 ? keyAtMs - recordStartUs / 1000 : 0;
    const uint64_t endMs =
        ranUntilUs < endUs ? recordedMs : std::max<uint64_t>({recordedMs, untilKeyMs, 1});
    if (recordingFailed || !recording->Finish(endMs, &error)) {
      return fail(error.rfind("cannot write ", 0) == 0
                      ? error
                      : "cannot record to " + Printable(options.recordPath, SIZE_MAX) + ": " +
                            error);
    }
  }
  // Standard output is an output too: when what went there is lost, no file
  // is put in place.
  if (!Print(out, "")) {
    return fail(CannotWriteStandardOutput());
  }
  const std::vector<OutputFile*> all = outputs.All();
  if (!OutputFile::CommitAll(all, &error)) {
    return fail(error);
  }
  if (isatty(fileno(stderr)) != 0) {
    if (recording) {
      Summarise(err, options.recordPath, recording->FramesInFile());
    }
    if (outputs.shot) {
      Summarise(err, options.screenshotPath, 1);
    }
    if (outputs.trace) {
      Summarise(err, options.tracePath, 0);
    }
    err.flush();
  }
  return status & 0xFF;
}

}  // namespace

// The last resort: an allocation that fails where none was foreseen ends the
// run with one line, and the outputs' temporary files go as their owners are
// unwound.
int RunVirtualProgram(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    return RunUnguarded(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    err << "bubblefish-virtual: out of memory: the system gave less than the run needed\n";
    return 255;
  }
}

}  // namespace bf
