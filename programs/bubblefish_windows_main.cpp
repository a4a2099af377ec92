// bubblefish.scr: the saver on the real Windows API. Windows starts a screen
// saver as `bubblefish.scr /s`; without that switch it shows what it is.
#include <string>
#include <vector>

#include "platform/windows/windows_platform.h"
#include "shell/saver.h"

// The entry point is `main` (linked as a windows program), so that the C
// runtime's own WinMain start-up stays out of the way of the saver's WinMain.
int main() {
  const std::string tail = bf::real::CommandLineTail();
  std::vector<char> commandLine(tail.begin(), tail.end());
  commandLine.push_back('\0');
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  return WinMain(platform.Instance(), 0, commandLine.data(),
                 static_cast<int16_t>(bf::real::StartupShowCommand()));
}
