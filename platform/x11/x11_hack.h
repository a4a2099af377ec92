// Hack mode: the saver as one of xscreensaver's hacks. The screen is a
// window given to it (the daemon's, a preview in the settings app, or the
// root): its size and visual are the screen's, and the saver's window is a
// child covering it. The desktop is the picture xscreensaver kept
// (xscreensaver-getimage, where the user allows desktop grabs), or else what
// the window showed when the saver started, held in a pixmap. No grab is
// taken and no input read: the daemon watches the input itself and takes
// any pointer motion for the user: the saver's pointer is its own, as it is
// standalone (real_display.h), and never moved by the user's motion. The
// daemon ends a hack with a signal or by destroying its window.
#pragma once

#include <memory>
#include <string>

#include "x11_internal.h"

namespace bf::x11 {

class Hack {
 public:
  // Takes mode.window (0: the root) as the screen. nullptr with the reason
  // when it is not a window of this display.
  static std::unique_ptr<Hack> Open(Connection& x, const X11Mode& mode, std::string* error);
  ~Hack();
  Hack(const Hack&) = delete;
  Hack& operator=(const Hack&) = delete;

  ::Window Window() const { return window_; }
  bool Verbose() const { return verbose_; }
  // Whether the event tells that the window was destroyed.
  bool Destroys(const XEvent& e) const;
  // Whether the window is gone now (after an X error, which was then its).
  bool WindowGone();

 private:
  explicit Hack(Connection& x) : x_(x) {}
  // Fills the snapshot: xscreensaver's picture where it may be had, else
  // the window's contents.
  void TakeSnapshot(bool given);
  bool RunGetImage();
  // Whether the snapshot is all black: xscreensaver-getimage gave nothing
  // (no daemon kept a picture), and the window's contents are taken instead.
  bool SnapshotBlank();

  Connection& x_;
  ::Window window_ = 0;
  Pixmap snapshot_ = 0;
  bool verbose_ = false;
};

}  // namespace bf::x11
