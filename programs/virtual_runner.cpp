#include "programs/virtual_runner.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/stop_rule.h"
#include "platform/record/png_file.h"
#include "platform/record/recording.h"
#include "platform/system/ending_signals.h"
#include "platform/system/exit_status.h"
#include "platform/system/memory.h"
#include "platform/system/output_file.h"
#include "platform/system/quote.h"
#include "platform/system/temporaries.h"
#include "platform/virtual/input_script.h"
#include "platform/virtual/virtual_display.h"
#include "platform/wrappers/trace.h"
#include "programs/options.h"
#include "programs/virtual_options.h"
#include "programs/virtual_outputs.h"
#include "programs/virtual_terminal.h"
#include "shell/saver.h"

namespace bf {
namespace {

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
  RecordingOptions options{o.recordRate, o.jobs > 0 ? o.jobs : ProcessorsAvailable(),
                           o.recordFormat, budget};
  options.defaultJobs = o.jobs == 0;
  return options;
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

// One run of the recorder, stage by stage: read the options, check the
// inputs, open the outputs, build the display, schedule what the run does,
// run the saver, finish the outputs. A stage that ends the run returns its
// exit status; the state they share is the run's members.
class VirtualRun {
 public:
  VirtualRun(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int Main(int argc, const char* const* argv) {
    if (auto ended = ReadOptions(argc, argv)) {
      return *ended;
    }
    if (auto ended = CheckInputs()) {
      return *ended;
    }
    if (auto ended = OpenOutputs()) {
      return *ended;
    }
    if (auto ended = BuildDisplay()) {
      return *ended;
    }
    Schedule();
    const int status = RunSaver();
    const Ended ended = Finish();
    if (!ended) {
      TellTheTerminal();
    }
    // Interrupted: the outputs are in place (or said to have failed), and
    // the process ends as the signal would have ended it.
    if (const int signal = InterruptNoted()) {
      outputs_.Discard();
      out_.flush();
      err_.flush();
      DieOfSignal(signal);
    }
    return ended ? *ended : status & 0xFF;
  }

  ~VirtualRun() {
    if (finishOnInterrupt_) {
      FinishOnInterrupt(false);
    }
  }

 private:
  // The exit status of a run that ends at this stage, or nothing to go on.
  using Ended = std::optional<int>;

  // Says why the run cannot go on, on a line of its own.
  int Fail(const std::string& message, int status = kExitBadUsage) {
    if (progress_) {
      progress_->End();
    }
    err_ << "bubblefish-virtual: " << message << '\n';
    return status;
  }

  // A run that cannot go on from inside the saver ends here, with nothing
  // written.
  [[noreturn]] void Abandon(int status, const std::string& message) {
    Fail(message);
    err_.flush();
    outputs_.Discard();
    if (const int signal = InterruptNoted()) {
      DieOfSignal(signal);
    }
    std::exit(status);
  }

  Ended ReadOptions(int argc, const char* const* argv) {
    if (auto problem = ReadVirtualOptions(argc, argv, &options_)) {
      return Fail(*problem);
    }
    if (options_.help || options_.version) {
      if (!Print(out_, options_.help ? VirtualHelp() : VersionLine("bubblefish-virtual"))) {
        return Fail(CannotWriteStandardOutput());
      }
      return 0;
    }
    if (auto problem = SameOutputTwice(options_)) {
      return Fail(*problem);
    }
    if (auto problem = OutputOverAnInput(options_)) {
      return Fail(*problem);
    }
    if (!options_.warning.empty()) {
      err_ << "bubblefish-virtual: " << options_.warning << '\n';
    }
    RemoveTemporariesOnSignal();
    return std::nullopt;
  }

  // Inputs first: a bad picture or script ends the run before anything is
  // written, and so does a run that would not fit in memory, found before
  // any of its pixels are had.
  Ended CheckInputs() {
    budget_ = options_.recordPath.empty() ? 0 : RecorderBudget(options_.memory);
    if (!options_.inputPath.empty() && !ReadInputScript(options_.inputPath, &script_, &error_)) {
      return Fail(error_);
    }
    if (options_.desktopPath.empty() || options_.sizeGiven) {
      const int32_t w = options_.display.width, h = options_.display.height;
      if (auto problem = Recording::SizeProblem(options_.recordPath, options_.recordFormat, w, h)) {
        return Fail(*problem);
      }
      if (!MemoryFits(RunBytes(options_, budget_, w, h, 0, script_.size()),
                      "a run on a " + Size(w, h) + " screen", &error_)) {
        return Fail("cannot start the virtual display: " + error_, kExitCannotStart);
      }
    }
    if (!options_.desktopPath.empty()) {
      auto fits = [this](int32_t w, int32_t h, uint64_t bytes, std::string* why) {
        const int32_t sw = options_.sizeGiven ? options_.display.width : w;
        const int32_t sh = options_.sizeGiven ? options_.display.height : h;
        return MemoryFits(
            RunBytes(options_, budget_, sw, sh, bytes, script_.size()),
            "a run with this " + Size(w, h) + " picture on a " + Size(sw, sh) + " screen", why);
      };
      picture_ = ReadPng(options_.desktopPath, &error_, fits);
      if (!picture_) {
        return Fail("cannot use the desktop picture " + error_);
      }
      if (!options_.sizeGiven) {
        options_.display.width = picture_->Width();
        options_.display.height = picture_->Height();
      }
    }
    return std::nullopt;
  }

  Ended OpenOutputs() {
    if (!options_.tracePath.empty()) {
      outputs_.trace = std::make_unique<OutputFile>(options_.tracePath);
      if (!outputs_.trace->Open(&error_)) {
        return Fail(error_);
      }
    }
    if (!options_.screenshotPath.empty()) {
      outputs_.shot = std::make_unique<OutputFile>(options_.screenshotPath);
      if (!outputs_.shot->Open(&error_)) {
        return Fail(error_);
      }
    }
    if (!options_.recordPath.empty()) {
      outputs_.recording =
          Recording::Open(options_.recordPath, options_.display.width, options_.display.height,
                          RecordingOptionsOf(options_, budget_), &error_);
      if (!outputs_.recording) {
        return Fail(error_);
      }
    }
    recording_ = outputs_.recording.get();
    if (options_.noClobber) {
      for (OutputFile* output : outputs_.All()) {
        if (!output->KeepExisting("--no-clobber keeps it", &error_)) {
          return Fail(error_);
        }
      }
    }
    return std::nullopt;
  }

  // The display with the desktop picture on it, the failures asked for and
  // the script's events.
  Ended BuildDisplay() {
    display_ = VirtualDisplay::Create(options_.display, &error_);
    if (!display_) {
      return Fail("cannot start the virtual display: " + error_, kExitCannotStart);
    }
    if (picture_) {
      Canvas desktop = display_->Desktop().View();
      Canvas source = picture_->View();
      Stretch(desktop, desktop.Bounds(), 0, 0, desktop.width, desktop.height, source, 0, 0,
              source.width, source.height);
      picture_.reset();
      display_->RefreshScreen();
    }
    for (const auto& [op, n] : options_.failures) {
      display_->FailCall(op, n);
    }
    for (InputEvent& event : script_) {
      display_->Schedule(std::move(event));
    }
    return std::nullopt;
  }

  // What happens during the run besides the saver: the screenshot and the
  // key at the end, the message boxes printed, the hung saver's end, the
  // recording's frames, the progress line and the trace.
  void Schedule() {
    keyAtMs_ = static_cast<uint64_t>(std::llround(options_.seconds * 1000.0));
    display_->ScheduleAction(keyAtMs_, [this] {
      if (outputs_.shot && !interrupted_) {
        shot_ = display_->Capture();
      }
    });
    display_->ScheduleKey(keyAtMs_, 'X');
    // The message boxes are printed on standard output, or on standard
    // error when standard output is one of the outputs, which they would
    // spoil. One that cannot be printed is a run whose output is lost.
    const bool onError = StandardOutputIsAnOutput();
    display_->OnMessageBox([this, onError](const MessageBoxRecord& box) {
      const std::string text = "[" + box.caption + "]\n" + box.text + "\n";
      if (onError) {
        if (progress_) {
          progress_->End();
        }
        if (!Print(err_, text)) {
          Abandon(kExitBadUsage,
                  std::string("cannot write the standard error: ") + std::strerror(errno));
        }
      } else if (!Print(out_, text)) {
        Abandon(kExitBadUsage, CannotWriteStandardOutput());
      }
    });
    display_->ScheduleAction(keyAtMs_ + kStopWithinMs,
                             [this] { Abandon(kDidNotStopStatus, kDidNotStopReason); });

    progress_.emplace(err_, isatty(fileno(stderr)) != 0, recording_ != nullptr, options_.seconds);
    source_.emplace(*display_);
    endUs_ = keyAtMs_ * 1000;
    periodUs_ = 1000000 / options_.recordRate;
    display_->OnPeek([this] { CaptureDue(); });

    platform_ = display_.get();
    if (outputs_.trace) {
      traceBuffer_ = std::make_unique<TraceBuffer>(
          outputs_.trace->Stream(), options_.tracePath, options_.traceLimit,
          [this](const std::string& message) { Abandon(kExitBadUsage, message); });
      traceStream_ = std::make_unique<std::ostream>(traceBuffer_.get());
      tracer_ = std::make_unique<TracingPlatform>(*display_, *traceStream_);
      tracer_->NameProcedure(MAINWNDPROC, "MAINWNDPROC");
      platform_ = tracer_.get();
    }
    // From here on what is recorded can be finished: a first SIGINT or
    // SIGTERM stops the run rather than lose it.
    if (!outputs_.All().empty()) {
      FinishOnInterrupt(true);
      finishOnInterrupt_ = true;
    }
  }

  // A first SIGINT or SIGTERM, seen at the virtual time `nowUs`: said once,
  // on a line of its own; a run still going stops there as it would at the
  // key, its screenshot taken and its recording ending then.
  void NoticeInterrupt(uint64_t nowUs, bool running) {
    const int signal = InterruptNoted();
    if (signal == 0 || interrupted_) {
      return;
    }
    interrupted_ = true;
    progress_->Stop();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f of %g", static_cast<double>(nowUs) / 1e6,
                  options_.seconds);
    err_ << "bubblefish-virtual: " << (signal == SIGINT ? "interrupted" : "terminated") << " at "
         << seconds
         << " virtual seconds: finishing the outputs with what was recorded (a second signal "
            "abandons them)\n"
         << std::flush;
    if (!running || nowUs >= endUs_) {
      return;
    }
    keyAtMs_ = nowUs / 1000;
    endUs_ = keyAtMs_ * 1000;
    if (outputs_.shot) {
      shot_ = display_->Capture();
    }
    display_->ScheduleKey(keyAtMs_, 'X');
    display_->ScheduleAction(keyAtMs_ + kStopWithinMs,
                             [this] { Abandon(kDidNotStopStatus, kDidNotStopReason); });
  }

