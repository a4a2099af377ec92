// lpCmdLine as a C runtime derives it for WinMain from the whole command line.
#pragma once

#include <string>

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

}  // namespace bf
