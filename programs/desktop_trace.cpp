/*
 * Sends a traced platform's lines through a size-limited writer into an output file. Open must
 * succeed before Wrap, which uses its stream, and Finish comes last.
 */
#include "programs/desktop_trace.h"

#include "platform/system/quote.h"
#include "shell/saver.h"

namespace bf {

DesktopTrace::DesktopTrace(std::string path) : file_(std::move(path)) {}

DesktopTrace::~DesktopTrace() = default;

bool DesktopTrace::Open(std::string* error) {
  if (!file_.Open(error)) {
    return false;
  }
  buffer_ = std::make_unique<StreamWriter>(file_.Stream(), kLimit);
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
  // Checked after the flush and before the commit, so a trace cut short by a write error or the
  // limit is not put in place.
  if (!buffer_->Problem().empty()) {
    *error = "cannot write " + Printable(file_.Path(), SIZE_MAX) + ": " + buffer_->Problem();
    return false;
  }
  return file_.Close(error) && file_.Commit(error);
}

}  // namespace bf
