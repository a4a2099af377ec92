// The web display: the saver in a browser page, on a canvas at the device's
// pixels. The screen is a bitmap of our own (the visitor's snapshot, a
// picture, or the built-in desktop); each frame's damage, with the fish drawn
// over it at the saver's pointer, is copied into the canvas, and the browser
// gets its turn at PeekMessage: on the display's next frame when the page is
// interactive, now and then when it is deterministic. Input comes from the
// page's keyboard and pointer events, mapped as on the other real displays:
// the pointer's position, or while the page holds the pointer locked, the
// hand's motion, which moves the saver's pointer by as much. The page's
// screen changing size ends the run as the X11 display's does. Message
// boxes are the page's dialog.
//
// A deterministic display is the virtual display's twin: every call costs
// the same virtual time, the key `x` is typed at a set virtual time, and the
// canvas keeps the frame that stood just before it, so it shows what the
// virtual display's screenshot shows. A saver that has not stopped a minute
// of virtual time after the key ends the run as the virtual one does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/real_display.h"

namespace bf {

class WebDisplay;

struct WebWindow : public RealWindow {
  WebDisplay* display = nullptr;
  Canvas Pixels() override;
  Rect Clip() override;
  void Damaged(const Rect& r) override;
  View Describe() override;
};

struct WebOptions {
  int32_t width = 640;
  int32_t height = 480;
  // The virtual clock and the typed key instead of real time and input.
  bool deterministic = false;
  // Deterministic: the virtual machine's frames per second (at least 1).
  // Interactive: the frames per second the saver is held to, 0 for one
  // frame per frame of the display.
  uint32_t fps = 20;
  // Deterministic: when the key is typed, in virtual milliseconds.
  uint64_t keyAtMs = 12000;
  // Interactive: the page's device pixels a CSS pixel. The fish is drawn at
  // a desktop's cursor size, 24 CSS pixels, as on X11 and Wayland: 2x where
  // the page has 2 device pixels a CSS one. Deterministic runs draw it at
  // 1x, as the virtual display does.
  double pixelRatio = 1;
  // The picture under the saver, 0x00RRGGBB, width × height of them; empty
  // for the built-in desktop.
  std::vector<uint32_t> desktop;
};

class WebDisplay : public RealDisplay<WebWindow> {
 public:
  // nullptr, with the reason in *error, when the size is out of range or the
  // pixels cannot be had.
  static std::unique_ptr<WebDisplay> Create(WebOptions options, std::string* error);
  ~WebDisplay() override;

  void SetCursorPos(int16_t x, int16_t y) override;
  int16_t MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) override;
  BOOL TranslateMessage(const MSG* lpMsg) override;
  DWORD timeGetTime() override;

  // Shows what was drawn: the damage since the last time, and the fish.
  void Present();
  void Damage(const Rect& r);
  Canvas ScreenPixels() { return screen_->View(); }
  Rect ScreenRect() const { return Rect{0, 0, width_, height_}; }

 protected:
  WebDisplay() = default;
  // A deterministic display's call costs its virtual time.
  void Charge();

 private:
  class Screen;

  DrawTarget* ScreenTarget() override;
  int32_t ScreenWidth() const override { return width_; }
  int32_t ScreenHeight() const override { return height_; }
  WPARAM CharacterOf(LPARAM lParam) const override;
  void PresentNow() override { Present(); }
  void Poll() override;
  void Pace() override;
  bool Make(WebWindow& w, LPCSTR title) override;
  bool Show(HWND hwnd, WebWindow& w) override;
  void Hide(HWND hwnd, WebWindow& w) override;
  void TakeDown(HWND hwnd, WebWindow& w) override;
  WPARAM PointerFlags() const override { return buttons_; }

  HWND FocusWindow() const;
  void Uncover();
  void TypeScriptedKey(HWND focus);
  void Key(HWND focus, uint32_t keysym, unsigned code, bool press, bool control, bool alt);
  void Pointer(HWND focus, int kind, int32_t x, int32_t y, WPARAM flags, int button);
  // The move of the saver's pointer: the saver's `own`, or the user's.
  void PostMouseMove(HWND focus, bool own);

  int32_t width_ = 0;
  int32_t height_ = 0;
  bool deterministic_ = false;
  std::unique_ptr<Bitmap> desktop_;
  std::unique_ptr<Bitmap> screen_;
  std::unique_ptr<Screen> screenTarget_;
  // The screen as the canvas takes it, RGBA, where each frame's damage is
  // converted on its way there.
  std::unique_ptr<uint32_t[]> canvasFrame_;

  std::vector<Rect> damage_;
  bool frozen_ = false;

  bool screenChanged_ = false;
  WPARAM buttons_ = 0;
  std::array<uint8_t, 256> characterOfCode_{};

  // The deterministic clock.
  uint64_t costNs_ = 1000000;
  uint64_t nowNs_ = 0;
  uint64_t keyAtNs_ = 0;
  bool keyTyped_ = false;
  double lastYieldMs_ = 0;
  uint32_t framesToClock_ = 0;  // frames before the clock is read again
};

}  // namespace bf
