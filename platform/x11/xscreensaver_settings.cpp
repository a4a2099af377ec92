#include "xscreensaver_settings.h"

#include <cctype>
#include <fstream>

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
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in && text.size() < limit) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (text.size() > limit)
    text.resize(limit);
  return text;
}

}  // namespace bf::x11