  // Whether an output writes to the file standard output has open (as
  // /dev/stdout, or the very file it was redirected to). A terminal or
  // /dev/null has nothing to spoil.
  bool StandardOutputIsAnOutput() {
    struct stat standard {};
    if (fstat(STDOUT_FILENO, &standard) != 0 || S_ISCHR(standard.st_mode)) {
      return false;
    }
    for (OutputFile* output : outputs_.All()) {
      struct stat st {};
      if (output->Descriptor() >= 0 && fstat(output->Descriptor(), &st) == 0 &&
          st.st_dev == standard.st_dev && st.st_ino == standard.st_ino) {
        return true;
      }
    }
    return false;
  }

  // The recording: a frame every 1/rate s of virtual time from the moment
  // the saver's window shows, each the screen as the last complete frame of
  // the saver left it, until the key or until the window goes away. Each
  // frame reads only what the display says changed.
  void CaptureDue() {
    const uint64_t now = display_->NowMicros();
    NoticeInterrupt(now, true);
    progress_->Update(static_cast<double>(now) / 1e6, recording_ ? recording_->FramesInFile() : 0);
    if (!recording_ || recordingFailed_ || gone_) {
      return;
    }
    if (hwndSaver == 0 || !display_->IsWindowVisible(hwndSaver)) {
      if (showing_) {
        gone_ = true;
        goneUs_ = now;
      }
      return;
    }
    if (!showing_) {  // the first frame is read whole
      showing_ = true;
      recordStartUs_ = now;
      display_->TakeDamage();
    }
    bool captured = false;
    while (now < endUs_ && recordStartUs_ + framesDue_ * periodUs_ <= now) {
      std::vector<Rect> changed;
      if (!captured) {
        changed = display_->TakeDamage();
        captured = true;
      }
      if (!recording_->AddFrame(*source_, changed, &error_)) {
        recordingFailed_ = true;
        return;
      }
      framesDue_++;
    }
  }

