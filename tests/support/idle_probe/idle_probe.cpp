// idle_probe.exe: says how long the desktop has had no input, as the power
// plan's "turn off the display" and the lock read it (GetLastInputInfo):
//
//   idle MS
//
// and ends with 0; with 1, and nothing said, where the system does not say.
#include <windows.h>

#include <cstdio>

int main() {
  LASTINPUTINFO info = {};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) {
    return 1;
  }
  // Both are the tick count's low 32 bits: the difference wraps correctly.
  const DWORD idle = GetTickCount() - info.dwTime;
  std::printf("idle %lu\n", static_cast<unsigned long>(idle));
  return 0;
}
