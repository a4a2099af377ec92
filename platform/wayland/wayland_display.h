// platform/wayland: the backend on a wlroots compositor. It builds on the
// role folders (core, engine, keys, wrappers, system) and on no other
// backend.
//
// The Wayland platform: the saver on a wlroots compositor. The screen is the
// layout of every output (wayland_layout.h), read through a screen copy of
// each when the saver reads it; the saver's window is a layer-shell surface
// on the overlay layer of each output, taking the keyboard; drawing goes
// into one client-side framebuffer with the shared raster engine, and each
// output's surface presents its part of it in shared-memory buffers at most
// once per frame of the compositor, the fish drawn in at the saver's own
// pointer. The real pointer is hidden and never moved, so the compositor's
// idle timers run on while the fish swims.
//
// The process ends on its own on a signal whose default ends it (SIGINT,
// SIGTERM, SIGHUP, ...: it dies of that signal after the desktop is given
// back) and on a lost connection (kExitCannotStart, with one line on
// stderr).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/real_display.h"
#include "wayland_layout.h"

namespace bf {

namespace wayland {
struct Connection;
struct SaverWindow;
struct Output;
class OutputSurface;
class CopyInFlight;
class ScreenSource;
class Input;
}  // namespace wayland

class WaylandDisplay : public RealDisplay<wayland::SaverWindow> {
 public:
  // nullptr with the reason, naming what is missing, when no compositor with
  // the protocols the saver needs can be had.
  static std::unique_ptr<WaylandDisplay> Open(std::string* error);
  ~WaylandDisplay() override;

  // The call of its own; the rest are the real and software display's.
  int16_t MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) override;

 protected:
  WaylandDisplay();
  // Ends the process if a signal came or the connection is lost.
  void CheckSignal();

 private:
  DrawTarget* ScreenTarget() override;
  int32_t ScreenWidth() const override;
  int32_t ScreenHeight() const override;
  WPARAM CharacterOf(LPARAM lParam) const override;
  void PresentNow() override { Present(); }
  void Poll() override { Pump(0); }
  void Pace() override;
  bool Make(wayland::SaverWindow& w, LPCSTR title) override;
  bool Show(HWND hwnd, wayland::SaverWindow& w) override;
  void Hide(HWND hwnd, wayland::SaverWindow& w) override;
  void TakeDown(HWND hwnd, wayland::SaverWindow& w) override;
  WPARAM PointerFlags() const override;
  // The desktop's cursor size in the saver's pixels.
  int32_t DesktopCursorSize() const;
  [[noreturn]] void RestoreAndExit(int status);
  // Reads and handles what the compositor sent, waiting up to waitMs for it.
  void Pump(int waitMs);
  void Present();
  // Makes the surfaces of the windows not shown, showing nothing yet.
  void PrepareWindows();
  void CoverNewOutputs();
  void FollowOutputs();
  // Posts what a system key let go would, once: the saver ends as on input.
  void EndAsOnInput();

  std::unique_ptr<wayland::Connection> w_;
  std::unique_ptr<wayland::ScreenSource> screen_;
  std::unique_ptr<wayland::Input> input_;
  // Outputs that came during the run, each with its tinted picture.
  struct Cover {
    std::unique_ptr<Bitmap> picture;
    wayland::OutputPlace place;
    std::unique_ptr<wayland::OutputSurface> surface;
  };
  std::map<wayland::Output*, Cover> covers_;
  // Outputs that came and are not yet covered, with their last copy.
  struct NewOutput {
    uint64_t seenNs = 0;
    uint64_t copiedNs = 0;
    std::unique_ptr<Bitmap> last;
    std::unique_ptr<wayland::CopyInFlight> copying;  // a desktop service's copy, under way
  };
  std::map<wayland::Output*, NewOutput> coming_;
  bool ending_ = false;
};

}  // namespace bf
