// The saver's window stays on top. Another client may map or raise a window
// above it (any window where no window manager runs; a notification or
// another override-redirect pop-up where one does): the root's substructure
// events and the window's own visibility tell of it, and once a frame the
// window is raised again if any mapped window stands above it.
#pragma once

#include "x11_internal.h"

namespace bf::x11 {

class OnTop {
 public:
  explicit OnTop(Connection& x) : x_(x) {}
  OnTop(const OnTop&) = delete;
  OnTop& operator=(const OnTop&) = delete;

  // The window shows: watched from now until it is hidden or gone (Stop
  // with it; another window's Stop changes nothing).
  void Watch(::Window window);
  void Stop(::Window window);
  // Takes note of an event that may have put a window above it; it is left
  // for the others to handle too.
  void Observe(const XEvent& e);
  // Once a frame: raises the window if a mapped window stands above it.
  void Keep();

 private:
  bool Covered();

  Connection& x_;
  ::Window window_ = 0;
  bool suspect_ = false;
};

}  // namespace bf::x11
