// bubblefish.scr: the saver on the real Windows API. Windows starts a screen
// saver as `bubblefish.scr /s`; without that switch it shows what it is. The
// Screen Saver settings dialog starts it as `bubblefish.scr /p HWND` for the
// preview in its little monitor: the saver then runs inside that window, as
// if started with /s; the saver itself never sees /p.
#include <string>
#include <vector>

#include "platform/windows/command_line.h"
#include "platform/windows/windows_platform.h"
#include "shell/saver.h"

namespace {

int RunSaver(const std::string& line, bf::real::Handle preview) {
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  bf::WindowsPlatform platform(4096, preview);
  bf::ScopedPlatform installed(platform);
  return WinMain(platform.Instance(), 0, commandLine.data(),
                 static_cast<int16_t>(bf::real::StartupShowCommand()));
}

}  // namespace

// The entry point is `main` (linked as a windows program), so that the C
// runtime's own WinMain start-up stays out of the way of the saver's WinMain.
int main() {
  const std::string tail = bf::real::CommandLineTail();
  uintptr_t window = 0;
  if (bf::PreviewRequested(tail, &window)) {
    // A handle that names no window: nothing to show, and nothing wrong.
    if (!bf::real::WindowExists(window)) {
      return 0;
    }
    return RunSaver("/S", window);
  }
  return RunSaver(tail, 0);
}
