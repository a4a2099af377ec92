// bubblefish.scr: the saver on the real Windows API. Windows starts a screen
// saver as `bubblefish.scr /s`; without that switch it shows what it is. The
// Screen Saver settings dialog starts it as `bubblefish.scr /p HWND` for the
// preview in its little monitor: the saver then runs inside that window, as
// if started with /s; the saver itself never sees /p.
//
// With BUBBLEFISH_TRACE naming a file, the saver's calls (but a preview's)
// are traced there as bubblefish-virtual --trace writes them; the file
// appears whole once the saver has ended, or not at all.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/system/stream_writer.h"
#include "platform/windows/command_line.h"
#include "platform/windows/windows_platform.h"
#include "platform/wrappers/guarded.h"
#include "platform/wrappers/trace.h"
#include "shell/saver.h"

namespace {

// The platform whose every call counts toward the frame's time.
class PacedPlatform final : public bf::Guarded<bf::WindowsPlatform> {
 public:
  using Guarded::Guarded;

 protected:
  bool Admit(bf::Call) override {
    CountCall();
    return true;
  }
};

// A trace written beside its file and moved into place at the end.
class TraceFile {
 public:
  explicit TraceFile(std::string path) : path_(std::move(path)), temp_(path_ + ".partial") {}
  ~TraceFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
      std::remove(temp_.c_str());
    }
  }
  bool Open() {
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) {
      return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    buffer_ = std::make_unique<bf::StreamWriter>(file_);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    return true;
  }
  std::ostream& Stream() { return *stream_; }
  bool Commit() {
    stream_->flush();
    const bool written = buffer_->Problem().empty() && std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed || !bf::real::ReplaceFileWith(temp_.c_str(), path_.c_str())) {
      std::remove(temp_.c_str());
      return false;
    }
    return true;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string temp_;
  FILE* file_ = nullptr;
  std::unique_ptr<bf::StreamWriter> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

int RunSaver(const std::string& line, bf::real::Handle preview) {
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  // A preview ends when its little monitor goes, at any call: it is not
  // traced, so that no part of a trace is ever left behind.
  std::unique_ptr<TraceFile> trace;
  if (const char* path = std::getenv("BUBBLEFISH_TRACE");
      preview == 0 && path != nullptr && *path != '\0') {
    trace = std::make_unique<TraceFile>(path);
    if (!trace->Open()) {
      std::fprintf(stderr, "bubblefish: cannot write %s (BUBBLEFISH_TRACE)\n", path);
      return 2;
    }
  }
  PacedPlatform platform(4096, preview);
  std::unique_ptr<bf::TracingPlatform> tracer;
  if (trace) {
    tracer = std::make_unique<bf::TracingPlatform>(platform, trace->Stream());
    tracer->NameProcedure(MAINWNDPROC, "MAINWNDPROC");
  }
  int status;
  {
    bf::ScopedPlatform installed(tracer ? static_cast<bf::Platform&>(*tracer) : platform);
    status = WinMain(platform.Instance(), 0, commandLine.data(),
                     static_cast<int16_t>(bf::real::StartupShowCommand()));
  }
  tracer.reset();
  if (trace && !trace->Commit()) {
    std::fprintf(stderr, "bubblefish: cannot write %s (BUBBLEFISH_TRACE)\n", trace->Path().c_str());
    return 2;
  }
  return status;
}

}  // namespace

// The entry point is `main` (linked as a windows program), so that the C
// runtime's own WinMain start-up stays out of the way of the saver's WinMain.
int main() {
  const std::string tail = bf::real::CommandLineTail();
  uintptr_t window = 0;
  if (bf::PreviewRequested(tail, &window)) {
    // A handle that names no window: nothing to show, and nothing wrong.
    if (!bf::real::WindowExists(window)) {
      return 0;
    }
    return RunSaver("/S", window);
  }
  return RunSaver(tail, 0);
}
