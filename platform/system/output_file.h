// platform/system: the process plumbing of the programs: output files that
// appear whole (this file), the temporaries that a signal removes
// (temporaries.h), memory checks (memory.h), text made fit to echo
// (quote.h), the standard descriptors opened first (standard_streams.h),
// numbers as users type them (numbers.h), ending signals (ending_signals.h)
// and the machine-speed setting (machine_speed.h). It uses nothing else of
// the project.
//
// An output file that appears only when complete. A regular file (or a new
// name) is written to a temporary file beside it and renamed into place by
// Commit, keeping an existing file's mode; a symbolic link is followed, and
// what it points to is replaced. The folder is held open from Open on, and
// the temporary is made, renamed and removed relative to it, so that the
// output lands in that folder even if it is moved meanwhile. Anything else (a
// device, a FIFO, a terminal) is written to directly, and so is a name that
// leads to one of this process's open descriptors (/dev/stdout,
// /proc/self/fd/N, a link to either, or the file such a descriptor has open):
// through that descriptor, at its offset. Dropped without a Commit, an
// output leaves nothing behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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
  // The descriptor the stream writes to, or -1 when not open.
  int Descriptor() const { return fd_; }
  // The reason (errno) of the first write that failed, or 0.
  int WriteError() const { return writeError_; }
  // Whether a write has failed; if so, *error says why as Close would. The
  // stream stays open (an encoder that holds it may still be let go of).
  bool WriteFailed(std::string* error) const;
  // Flushes and closes the stream, reporting any write that failed. The data
  // is then complete, but not yet in place.
  bool Close(std::string* error);
  // From now on a file at the target is kept, never replaced: an open
  // output fails at once when there is one ("cannot write PATH: it exists,
  // and " + why), and Commit does not replace one that appeared meanwhile
  // either. An output written directly (a device, a FIFO, a descriptor's
  // file) is written as before. After a failure the output is still open:
  // dropping it removes its temporary.
  bool KeepExisting(const std::string& why, std::string* error);
  // Closes if still open, then moves the output into place.
  bool Commit(std::string* error);
  // Commits all of them together: signals wait until every output is in
  // place, so that an interrupt leaves all of them or (before) none; and
  // when one cannot be put in place, those before it are taken back out,
  // the files they replaced where they were (but for a filesystem that can
  // neither exchange two names nor give a file a second one).
  static bool CommitAll(std::span<OutputFile* const> outputs, std::string* error);
  const std::string& Path() const { return path_; }

 private:
  bool Fail(std::string* error, const std::string& reason);
  // Writes to `fd` from now on (or fails with errno's reason if it is -1).
  bool Attach(int fd, std::string* error);
  bool OpenTemporary(const struct stat* existing, std::string* error);
  bool Place(std::string* error);
  bool PlaceKeeping(std::string* error);
  void Unplace();
  void Settle();
  void Discard();
  static ssize_t WriteCookie(void* self, const char* data, size_t size);
  static int SeekCookie(void* self, off64_t* offset, int whence);
  static int CloseCookie(void* self);

  std::string path_;
  int folder_ = -1;       // the target's folder, held open (O_PATH)
  std::string name_;      // the target's name in it (its links followed)
  std::string temp_;      // the temporary's name in it; empty when written directly
  FILE* file_ = nullptr;  // writes through the cookie functions to fd_
  int fd_ = -1;
  int writeError_ = 0;
  int slot_ = -1;
  bool closed_ = false;
  std::string keep_;  // why an existing file is kept; empty: it is replaced
  // How Place put the output where it belongs, so that it can be taken back.
  enum class Placed {
    kNot,
    kNew,        // where there was no file
    kExchanged,  // the old file now under the temporary's name
    kBackedUp,   // the old file under a second name, backup_
    kReplaced,   // the old file gone: no way back
  };
  Placed placed_ = Placed::kNot;
  std::string backup_;
};

}  // namespace bf
