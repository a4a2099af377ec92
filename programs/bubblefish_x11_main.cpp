// bubblefish: the saver on an X11 desktop, started as `bubblefish /S`.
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
  std::string commandLine;
  if (auto status = bf::ReadX11CommandLine(argc, argv, std::cout, std::cerr, &commandLine)) {
    return *status;
  }
  std::string error;
  auto display = bf::X11Display::Open(&error);
  if (!display) {
    std::fprintf(stderr, "bubblefish: %s\n", error.c_str());
    return 255;
  }
  std::vector<char> text(commandLine.begin(), commandLine.end());
  text.push_back('\0');
  int16_t status;
  {
    bf::ScopedPlatform installed(*display);
    status = WinMain(display->Instance(), 0, text.data(), SW_SHOWNORMAL);
  }
  display.reset();
  return status & 0xFF;
}
