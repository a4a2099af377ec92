// platform/x11: the backend on an X display, standalone and as an
// xscreensaver hack. It builds on the role folders (core, engine, keys,
// wrappers, system) and on no other backend.
//
// The X11 platform: the saver on a real X display. The screen is the root
// window (all monitors), read in bands; the saver's window is an
// override-redirect window over the whole screen that takes the keyboard and
// the pointer (x11_input.h); drawing goes into a client-side framebuffer with
// the shared raster engine, the fish drawn in at the saver's own pointer, and
// is pushed to the server at a steady rate. The real pointer is hidden and
// left alone, so the server's idle time, its screen saver and its DPMS
// timers run on while the fish swims.
//
// In hack mode (x11_hack.h) the screen is a window given to it instead, and
// the saver's window a child of it that takes no input.
//
// The process ends on its own in three cases: a signal whose default ends
// it (SIGINT, SIGTERM, SIGHUP, ...: it dies of that signal after the
// desktop is restored, or after 2 s of trying when the server does not
// answer), a lost connection or an X error nobody expected
// (kExitCannotStart, with one line on stderr). In hack mode also when the
// window is destroyed (0).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/core/real_display.h"

namespace bf {

namespace x11 {
struct Connection;
struct SaverWindow;
class RootSource;
class Input;
class Hack;
class OnTop;
class ScreenChange;
}  // namespace x11

// How the display is used.
struct X11Mode {
  // As an xscreensaver hack, inside `window` (0: the root window).
  bool hack = false;
  uint32_t window = 0;
  bool verbose = false;  // a hack says why it ended
};

class X11Display : public RealDisplay<x11::SaverWindow> {
 public:
  // nullptr with the reason, and the status to end with, when the display
  // cannot be opened (kExitCannotStart) or a hack's window is not there
  // (kExitBadUsage).
  static std::unique_ptr<X11Display> Open(const X11Mode& mode, std::string* error, int* status);
  ~X11Display() override;

  // The call of its own; the rest are the real and software display's.
  int16_t MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) override;

 protected:
  X11Display();
  // Ends the process if a signal came or the server refused a request.
  void CheckSignal();

 private:
  DrawTarget* ScreenTarget() override;
  int32_t ScreenWidth() const override;
  int32_t ScreenHeight() const override;
  WPARAM CharacterOf(LPARAM lParam) const override;
  void PresentNow() override { Present(true); }
  void Poll() override;
  void Pace() override;
  bool Make(x11::SaverWindow& w, LPCSTR title) override;
  bool Show(HWND hwnd, x11::SaverWindow& w) override;
  void Hide(HWND hwnd, x11::SaverWindow& w) override;
  void TakeDown(HWND hwnd, x11::SaverWindow& w) override;
  WPARAM PointerFlags() const override;
  // The desktop's cursor size in pixels (0: not set).
  int32_t DesktopCursorSize() const;
  // Puts the real pointer where the saver's is, once, as the saver's window
  // goes.
  void GiveBackPointer();
  bool SignalOrError() const;
  [[noreturn]] void RestoreAndExit(int status);
  // A hack's window was destroyed: the run ends, status 0.
  [[noreturn]] void WindowDestroyed();
  // The screen changed size: covered, and the run ends as on the user's
  // input.
  void EndOnScreenChange();
  void Pump();
  void HandleEvent(void* event);
  void Present(bool force);

  std::unique_ptr<x11::Connection> x_;
  std::unique_ptr<x11::RootSource> root_;
  std::unique_ptr<x11::Input> input_;
  std::unique_ptr<x11::Hack> hack_;    // in hack mode
  std::unique_ptr<x11::OnTop> onTop_;  // standalone: the window stays on top
  std::unique_ptr<x11::ScreenChange> screenChange_;
  uint64_t lastPresentNs_ = 0;
  bool pointerGiven_ = false;
};

}  // namespace bf
