// bubblefish: the saver on an X11 desktop, started as `bubblefish /S`, or
// inside a window given to it as an xscreensaver hack (`bubblefish -root`).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "../platform/x11/x11_display.h"
#include "../shell/saver.h"
#include "x11_command_line.h"

int main(int argc, char** argv) {
  // Our own options first; the rest is the saver's command line, and the
  // saver itself decides what it means.
  bf::X11Start start;
  if (auto status = bf::ReadX11CommandLine(argc, argv, std::cout, std::cerr, &start)) {
    return *status;
  }
  bf::X11Mode mode;
  mode.hack = start.hack;
  mode.window = start.window.value_or(0);
  mode.verbose = start.verbose;
  std::string error;
  int status = 255;
  auto display = bf::X11Display::Open(mode, &error, &status);
  if (!display) {
    std::fprintf(stderr, "bubblefish: %s\n", error.c_str());
    return status;
  }
  std::vector<char> text(start.saver.begin(), start.saver.end());
  text.push_back('\0');
  int16_t result;
  {
    bf::ScopedPlatform installed(*display);
    result = WinMain(display->Instance(), 0, text.data(), SW_SHOWNORMAL);
  }
  display.reset();
  return result & 0xFF;
}
