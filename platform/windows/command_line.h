// lpCmdLine as a C runtime derives it for WinMain from the whole command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bf {

// The program's name ends at the first blank or tab outside double quotes;
// the blanks and tabs after it are not part of the rest, which is kept as it
// stands, trailing blanks and quotes included.
inline std::string CommandLineAfterProgram(const char* commandLine) {
  const char* p = commandLine;
  bool quoted = false;
  for (; *p != '\0'; p++) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && (*p == ' ' || *p == '\t')) {
      break;
    }
  }
  while (*p == ' ' || *p == '\t') {
    p++;
  }
  return p;
}

// Whether the command line asks for the Screen Saver settings dialog's
// preview: `/p` or `-p` (either case), then blanks, tabs or a colon, then the
// window's handle in decimal, which goes to *window (0 when it is missing or
// not a number). Anything else (`/s`, `/c`, `/pp`) is not a preview.
inline bool PreviewRequested(std::string_view tail, uintptr_t* window) {
  *window = 0;
  if (tail.size() < 2 || (tail[0] != '/' && tail[0] != '-') || (tail[1] != 'p' && tail[1] != 'P')) {
    return false;
  }
  tail.remove_prefix(2);
  if (!tail.empty() && tail[0] != ' ' && tail[0] != '\t' && tail[0] != ':') {
    return false;
  }
  while (!tail.empty() && (tail[0] == ' ' || tail[0] == '\t' || tail[0] == ':')) {
    tail.remove_prefix(1);
  }
  while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) {
    tail.remove_suffix(1);
  }
  if (tail.empty() || tail.size() > 20) {
    return true;
  }
  uint64_t value = 0;
  for (const char c : tail) {
    if (c < '0' || c > '9') {
      return true;
    }
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINTPTR_MAX - digit) / 10) {
      return true;
    }
    value = value * 10 + digit;
  }
  *window = static_cast<uintptr_t>(value);
  return true;
}

}  // namespace bf
