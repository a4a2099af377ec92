// The pieces of the X11 display that speak Xlib: the connection, the root
// window as a source, the saver's window with its framebuffer, and the input.
// Xlib after our own headers, whose names its macros would break.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace bf::x11 {

// The connection to the display, with what the backend needs to know of it.
struct Connection {
  Display* display = nullptr;
  int screen = 0;
  ::Window root = 0;
  // The window that is the screen: the root, or a hack's window.
  ::Window screenWindow = 0;
  // What the screen's context reads: the root, or a hack's snapshot.
  Drawable source = 0;
  Visual* visual = nullptr;
  int depth = 0;
  int32_t width = 0;
  int32_t height = 0;
  // A 24- or 32-bit TrueColor screen in 0x00RRGGBB no larger than 32767 on
  // a side: the only kind the saver's screen context is had on.
  bool usable = false;
  // The bits of the screen window's pixels that are alpha (AlphaOf), set
  // in every pixel sent so that a compositor shows them opaque; 0 for none.
  uint32_t alpha = 0;
  bool shm = false;
  int xiOpcode = -1;  // the XInput extension's, when it has version 2.1 or later
  GC gc = nullptr;
  Cursor invisible = 0;

  // Opens the display DISPLAY names, and from then on ends the process with
  // one line and status kExitCannotStart if the connection is lost; nullptr
  // with the reason when it cannot be had.
  static std::unique_ptr<Connection> Open(std::string* error);
  ~Connection();
  // Why the saver's screen context cannot be had on this screen ("" when it
  // can).
  std::string Unusable() const;
};

// The bits of a visual's pixels that are alpha: those of a 32-bit
// TrueColor pixel beyond its colour's, as the Render extension, and so every
// compositor, reads them (a 32-bit ARGB visual); 0 for any other visual.
uint32_t AlphaOf(const Visual* visual, int depth);

// Errors of the requests made while one lives are expected: kept, not
// reported. Any other X error is reported in one line and ends the run
// (UnexpectedError()).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Whether a request so far failed (waits for the server's answers).
  bool Failed();

 private:
  Display* display_;
};

// An X error that no trap expected has been reported (or held).
bool UnexpectedError();
// From now on the line of an unexpected X error is held, not written at
// once: a hack's window destroyed under it makes errors that are no fault.
void HoldErrors();
// Writes the held line, if any.
void ReportHeldError();

// The root window as a source: its pixels are fetched with XGetImage.
class RootSource : public DrawTarget {
 public:
  explicit RootSource(Connection* x) : x_(x) {}
  Canvas Pixels() override { return Canvas{}; }
  Rect Clip() override { return Rect{0, 0, x_->width, x_->height}; }
  bool Remote() override { return true; }
  bool Fetch(const Rect& area, Bitmap& band) override;

 private:
  Connection* x_;
};

// The saver's window, with the framebuffer it is drawn in.
struct SaverWindow : public RealWindow {
  Connection* x = nullptr;
  ::Window xwindow = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  std::unique_ptr<Bitmap> plain;  // the framebuffer without MIT-SHM
  std::vector<Rect> damage;

  Canvas Pixels() override;
  Rect Clip() override { return Rect{0, 0, width, height}; }
  void Damaged(const Rect& r) override;
  bool MakeFramebuffer(int32_t w, int32_t h);
  // Sends the damaged rectangles to the server.
  void Push();
  void SetAlpha(const Rect& r, bool opaque);
  ~SaverWindow() override;
};

}  // namespace bf::x11
