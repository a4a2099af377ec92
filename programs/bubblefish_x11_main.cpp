// bubblefish: the saver on an X11 desktop, started as `bubblefish /S`.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#ifdef BF_WAYLAND
#include "../platform/wayland/wayland_display.h"
#endif
#include "../platform/x11/x11_display.h"
#include "../shell/saver.h"
#include "x11_command_line.h"

int main(int argc, char** argv) {
  // Our own options first; the rest is the saver's command line, and the
  // saver itself decides what it means.
  std::string commandLine;
  if (auto status = bf::ReadX11CommandLine(argc, argv, std::cout, std::cerr, &commandLine)) {
    return *status;
  }
  std::vector<char> text(commandLine.begin(), commandLine.end());
  text.push_back('\0');
  std::string error;
#ifdef BF_WAYLAND
  // Wayland when WAYLAND_DISPLAY names a compositor with what the saver
  // needs, else X11; BUBBLEFISH_BACKEND=wayland|x11 chooses one.
  const char* backend = std::getenv("BUBBLEFISH_BACKEND");
  const std::string chosen = backend != nullptr ? backend : "";
  if (!chosen.empty() && chosen != "wayland" && chosen != "x11") {
    std::fprintf(stderr, "bubblefish: BUBBLEFISH_BACKEND='%s' is neither wayland nor x11\n",
                 backend);
    return 255;
  }
  const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  if (chosen == "wayland" ||
      (chosen.empty() && waylandDisplay != nullptr && *waylandDisplay != '\0')) {
    if (auto display = bf::WaylandDisplay::Open(&error)) {
      int16_t status;
      {
        bf::ScopedPlatform installed(*display);
        status = WinMain(display->Instance(), 0, text.data(), SW_SHOWNORMAL);
      }
      display.reset();
      return status & 0xFF;
    }
    const char* x = std::getenv("DISPLAY");
    if (chosen == "wayland" || x == nullptr || *x == '\0') {
      std::fprintf(stderr, "bubblefish: %s%s\n", error.c_str(),
                   chosen == "wayland" ? "" : ", and DISPLAY names no X display");
      return 255;
    }
    std::fprintf(stderr, "bubblefish: %s; using the X display %s\n", error.c_str(), x);
  }
#endif
  auto display = bf::X11Display::Open(&error);
  if (!display) {
    std::fprintf(stderr, "bubblefish: %s\n", error.c_str());
    return 255;
  }
  int16_t status;
  {
    bf::ScopedPlatform installed(*display);
    status = WinMain(display->Instance(), 0, text.data(), SW_SHOWNORMAL);
  }
  display.reset();
  return status & 0xFF;
}
