#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "quote.h"
#include "temporaries.h"

namespace bf {
namespace {

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor that names such as /dev/stdout or /proc/self/fd/3 stand
// for; they are written through it, at its offset and with its flags.
std::optional<int> DescriptorName(std::string_view path) {
  if (path == "/dev/stdout") {
    return 1;
  }
  if (path == "/dev/stderr") {
    return 2;
  }
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.substr(0, prefix.size()) == prefix) {
      const std::string_view number = path.substr(prefix.size());
      int fd = -1;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fd);
      if (ec == std::errc() && end == number.data() + number.size() && fd >= 0) {
        return fd;
      }
    }
  }
  return std::nullopt;
}

// The path with its symbolic links followed to what they point to, which may
// not exist yet (then it is made there, as a shell's redirection would).
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; hop++) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) {
      return path;
    }
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : Directory(path) + "/" + link;
  }
  return path;
}

// What identifies an output's file: its device and inode when it exists,
// else its real directory and name.
std::string Identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  const std::string target = FollowLinks(path);
  std::string directory = Directory(target);
  if (char* real = realpath(directory.c_str(), nullptr)) {
    directory = real;
    std::free(real);
  }
  return "name " + directory + "/" + Name(target);
}

}  // namespace

bool OutputFile::SameTarget(const std::string& a, const std::string& b) {
  return Identity(a) == Identity(b);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  ForgetTemporary(slot_);
  slot_ = -1;
}

bool OutputFile::Fail(std::string* error, const std::string& reason) {
  *error = "cannot write " + Printable(path_, SIZE_MAX) + ": " + reason;
  Discard();
  return false;
}

bool OutputFile::Attach(int fd, std::string* error) {
  if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    const int saved = errno;
    if (fd >= 0) {
      close(fd);
    }
    return Fail(error, std::strerror(saved));
  }
  return true;
}

bool OutputFile::Open(std::string* error) {
  if (path_.empty()) {
    *error = "cannot write an output with an empty name";
    return false;
  }
  RemoveTemporariesOnSignal();
  if (const std::optional<int> fd = DescriptorName(path_)) {
    return Attach(fcntl(*fd, F_DUPFD_CLOEXEC, 3), error);
  }
  struct stat st {};
  const bool exists = stat(path_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    return Fail(error, std::strerror(EISDIR));
  }
  if (exists && !S_ISREG(st.st_mode)) {
    return Attach(open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC), error);
  }
  if (exists && access(path_.c_str(), W_OK) != 0) {
    return Fail(error, std::strerror(errno));
  }

  // A regular file, or a new one: a temporary file beside it, with a name
  // that fits the directory's limit.
  target_ = FollowLinks(path_);
  const std::string directory = Directory(target_);
  std::string name = Name(target_);
  const char suffix[] = ".tmpXXXXXX";
  long nameMax = pathconf(directory.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) {
    nameMax = NAME_MAX;
  }
  const size_t room = static_cast<size_t>(nameMax) - (sizeof suffix - 1);
  if (name.size() > room) {
    name.resize(room);
  }
  std::string temp = directory + "/" + name + suffix;
  int fd;
  {
    SignalBlock block;
    fd = mkstemp(temp.data());
    if (fd >= 0) {
      slot_ = RegisterTemporary(temp);
      temp_ = temp;
    }
  }
  if (fd < 0) {
    return Fail(error, std::strerror(errno));
  }
  if (slot_ < 0) {
    close(fd);
    return Fail(error, "too many outputs, or too long a name, to clean up after an interrupt");
  }
  if (exists) {
    fchmod(fd, st.st_mode & 07777);
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
      // The owner stays root; the mode is kept.
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  return Attach(fd, error);
}

bool OutputFile::Close(std::string* error) {
  if (closed_) {
    return true;
  }
  if (file_ == nullptr) {
    *error = "cannot write " + path_ + ": not open";
    return false;
  }
  errno = 0;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  int saved = errno;
  if (ok && !temp_.empty() && fsync(fileno(file_)) != 0) {
    ok = false;
    saved = errno;
  }
  FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    return Fail(error, saved != 0 ? std::strerror(saved) : "a write failed");
  }
  closed_ = true;
  return true;
}

bool OutputFile::Rename(std::string* error) {
  if (temp_.empty()) {
    return true;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    return Fail(error, std::strerror(errno));
  }
  temp_.clear();
  ForgetTemporary(slot_);
  slot_ = -1;
  return true;
}

bool OutputFile::Commit(std::string* error) {
  OutputFile* self = this;
  return CommitAll(std::span<OutputFile* const>(&self, 1), error);
}

bool OutputFile::CommitAll(std::span<OutputFile* const> outputs, std::string* error) {
  for (OutputFile* output : outputs) {
    if (!output->Close(error)) {
      return false;
    }
  }
  SignalBlock block;
  for (OutputFile* output : outputs) {
    if (!output->Rename(error)) {
      return false;
    }
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->append(buffer, n);
  }
  const bool failed = std::ferror(file) != 0;
  const int savedErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = path + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

}  // namespace bf
