#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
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

constexpr int kFownerCapability = 3;  // CAP_FOWNER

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
// not exist yet (then it is made there, as a shell's redirection would). A
// chain of more than 40 links, as a loop is, leads nowhere: nothing, with
// errno ELOOP, as the system's own lookup says.
std::optional<std::string> FollowLinks(std::string path) {
  for (int hop = 0; hop <= 40; hop++) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    if (hop == 40) {
      break;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) {
      return path;
    }
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : Directory(path) + "/" + link;
  }
  errno = ELOOP;
  return std::nullopt;
}

// The lowest of this process's descriptors open for writing on the file that
// `path` leads to (followed through every link, /proc/self/fd's too), if
// any: writing there, as to /dev/stdout, keeps what it already holds.
std::optional<int> OpenDescriptorOn(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) {
    return std::nullopt;
  }
  auto writableOnTarget = [&target](int fd) {
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY &&
           fstat(fd, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
  };
  std::optional<int> found;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) {
      int fd = -1;
      const std::string_view name = entry->d_name;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (ec == std::errc() && end == name.data() + name.size() && fd != dirfd(fds) &&
          (!found || fd < *found) && writableOnTarget(fd)) {
        found = fd;
      }
    }
    closedir(fds);
    return found;
  }
  for (int fd = 0; fd < 1024; fd++) {  // no /proc: the usual range
    if (writableOnTarget(fd)) {
      return fd;
    }
  }
  return std::nullopt;
}

// A name for a temporary file: `base` and ".tmp" and six random letters or
// digits.
std::string TemporaryName(const std::string& base) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    static unsigned counter = 0;
    const unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
    for (size_t i = 0; i < sizeof random; i++) {
      random[i] = static_cast<unsigned char>(mix >> (4 * i));
    }
  }
  std::string name = base + ".tmp";
  for (unsigned char r : random) {
    name += kLetters[r % (sizeof kLetters - 1)];
  }
  return name;
}

// What identifies an output's file: its device and inode when it exists,
// else its real directory and name.
std::string Identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  const std::string target = FollowLinks(path).value_or(path);
  std::string directory = Directory(target);
  if (char* real = realpath(directory.c_str(), nullptr)) {
    directory = real;
    std::free(real);
  }
  return "name " + directory + "/" + Name(target);
}

// Whether this process may act on files it does not own as if it did
// (CAP_FOWNER), as root usually may.
bool MayActAsOwner() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned long long effective = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "CapEff: %llx", &effective) == 1;
    }
    std::fclose(status);
    if (found) {
      return (effective >> kFownerCapability) & 1;
    }
  }
  return geteuid() == 0;
}

