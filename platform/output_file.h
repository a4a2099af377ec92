// An output file that appears only when complete: written to a temporary
// file beside the target and renamed into place by Commit. Dropped without a
// Commit, it leaves nothing behind.
#pragma once

#include <cstdio>
#include <string>

namespace bf {

// Reads a whole file into *bytes; on failure *error is "PATH: reason".
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

class OutputFile {
 public:
  // On SIGINT, SIGTERM or SIGHUP, removes every temporary file still open and
  // ends the process with status 128 + the signal's number.
  static void RemoveTemporariesOnSignal();

  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(std::string* error);
  FILE* Stream() { return file_; }
  bool Commit(std::string* error);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string temp_;
  FILE* file_ = nullptr;
  int slot_ = -1;
};

}  // namespace bf
