/*
 * Finds, reads and replaces the small file that holds one 36-character token. The path comes from
 * the environment or, failing that, from the password database, and an empty path means there is
 * nowhere to keep the file. Reading answers an empty string both for a file it cannot read and for
 * content of the wrong shape, so a caller cannot tell the two apart. Writing makes the folders,
 * fills a temporary file and renames it over the old one, so a failed write leaves the old token
 * in place.
 */
#include "restore_token.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bf::wayland {
namespace {

// The most that is read of the file: a token is 36 characters.
constexpr size_t kMostRead = 4096;

// Takes only the 8-4-4-4-12 shape, with hex digits of either case. The length is checked first, as
// the dash positions are fixed.
bool IsToken(const std::string& s) {
  if (s.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < s.size(); i++) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (dash ? c != '-'
             : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Makes the folder and those above it that are missing, mode 0700.
bool MakeFolders(const std::string& dir, std::string* error) {
  // For "/a/b" the rounds make "/a" and then "/a/b". The search starts at 1 to pass the leading
  // slash; once no slash is left, substr takes the whole path and that round is the last.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make " + part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

}  // namespace

std::string RestoreTokenPath() {
  // The state home is taken only as an absolute path, as the base folders
  // are.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/bubblefish/screen-cast-token";
  }
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  if (base.empty()) {
    const passwd* user = getpwuid(getuid());
    if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') {
      return "";
    }
    base = user->pw_dir;
  }
  return base + "/.local/state/bubblefish/screen-cast-token";
}

std::string ReadRestoreToken(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, before fstat can turn it
  // away.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return "";
  }
  struct stat about {};
  std::string text;
  if (fstat(fd, &about) == 0 && S_ISREG(about.st_mode)) {
    // One byte over the limit, so that a file of 4097 bytes or more is told apart from one of
    // exactly 4096.
    char buffer[kMostRead + 1];
    size_t got = 0;
    for (ssize_t n = 1; n > 0 && got < sizeof buffer; got += static_cast<size_t>(n)) {
      n = read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) {
        n = 0;
      } else if (n < 0) {
        got = sizeof buffer;  // unreadable: as too long
        break;
      } else if (n == 0) {
        break;
      }
    }
    if (got <= kMostRead) {
      text.assign(buffer, got);
    }
  }
  close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return IsToken(text) ? text : "";
}

bool WriteRestoreToken(const std::string& path, const std::string& token, std::string* error) {
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) {
    *error = "no folder to keep the screen cast's token in";
    return false;
  }
  if (slash > 0 && !MakeFolders(path.substr(0, slash), error)) {
    return false;
  }
  // A new file beside it, mode 0600, put in its place once whole.
  std::string temporary = path + ".XXXXXX";
  // The X's are replaced in the string itself, so the rename and the unlink below use the real
  // name.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = token + "\n";
  size_t written = 0;
  int failure = 0;
  while (failure == 0 && written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  // The data is on the disk before the rename, so a crash cannot leave the final name on an
  // unfinished file.
  if (failure == 0 && (fchmod(fd, 0600) != 0 || fsync(fd) != 0)) {
    failure = errno;
  }
  if (close(fd) != 0 && failure == 0) {
    failure = errno;
  }
  if (failure == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    *error = "cannot write " + path + ": " + std::strerror(failure);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace bf::wayland
