#include "programs/desktop_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system/quote.h"
#include "shell/saver.h"

namespace bf {

// Writes through the output's stream, holding at most kLimit bytes; a write
// that would pass it or that fails stops the trace, whose end then fails.
class DesktopTrace::Buffer : public std::streambuf {
 public:
  explicit Buffer(FILE* file) : file_(file) {}
  const std::string& Problem() const { return problem_; }

 protected:
  int overflow(int c) override {
    if (c == EOF) {
      return 0;
    }
    const char byte = static_cast<char>(c);
    return xsputn(&byte, 1) == 1 ? c : EOF;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!problem_.empty()) {
      return 0;
    }
    if (written_ + static_cast<uint64_t>(n) > kLimit) {
      problem_ = "the trace would pass its limit of " + std::to_string(kLimit) + " bytes";
      return 0;
    }
    if (std::fwrite(s, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) {
      problem_ = std::strerror(errno);
      return 0;
    }
    written_ += static_cast<uint64_t>(n);
    return n;
  }

 private:
  FILE* file_;
  uint64_t written_ = 0;
  std::string problem_;
};

DesktopTrace::DesktopTrace(std::string path) : file_(std::move(path)) {}

DesktopTrace::~DesktopTrace() = default;

bool DesktopTrace::Open(std::string* error) {
  if (!file_.Open(error)) {
    return false;
  }
  buffer_ = std::make_unique<Buffer>(file_.Stream());
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return true;
}

Platform& DesktopTrace::Wrap(Platform& inner) {
  tracer_ = std::make_unique<TracingPlatform>(inner, *stream_);
  tracer_->NameProcedure(MAINWNDPROC, "MAINWNDPROC");
  return *tracer_;
}

bool DesktopTrace::Finish(std::string* error) {
  stream_->flush();
  tracer_.reset();
  if (!buffer_->Problem().empty()) {
    *error = "cannot write " + Printable(file_.Path(), SIZE_MAX) + ": " + buffer_->Problem();
    return false;
  }
  return file_.Close(error) && file_.Commit(error);
}

}  // namespace bf
