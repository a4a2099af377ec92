// The call trace of a saver on a real desktop (bubblefish --trace): the
// lines of bubblefish-virtual's, written to a file that appears whole when
// the saver has ended, or not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "platform/system/output_file.h"
#include "platform/system/stream_writer.h"
#include "platform/wrappers/trace.h"

namespace bf {

class DesktopTrace {
 public:
  // The most a trace holds: past it, the trace is dropped and its end says so.
  static constexpr uint64_t kLimit = uint64_t{1} << 30;

  explicit DesktopTrace(std::string path);
  ~DesktopTrace();

  // Checks that the file can be written and opens it; the message reads
  // "cannot write PATH: reason".
  bool Open(std::string* error);
  // The platform the saver calls: `inner`, traced.
  Platform& Wrap(Platform& inner);
  // Once the saver has ended: puts the trace in place; false, with why,
  // when it could not be written whole.
  bool Finish(std::string* error);

 private:
  OutputFile file_;
  std::unique_ptr<StreamWriter> buffer_;  // the trace's limit held
  std::unique_ptr<std::ostream> stream_;
  std::unique_ptr<TracingPlatform> tracer_;
};

}  // namespace bf
