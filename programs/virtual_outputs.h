// bubblefish-virtual's outputs: the set a run writes, the checks of their
// names made before anything runs, and the trace's stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/record/recording.h"
#include "platform/system/output_file.h"
#include "programs/virtual_options.h"

namespace bf {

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

// Two outputs naming one file would leave one written over the other.
std::optional<std::string> SameOutputTwice(const VirtualRunOptions& o);

// An output that leads to the very file an input is read from (through
// links, hard links, /dev/stdin or any spelling) would destroy it: the
// files are compared by device and inode.
std::optional<std::string> OutputOverAnInput(const VirtualRunOptions& o);

// A stream buffer over the FILE of an OutputFile that holds at most `limit`
// bytes. A write that would pass it, or that fails, calls `onError` with
// the one-line message, which does not return.
class TraceBuffer : public std::streambuf {
 public:
  TraceBuffer(FILE* file, std::string name, uint64_t limit,
              std::function<void(const std::string&)> onError)
      : file_(file), name_(std::move(name)), limit_(limit), onError_(std::move(onError)) {}

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  FILE* file_;
  std::string name_;
  uint64_t limit_;
  std::function<void(const std::string&)> onError_;
  uint64_t written_ = 0;
};

}  // namespace bf
