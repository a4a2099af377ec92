#include "xscreensaver_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace bf::x11 {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::optional<bool> BooleanSetting(std::string_view text, std::string_view name) {
  std::optional<bool> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line[0] == '!' || line[0] == '#')
      continue;
    // "name:", "*name:" and "XScreenSaver.name:" all set it.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view key = Trim(line.substr(0, colon));
    const size_t dot = key.find_last_of(".*");
    if (dot != std::string_view::npos)
      key.remove_prefix(dot + 1);
    if (!SameWord(key, name))
      continue;
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameWord(value, "true") || SameWord(value, "yes") || SameWord(value, "on") ||
        value == "1") {
      found = true;
    } else if (SameWord(value, "false") || SameWord(value, "no") || SameWord(value, "off") ||
               value == "0") {
      found = false;
    }
  }
  return found;
}

bool DesktopGrabsAllowed(std::string_view userFile, std::string_view appDefaults) {
  if (auto user = BooleanSetting(userFile, "grabDesktopImages"))
    return *user;
  return BooleanSetting(appDefaults, "grabDesktopImages").value_or(false);
}

std::string ReadSettingsFile(const std::string& path, size_t limit) {
  // Opened without blocking and read only if it is a regular file: a FIFO
  // or a device in its place must not hold the hack up.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return "";
  std::string text;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[4096];
    while (text.size() < limit) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (text.size() > limit)
    text.resize(limit);
  return text;
}

}  // namespace bf::x11