// Whether the inode flags of `name` in `folder` (or of the folder itself,
// for ".") forbid replacing or removing a name there.
bool Unchangeable(int folder, const char* name, bool isFolder) {
  const int fd = openat(
      folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
  if (fd < 0) {
    return false;  // unreadable: the rename will tell
  }
  int flags = 0;
  const bool got = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  close(fd);
  return got && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Why putting a temporary in place as `name` in `folder` would be refused,
// found when the output opens rather than after the run: an append-only or
// immutable folder lets no name in it be renamed or removed; over an
// existing file, a sticky folder (as /tmp is) lets only the file's owner,
// the folder's or a process acting as owner replace it, and an append-only
// or immutable file lets no one.
std::optional<std::string> PlaceProblem(int folder, const std::string& name,
                                        const struct stat* existing) {
  const std::string refused = std::strerror(EPERM);
  if (Unchangeable(folder, ".", true)) {
    return refused + " (its folder is append-only or immutable)";
  }
  if (existing == nullptr) {
    return std::nullopt;
  }
  struct stat dir {};
  const uid_t me = geteuid();
  if (fstat(folder, &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && existing->st_uid != me &&
      dir.st_uid != me && !MayActAsOwner()) {
    return refused + " (it is another user's file in a sticky folder, which only they may replace)";
  }
  if (Unchangeable(folder, name.c_str(), false)) {
    return refused + " (the file is append-only or immutable)";
  }
  return std::nullopt;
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
    unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
  }
  ForgetTemporary(slot_);
  slot_ = -1;
  if (folder_ >= 0) {
    close(folder_);
    folder_ = -1;
  }
}

bool OutputFile::Fail(std::string* error, const std::string& reason) {
  *error = "cannot write " + Printable(path_, SIZE_MAX) + ": " + reason;
  Discard();
  return false;
}

// The stream's write: all of `size`, waiting while a descriptor that does
// not block is full. A write that fails is kept, with its reason, and the
// stream writes nothing more: what follows would land after a gap. The
// count of what was written is returned, never a negative one (stdio would
// take -1 for a count).
ssize_t OutputFile::WriteCookie(void* self, const char* data, size_t size) {
  auto* out = static_cast<OutputFile*>(self);
  size_t done = 0;
  while (done < size && out->writeError_ == 0) {
    const ssize_t n = write(out->fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{out->fd_, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        out->writeError_ = errno;
      }
    } else if (n == 0 || errno != EINTR) {
      out->writeError_ = n < 0 ? errno : EIO;
    }
  }
  if (out->writeError_ != 0) {
    errno = out->writeError_;
  }
  return static_cast<ssize_t>(done);
}

int OutputFile::SeekCookie(void* self, off64_t* offset, int whence) {
  const off_t at = lseek(static_cast<OutputFile*>(self)->fd_, *offset, whence);
  if (at < 0) {
    return -1;
  }
  *offset = at;
  return 0;
}

// The descriptor's last word: a file system that writes late (NFS, a full
// quota) may say only here that the data was lost.
int OutputFile::CloseCookie(void* self) {
  auto* out = static_cast<OutputFile*>(self);
  const int status = close(out->fd_);
  out->fd_ = -1;
  if (status == 0 || errno == EINTR) {  // closed either way
    return 0;
  }
  if (out->writeError_ == 0) {
    out->writeError_ = errno;
  }
  return -1;
}

bool OutputFile::WriteFailed(std::string* error) const {
  if (writeError_ == 0 && (file_ == nullptr || std::ferror(file_) == 0)) {
    return false;
  }
  *error = "cannot write " + Printable(path_, SIZE_MAX) + ": " +
           std::strerror(writeError_ != 0 ? writeError_ : EIO);
  return true;
}

bool OutputFile::Attach(int fd, std::string* error) {
  if (fd < 0) {
    return Fail(error, std::strerror(errno));
  }
  fd_ = fd;
  writeError_ = 0;
  const cookie_io_functions_t functions = {nullptr, WriteCookie, SeekCookie, CloseCookie};
  file_ = fopencookie(this, "wb", functions);
  if (file_ == nullptr) {
    const int saved = errno;
    close(fd_);
    fd_ = -1;
    return Fail(error, std::strerror(saved));
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return true;
}

bool OutputFile::Open(std::string* error) {
  if (path_.empty()) {
    *error = "cannot write an output with an empty name";
    return false;
  }
  RemoveTemporariesOnSignal();
  // A name of a descriptor, or of the file one of ours has open: written
  // through it, so that what it holds stays.
  std::optional<int> through = DescriptorName(path_);
  if (!through) {
    through = OpenDescriptorOn(path_);
  }
  if (through) {
    // One open only to read (or only as a place) takes no write: said now,
    // as its first write would say it after the run.
    const int flags = fcntl(*through, F_GETFL);
    if (flags >= 0 && ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY)) {
      return Fail(error, std::strerror(EBADF));
    }
    return Attach(fcntl(*through, F_DUPFD_CLOEXEC, 3), error);
  }
  struct stat st {};
  const bool exists = stat(path_.c_str(), &st) == 0;
  if (!exists && errno == ELOOP) {
    return Fail(error, std::strerror(ELOOP));
  }
  if (exists && S_ISDIR(st.st_mode)) {
    return Fail(error, std::strerror(EISDIR));
  }
  if (exists && !S_ISREG(st.st_mode)) {
    return Attach(open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC), error);
  }
  if (exists && access(path_.c_str(), W_OK) != 0) {
    return Fail(error, std::strerror(errno));
  }
  return OpenTemporary(exists ? &st : nullptr, error);
}

// A regular file, or a new one: a temporary file beside it, in its folder
// held open, with a name that fits the folder's limit.
bool OutputFile::OpenTemporary(const struct stat* existing, std::string* error) {
  const std::optional<std::string> target = FollowLinks(path_);
  if (!target) {
    return Fail(error, std::strerror(ELOOP));
  }
  folder_ = open(Directory(*target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    return Fail(error, std::strerror(errno));
  }
  name_ = Name(*target);
  if (auto why = PlaceProblem(folder_, name_, existing)) {
    return Fail(error, *why);
  }
  std::string base = name_;
  const size_t suffix = 10;  // ".tmpXXXXXX"
  long nameMax = fpathconf(folder_, _PC_NAME_MAX);
  if (nameMax <= 0) {
    nameMax = NAME_MAX;
  }
  if (base.size() > static_cast<size_t>(nameMax) - suffix) {
    base.resize(static_cast<size_t>(nameMax) - suffix);
  }
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    SignalBlock block;
    const std::string temp = TemporaryName(base);
    fd = openat(folder_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      slot_ = RegisterTemporary(folder_, temp);
      temp_ = temp;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return Fail(error, std::strerror(errno));
  }
  if (slot_ < 0) {
    close(fd);
    return Fail(error, "too many outputs, or too long a name, to clean up after an interrupt");
  }
  if (existing != nullptr) {
    // The owner first: changing it clears the set-user-ID and set-group-ID
    // bits, which the mode then puts back.
    if (geteuid() == 0 && fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      // The owner stays root; the mode is kept.
    }
    fchmod(fd, existing->st_mode & 07777);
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
    *error = "cannot write " + Printable(path_, SIZE_MAX) + ": not open";
    return false;
  }
  errno = 0;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  int saved = writeError_ != 0 ? writeError_ : errno;
  if (ok && !temp_.empty() && fsync(fd_) != 0) {
    ok = false;
    saved = errno;
  }
  FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    saved = writeError_ != 0 ? writeError_ : errno;
  }
  if (!ok) {
    return Fail(error, saved != 0 ? std::strerror(saved) : std::strerror(EIO));
  }
  closed_ = true;
  return true;
}

// Puts the temporary in place of the target, in a way that can be taken
// back until Settle: a new name is made without replacing one that appeared
// meanwhile; an existing file is exchanged with the temporary, so that the
// temporary's name holds the old file; where the filesystem cannot exchange
// two names, the old file keeps a second name (a hard link) while the new
// one goes in. Only where neither can be had is the old file replaced for
// good.
bool OutputFile::Place(std::string* error) {
  if (temp_.empty()) {
    return true;
  }
  if (!keep_.empty()) {
    return PlaceKeeping(error);
  }
  for (int attempt = 0; attempt < 2; attempt++) {
    struct stat st {};
    if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return Fail(error, std::strerror(errno));
      }
      if (renameat2(folder_, temp_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) == 0) {
        placed_ = Placed::kNew;
        return true;
      }
      if (errno == EEXIST) {
        continue;  // made meanwhile: replaced as an existing file
      }
      if (errno != EINVAL && errno != ENOSYS) {
        return Fail(error, std::strerror(errno));
      }
      if (renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
        return Fail(error, std::strerror(errno));
      }
      placed_ = Placed::kNew;
      return true;
    }
    if (S_ISDIR(st.st_mode)) {
      return Fail(error, std::strerror(EISDIR));
    }
    if (renameat2(folder_, temp_.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0) {
      placed_ = Placed::kExchanged;
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return Fail(error, std::strerror(errno));
    }
    for (int tries = 0; tries < 100 && placed_ == Placed::kNot; tries++) {
      const std::string backup = TemporaryName(temp_.substr(0, temp_.size() - 10));
      if (linkat(folder_, name_.c_str(), folder_, backup.c_str(), 0) == 0) {
        backup_ = backup;
        placed_ = Placed::kBackedUp;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
      const int saved = errno;
      if (placed_ == Placed::kBackedUp) {
        unlinkat(folder_, backup_.c_str(), 0);
        placed_ = Placed::kNot;
      }
      return Fail(error, std::strerror(saved));
    }
    if (placed_ == Placed::kNot) {
      placed_ = Placed::kReplaced;
    }
    return true;
  }
  return Fail(error, std::strerror(EEXIST));
}

// Puts the temporary in place only where no file is: a rename that replaces
// nothing, or where the filesystem has none, a second name made only where
// there is none, the temporary's then removed; where it can do neither, the
// name is looked at just before the rename.
bool OutputFile::PlaceKeeping(std::string* error) {
  const std::string kept = "it exists, and " + keep_;
  if (renameat2(folder_, temp_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) == 0) {
    placed_ = Placed::kNew;
    return true;
  }
  if (errno == EEXIST) {
    return Fail(error, kept);
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return Fail(error, std::strerror(errno));
  }
  if (linkat(folder_, temp_.c_str(), folder_, name_.c_str(), 0) == 0) {
    unlinkat(folder_, temp_.c_str(), 0);
    placed_ = Placed::kNew;
    return true;
  }
  if (errno == EEXIST) {
    return Fail(error, kept);
  }
  struct stat st {};
  if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return Fail(error, kept);
  }
  if (errno != ENOENT || renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) {
    return Fail(error, std::strerror(errno));
  }
  placed_ = Placed::kNew;
  return true;
}