  // Each run starts as a fresh process would: the module-level state at its
  // start values, the command line in a buffer of its own that the saver may
  // change in place. Returns WinMain's status.
  int RunSaver() {
    ResetSaverState();
    std::vector<char> commandLine(options_.commandLine.begin(), options_.commandLine.end());
    commandLine.push_back('\0');
    int16_t status;
    {
      ScopedPlatform installed(*platform_);
      status = WinMain(display_->Instance(), 0, commandLine.data(), SW_SHOWNORMAL);
    }
    display_->OnPeek(nullptr);
    ranUntilUs_ = gone_ ? goneUs_ : display_->NowMicros();
    progress_->Update(options_.seconds, recording_ ? recording_->FramesInFile() : 0, true);
    return status;
  }

  // Every output's data first, then all of them into place together.
  Ended Finish() {
    NoticeInterrupt(ranUntilUs_, false);
    if (traceStream_) {
      traceStream_->flush();
      tracer_.reset();
    }
    if (outputs_.trace && !outputs_.trace->Close(&error_)) {
      return Fail(error_);
    }
    if (outputs_.shot) {
      if (!shot_) {
        shot_ = display_->Capture();
      }
      if (!shot_) {
        return Fail("cannot write " + Printable(options_.screenshotPath, SIZE_MAX) +
                    ": not enough memory for the screenshot");
      }
      if (!WritePng(*shot_, *outputs_.shot, &error_)) {
        return Fail(error_);
      }
    }
    if (recording_) {
      if (auto ended = FinishRecording()) {
        return ended;
      }
    }
    NoticeInterrupt(ranUntilUs_, false);
    // Standard output is an output too: when what went there is lost, no file
    // is put in place.
    if (!Print(out_, "")) {
      return Fail(CannotWriteStandardOutput());
    }
    const std::vector<OutputFile*> all = outputs_.All();
    if (!OutputFile::CommitAll(all, &error_)) {
      return Fail(error_);
    }
    return std::nullopt;
  }

