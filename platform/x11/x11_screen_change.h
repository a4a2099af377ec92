// The screen changes size under the saver: RandR resizes the root window
// (`xrandr --fb`, `xrandr -s`, a monitor added), or the daemon or the
// settings app resizes a hack's window. The saver's picture and its
// coordinates are of the size it started with, so it cannot follow: its
// window is made to cover the new size at once (black where it has no
// picture) and the saver is told to end as if a system key were released,
// which gives the desktop back.
#pragma once

#include <vector>

#include "shell/win16.h"
#include "x11_internal.h"

namespace bf::x11 {

class ScreenChange {
 public:
  // Watches the window that is the screen (the root, or a hack's window).
  explicit ScreenChange(Connection& x);
  ScreenChange(const ScreenChange&) = delete;
  ScreenChange& operator=(const ScreenChange&) = delete;

  // Whether the event is the screen's change of size (once: later ones are
  // not).
  bool Changed(const XEvent& e);
  // Covers the new size with these windows (the saver's, shown) and says
  // why the run ends. The messages that end it are for the caller to post.
  void Cover(const std::vector<::Window>& windows);
  // The message that ends the saver's run, to its window.
  static MSG Ending(HWND hwnd);

 private:
  Connection& x_;
  int32_t width_ = 0, height_ = 0;  // the new size
  bool seen_ = false;
};

}  // namespace bf::x11