bool OutputFile::KeepExisting(const std::string& why, std::string* error) {
  keep_ = why;
  struct stat st {};
  if (!temp_.empty() && fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Said without letting go of the stream, which an encoder may hold:
    // dropping the output removes its temporary.
    *error = "cannot write " + Printable(path_, SIZE_MAX) + ": it exists, and " + keep_;
    return false;
  }
  return true;
}

// Takes a placed output back out: the old file where it was, or no file
// where there was none; the new data in the temporary again, or gone.
void OutputFile::Unplace() {
  switch (placed_) {
    case Placed::kNew:
      renameat(folder_, name_.c_str(), folder_, temp_.c_str());
      break;
    case Placed::kExchanged:
      renameat2(folder_, temp_.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE);
      break;
    case Placed::kBackedUp:
      if (renameat(folder_, backup_.c_str(), folder_, name_.c_str()) == 0) {
        temp_.clear();  // its data went with the name it was renamed to
      }
      break;
    case Placed::kNot:
    case Placed::kReplaced:
      break;
  }
  placed_ = Placed::kNot;
  Discard();
}

// The output stays where it was placed: what held the old file goes.
void OutputFile::Settle() {
  if (placed_ == Placed::kExchanged) {
    unlinkat(folder_, temp_.c_str(), 0);
  } else if (placed_ == Placed::kBackedUp) {
    unlinkat(folder_, backup_.c_str(), 0);
  }
  placed_ = Placed::kNot;
  temp_.clear();
  ForgetTemporary(slot_);
  slot_ = -1;
  if (folder_ >= 0) {
    close(folder_);
    folder_ = -1;
  }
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
  for (size_t i = 0; i < outputs.size(); i++) {
    if (!outputs[i]->Place(error)) {
      while (i-- > 0) {
        outputs[i]->Unplace();
      }
      return false;
    }
  }
  for (OutputFile* output : outputs) {
    output->Settle();
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = Printable(path, SIZE_MAX) + ": " + std::strerror(errno);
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
    *error = Printable(path, SIZE_MAX) + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

}  // namespace bf