  Ended FinishRecording() {
    if (!recordingFailed_ && framesDue_ == 0) {
      // The saver's window never showed before the key: the recording is the
      // screen as the run left it.
      recordingFailed_ = !recording_->AddFrame(*source_, {}, &error_);
      framesDue_ = 1;
      recordStartUs_ = keyAtMs_ * 1000;
    }
    // A saver that stopped before the key ends the recording at its last
    // frame; otherwise the last frame lasts until the key.
    const uint64_t recordedMs = FrameStartMs(framesDue_, options_.recordRate);
    const uint64_t untilKeyMs =
        keyAtMs_ > recordStartUs_ / 1000 ? keyAtMs_ - recordStartUs_ / 1000 : 0;
    const uint64_t endMs =
        ranUntilUs_ < endUs_ ? recordedMs : std::max<uint64_t>({recordedMs, untilKeyMs, 1});
    if (recordingFailed_ || !recording_->Finish(endMs, &error_)) {
      return Fail(error_.rfind("cannot write ", 0) == 0
                      ? error_
                      : "cannot record to " + Printable(options_.recordPath, SIZE_MAX) + ": " +
                            error_);
    }
    return std::nullopt;
  }

  // What a terminal is told of the outputs written.
  void TellTheTerminal() {
    if (isatty(fileno(stderr)) == 0) {
      return;
    }
    if (recording_) {
      Summarise(err_, options_.recordPath, recording_->FramesInFile());
    }
    if (outputs_.shot) {
      Summarise(err_, options_.screenshotPath, 1);
    }
    if (outputs_.trace) {
      Summarise(err_, options_.tracePath, 0);
    }
    err_.flush();
  }

  std::ostream& out_;
  std::ostream& err_;
  std::string error_;  // the reason a stage's last call gave
  VirtualRunOptions options_;
  uint64_t budget_ = 0;  // the encoders' budget
  std::vector<InputEvent> script_;
  std::unique_ptr<Bitmap> picture_;  // the desktop picture until it is on the display
  Outputs outputs_;
  Recording* recording_ = nullptr;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<Bitmap> shot_;
  std::optional<Progress> progress_;  // shown from the run on, ended before any message
  std::optional<DisplaySource> source_;

  // The recording's clock, in virtual time.
  uint64_t keyAtMs_ = 0;
  uint64_t endUs_ = 0;
  uint64_t periodUs_ = 0;
  bool recordingFailed_ = false;
  bool finishOnInterrupt_ = false;  // a first SIGINT or SIGTERM is finished
  bool interrupted_ = false;        // and one came
  bool showing_ = false;
  bool gone_ = false;  // the window went away after it showed
  uint64_t goneUs_ = 0;
  uint64_t recordStartUs_ = 0;
  uint64_t framesDue_ = 0;
  uint64_t ranUntilUs_ = 0;

  // The platform the saver calls: the display, or a trace of it.
  Platform* platform_ = nullptr;
  std::unique_ptr<TraceBuffer> traceBuffer_;
  std::unique_ptr<std::ostream> traceStream_;
  std::unique_ptr<TracingPlatform> tracer_;
};

}  // namespace

// The last resort: an allocation that fails where none was foreseen ends the
// run with one line, and the outputs' temporary files go as their owners are
// unwound.
int RunVirtualProgram(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    return VirtualRun(out, err).Main(argc, argv);
  } catch (const std::bad_alloc&) {
    err << "bubblefish-virtual: out of memory: the system gave less than the run needed\n";
    return kExitCannotStart;
  }
}

}  // namespace bf
