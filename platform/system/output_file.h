// platform/system: the process plumbing of the programs: output files that
// appear whole (this file), the temporaries that a signal removes
// (temporaries.h), memory checks (memory.h), text made fit to echo
// (quote.h), ending signals (ending_signals.h) and the machine-speed
// setting (machine_speed.h). It uses nothing else of the project.
//
// An output file that appears only when complete. A regular file (or a new
// name) is written to a temporary file beside it and renamed into place by
// Commit, keeping an existing file's mode; a symbolic link is followed, and
// what it points to is replaced. Anything else (a device, a FIFO, a terminal,
// /dev/stdout, /proc/self/fd/N) is written to directly. Dropped without a
// Commit, an output leaves nothing behind.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace bf {

// Reads a whole file into *bytes; on failure *error is "PATH: reason".
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether two paths name the same output, through symbolic links, "." and
  // ".." and hard links; names that exist nowhere yet are compared by their
  // directory and name.
  static bool SameTarget(const std::string& a, const std::string& b);

  // Checks that the output can be written and opens it. Messages read
  // "cannot write PATH: reason".
  bool Open(std::string* error);
  FILE* Stream() { return file_; }
  // Flushes and closes the stream, reporting any write that failed. The data
  // is then complete, but not yet in place.
  bool Close(std::string* error);
  // Closes if still open, then moves the output into place.
  bool Commit(std::string* error);
  // Commits all of them together: signals wait until every output is in
  // place, so that an interrupt leaves all of them or (before) none.
  static bool CommitAll(std::span<OutputFile* const> outputs, std::string* error);
  const std::string& Path() const { return path_; }

 private:
  bool Fail(std::string* error, const std::string& reason);
  // Writes to `fd` from now on (or fails with errno's reason if it is -1).
  bool Attach(int fd, std::string* error);
  bool Rename(std::string* error);
  void Discard();

  std::string path_;
  std::string target_;  // path_ with its symbolic links followed
  std::string temp_;    // empty when written directly
  FILE* file_ = nullptr;
  int slot_ = -1;
  bool closed_ = false;
};

}  // namespace bf
