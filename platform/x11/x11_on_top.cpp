#include "x11_on_top.h"

namespace bf::x11 {

void OnTop::Watch(::Window window) {
  Display* d = x_.display;
  window_ = window;
  XWindowAttributes root{}, own{};
  XGetWindowAttributes(d, x_.root, &root);
  XSelectInput(d, x_.root, root.your_event_mask | SubstructureNotifyMask);
  XGetWindowAttributes(d, window_, &own);
  XSelectInput(d, window_, own.your_event_mask | VisibilityChangeMask);
  suspect_ = true;  // whatever came before the selection
}

void OnTop::Stop(::Window window) {
  if (window_ == 0 || window != window_) {
    return;
  }
  XWindowAttributes root{};
  XGetWindowAttributes(x_.display, x_.root, &root);
  XSelectInput(x_.display, x_.root, root.your_event_mask & ~SubstructureNotifyMask);
  window_ = 0;
  suspect_ = false;
}

void OnTop::Observe(const XEvent& e) {
  if (window_ == 0) {
    return;
  }
  switch (e.type) {
    case MapNotify:
      suspect_ |= e.xmap.event == x_.root && e.xmap.window != window_;
      break;
    case ConfigureNotify:
      // A restacking of another window (or of ours, below another).
      suspect_ |= e.xconfigure.event == x_.root;
      break;
    case CirculateNotify:
      suspect_ |= e.xcirculate.event == x_.root;
      break;
    case VisibilityNotify:
      suspect_ |= e.xvisibility.window == window_ && e.xvisibility.state != VisibilityUnobscured;
      break;
    default:
      break;
  }
}

void OnTop::Keep() {
  if (window_ == 0 || !suspect_) {
    return;
  }
  suspect_ = false;
  if (Covered()) {
    XRaiseWindow(x_.display, window_);
    XFlush(x_.display);
  }
}

bool OnTop::Covered() {
  Display* d = x_.display;
  // The windows above ours may go while they are looked at: their errors
  // are this look's.
  ErrorTrap trap(d);
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, x_.root, &root, &parent, &children, &count)) {
    return false;
  }
  // Bottom to top: any mapped window after ours covers it.
  bool above = false, covered = false;
  for (unsigned i = 0; i < count && !covered; i++) {
    if (children[i] == window_) {
      above = true;
      continue;
    }
    XWindowAttributes attributes{};
    covered = above && XGetWindowAttributes(d, children[i], &attributes) &&
              attributes.map_state != IsUnmapped;
  }
  if (children != nullptr) {
    XFree(children);
  }
  return covered;
}

}  // namespace bf::x11
