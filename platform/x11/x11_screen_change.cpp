#include "x11_screen_change.h"

#include <cstdio>

namespace bf::x11 {

ScreenChange::ScreenChange(Connection& x) : x_(x) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x_.display, x_.screenWindow, &attributes)) {
    XSelectInput(x_.display, x_.screenWindow, attributes.your_event_mask | StructureNotifyMask);
  }
}

bool ScreenChange::Changed(const XEvent& e) {
  if (seen_ || e.type != ConfigureNotify || e.xconfigure.window != x_.screenWindow ||
      e.xconfigure.event != x_.screenWindow) {
    return false;
  }
  if (e.xconfigure.width == x_.width && e.xconfigure.height == x_.height) {
    return false;  // moved or restacked, not resized
  }
  seen_ = true;
  width_ = e.xconfigure.width;
  height_ = e.xconfigure.height;
  return true;
}

void ScreenChange::Cover(const std::vector<::Window>& windows) {
  Display* d = x_.display;
  for (::Window w : windows) {
    XSetWindowBackground(d, w, BlackPixel(d, x_.screen) | x_.alpha);  // opaque
    XMoveResizeWindow(d, w, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  }
  XFlush(d);
  std::fprintf(stderr,
               "bubblefish: the screen changed from %d x %d to %d x %d pixels, which the saver "
               "cannot follow; ending\n",
               x_.width, x_.height, width_, height_);
}

MSG ScreenChange::Ending(HWND hwnd) {
  // Alt released: a system key's release, which ends the saver as the
  // user's would.
  return MSG{hwnd, WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xE0000001u)};
}

}  // namespace bf::x11
