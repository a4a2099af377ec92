// A stream buffer over a C stream, for a text that goes out as it is made
// (a call trace): each write goes through whole or the buffer stops, and
// says why. At most `limit` bytes are written; a write that would pass it
// stops the buffer too. Header-only, for the Windows program as well.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <string>

namespace bf {

class StreamWriter : public std::streambuf {
 public:
  explicit StreamWriter(FILE* file, uint64_t limit = UINT64_MAX) : file_(file), limit_(limit) {}
  // Why the buffer stopped; "" while every write went through.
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
    if (written_ + static_cast<uint64_t>(n) > limit_) {
      problem_ = "the trace would pass its limit of " + std::to_string(limit_) + " bytes";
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
  uint64_t limit_;
  uint64_t written_ = 0;
  std::string problem_;
};

}  // namespace bf
