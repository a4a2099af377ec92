// bubblefish: the saver on an X11 desktop, started as `bubblefish /S`, or
// inside a window given to it as an xscreensaver hack (`bubblefish -root`).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#ifdef BF_WAYLAND
#include "platform/wayland/wayland_display.h"
#endif
#include "platform/x11/x11_display.h"
#include "programs/x11_command_line.h"
#include "shell/saver.h"

namespace {

// Runs the saver on an installed platform; its exit status.
template <typename Display>
int RunSaver(Display& display, std::vector<char>& commandLine) {
  int16_t status;
  {
    bf::ScopedPlatform installed(display);
    status = WinMain(display.Instance(), 0, commandLine.data(), SW_SHOWNORMAL);
  }
  return status & 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own options first; the rest is the saver's command line, and the
  // saver itself decides what it means.
  bf::X11Start start;
  if (auto status = bf::ReadX11CommandLine(argc, argv, std::cout, std::cerr, &start)) {
    return *status;
  }
  std::vector<char> text(start.saver.begin(), start.saver.end());
  text.push_back('\0');
  std::string error;
  std::string waylandFailure;  // why Wayland was not used, when it was tried
#ifdef BF_WAYLAND
  // Wayland when WAYLAND_DISPLAY names a compositor with what the saver
  // needs, else X11; BUBBLEFISH_BACKEND=wayland|x11 chooses one. A hack of
  // xscreensaver is always an X client.
  const char* backend = std::getenv("BUBBLEFISH_BACKEND");
  const std::string chosen = backend != nullptr ? backend : "";
  if (!chosen.empty() && chosen != "wayland" && chosen != "x11") {
    std::fprintf(stderr, "bubblefish: BUBBLEFISH_BACKEND='%s' is neither wayland nor x11\n",
                 backend);
    return 255;
  }
  const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  if (!start.hack && (chosen == "wayland" ||
                      (chosen.empty() && waylandDisplay != nullptr && *waylandDisplay != '\0'))) {
    if (auto display = bf::WaylandDisplay::Open(&error)) {
      const int status = RunSaver(*display, text);
      display.reset();
      return status;
    }
    const char* x = std::getenv("DISPLAY");
    if (chosen == "wayland" || x == nullptr || *x == '\0') {
      std::fprintf(stderr, "bubblefish: %s%s\n", error.c_str(),
                   chosen == "wayland" ? "" : ", and DISPLAY is not set");
      return 255;
    }
    // Said once the X display is open, or with its failure in one line.
    waylandFailure = error;
    error.clear();
  }
#endif
  bf::X11Mode mode;
  mode.hack = start.hack;
  mode.window = start.window.value_or(0);
  mode.verbose = start.verbose;
  int status = 255;
  auto display = bf::X11Display::Open(mode, &error, &status);
  if (!waylandFailure.empty()) {
    if (!display) {
      error = waylandFailure + ", and " + error;  // one line for both
    } else {
      std::fprintf(stderr, "bubblefish: %s; using the X display %s\n", waylandFailure.c_str(),
                   std::getenv("DISPLAY"));
    }
  }
  if (!display) {
    std::fprintf(stderr, "bubblefish: %s\n", error.c_str());
    return status;
  }
  status = RunSaver(*display, text);
  display.reset();
  return status;
}
