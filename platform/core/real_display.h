// What a display on a real desktop (X11, Wayland) shares beyond the software
// display: the table of the saver's windows and the calls that only look
// them up, the instance and its icons, the cursor images taken from the
// resources, the saver's own pointer with the cursor drawn at it, the
// screen's metrics, the machine-speed setting and a clock that is the
// system's monotonic one. A backend names its window type (a RealWindow
// with what its protocol needs) and keeps the rest: its screen, how its
// windows show, its input and how the user's motion reaches the pointer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/core/software_display.h"
#include "platform/engine/cursor_overlay.h"
#include "platform/engine/resources.h"
#include "platform/system/machine_speed.h"
#include "platform/wrappers/guarded.h"

namespace bf {

// The largest screen the saver's 16-bit coordinates can cover.
constexpr int32_t kLargestSide = 32767;

// The system's monotonic clock, in nanoseconds.
uint64_t MonotonicNs();

// What every real display keeps of a window of the saver's.
struct RealWindow : public DrawTarget {
  WNDPROC proc = nullptr;
  bool mapped = false;
  bool needsPaint = false;
  int32_t width = 0;
  int32_t height = 0;
};

// The embedded cursor or icon `name` of the instance; none for another
// instance, a name given as text, or an id with no resource.
std::optional<IconImage> InstanceImage(HINSTANCE instance, HINSTANCE hInstance, LPCSTR name,
                                       ResourceKind kind);

// The whole factor a cursor of 32 pixels is drawn at on a desktop whose
// cursors are `size` pixels: the nearest, and never less than 1.
int32_t CursorScaleForSize(int32_t size);
// A desktop's cursor size where nothing sets one, in its logical pixels (as
// cursor themes take an unset XCURSOR_SIZE).
constexpr int32_t kUsualCursorSize = 24;
// The cursor enlarged by a whole factor, nearest neighbour, its hot spot
// with it; nullopt when the memory cannot be had.
std::optional<IconImage> ScaledCursor(const IconImage& cursor, int32_t factor);

// The saver's own pointer. The real pointer never follows it: moving that
// would count as the user's input, and the desktop would never go idle. The
// saver's SetCursorPos moves this one, the user's motion moves it by the
// amount the hand moved, and the current cursor is drawn into each frame
// where it is, hot spot included, with what lay under it put back once the
// frame has gone.
class SaverPointer {
 public:
  // The screen it stays on, and where it starts.
  void Bound(int32_t width, int32_t height, POINT start);
  POINT Position() const { return at_; }
  // Moves it, kept on the screen; whether it moved.
  bool MoveTo(int32_t x, int32_t y);
  bool MoveBy(int32_t dx, int32_t dy) { return MoveTo(at_.x + dx, at_.y + dy); }

  // The whole factor cursors are drawn at (from the desktop's cursor size).
  void SetScale(int32_t factor) { scale_ = factor < 1 ? 1 : factor; }
  int32_t Scale() const { return scale_; }
  // Keeps a cursor's picture, at the scale; false when it cannot be had.
  bool Keep(HCURSOR handle, const IconImage& image);
  // Forgets one; false when it was not kept.
  bool Forget(HCURSOR handle);
  const IconImage* Picture(HCURSOR handle) const;

  // Draws cursor `current` into the frame about to be presented, marking
  // on it the area the cursor left and the one it now covers.
  void DrawInto(DrawTarget& frame, HCURSOR current);
  // Takes the cursor out again once the frame is presented.
  void TakeOut(DrawTarget& frame);

 private:
  POINT at_{0, 0};
  int32_t width_ = 1;
  int32_t height_ = 1;
  int32_t scale_ = 1;
  std::map<HCURSOR, IconImage> pictures_;
  CursorOverlay overlay_;
  Rect shown_;  // where the last presented frame showed the cursor
  HCURSOR shownCursor_ = 0;
};

template <class Window>
class RealDisplay : public SoftwareDisplay {
 public:
  HINSTANCE Instance() const { return instance_; }
  // The frames per second that the platform holds the saver to (0: as fast
  // as it goes), from BUBBLEFISH_FPS.
  uint32_t FramesPerSecond() const { return fps_; }
  // Holds a frame of the saver's usual calls to `ns` nanoseconds instead
  // (0: as fast as it goes): a hack's -delay, the time a frame takes.
  void HoldFramesTo(uint64_t ns) {
    callNs_ = ns == 0 ? 0 : std::max<uint64_t>(1, ns / kCallsAFrame);
  }
  // Counts a call of the saver's: each takes its time on the machine the
  // saver is held to, as on the virtual display (called before every call).
  void CountCall() { frameCalls_++; }

  HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) override {
    auto image = InstanceImage(instance_, hInstance, lpIconName, ResourceKind::kIcon);
    const HICON handle = image ? handles_.Allocate() : 0;
    if (handle != 0) {
      icons_.emplace(handle, std::move(*image));
    }
    return handle;
  }
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) override {
    if (message == WM_PAINT) {
      if (Window* w = FindWindow(hwnd)) {
        w->needsPaint = false;
      }
    }
    return 0;
  }
  HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD, int16_t, int16_t, int16_t,
                    int16_t, HWND, HMENU, HINSTANCE, LPVOID) override {
    const HWND hwnd = AddWindow(lpClassName, std::make_unique<Window>());
    if (hwnd != 0 && !Make(*FindWindow(hwnd), lpWindowName)) {
      ForgetWindow(hwnd);
      return 0;
    }
    return hwnd;
  }
  // Shown, a window is over the whole screen, to be painted.
  BOOL ShowWindow(HWND hwnd, int16_t nCmdShow) override {
    Window* w = FindWindow(hwnd);
    if (w == nullptr) {
      return FALSE;
    }
    const BOOL was = w->mapped ? TRUE : FALSE;
    if (nCmdShow == SW_HIDE) {
      Hide(hwnd, *w);
      w->mapped = false;
      return was;
    }
    if (!Show(hwnd, *w)) {
      return FALSE;
    }
    w->mapped = true;
    w->needsPaint = true;
    return was;
  }
  void UpdateWindow(HWND hwnd) override {
    Window* w = FindWindow(hwnd);
    if (w != nullptr && w->mapped && w->needsPaint) {
      CallWindowProcedure(w->proc, hwnd, WM_PAINT, 0, 0);
      PresentNow();
    }
  }
  BOOL DestroyWindow(HWND hwnd) override {
    Window* w = FindWindow(hwnd);
    if (w == nullptr) {
      return FALSE;
    }
    TakeDown(hwnd, *w);
    ForgetWindow(hwnd);
    return TRUE;
  }
  // What came is read first; with no input to handle, the frame is paced
  // (the saver's own messages, and a window's paint, wait for the frame's
  // end).
  BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) override {
    Poll();
    if (!queue_.HoldsInput()) {
      Pace();
    }
    return NextMessage(queue_, windows_, msg, hwnd, first, last, (flags & PM_REMOVE) != 0) ? TRUE
                                                                                           : FALSE;
  }
  BOOL TranslateMessage(const MSG* msg) override {
    const WPARAM c = msg != nullptr ? CharacterOf(msg->lParam) : 0;
    return PostCharacter(queue_, msg, c) ? TRUE : FALSE;
  }
  int16_t GetSystemMetrics(int16_t index) override {
    if (index == SM_CXSCREEN) {
      return static_cast<int16_t>(std::min(ScreenWidth(), kLargestSide));
    }
    if (index == SM_CYSCREEN) {
      return static_cast<int16_t>(std::min(ScreenHeight(), kLargestSide));
    }
    return 0;
  }
  DWORD timeGetTime() override { return static_cast<DWORD>(MonotonicNs() / 1000000ull); }

  // The cursors are pictures drawn into the frames, at the saver's pointer.
  HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) override {
    auto image = EmbeddedCursor(hInstance, lpCursorName);
    const HCURSOR handle = image ? handles_.Allocate() : 0;
    if (handle != 0 && !pointer_.Keep(handle, *image)) {
      handles_.Release(handle);
      return 0;
    }
    return handle;
  }
  HCURSOR SetCursor(HCURSOR hcur) override {
    const HCURSOR previous = currentCursor_;
    currentCursor_ = hcur;  // drawn with the next frame
    return previous;
  }
  BOOL DestroyCursor(HCURSOR hcur) override {
    if (!pointer_.Forget(hcur)) {
      return FALSE;
    }
    handles_.Release(hcur);
    return TRUE;
  }
  void GetCursorPos(POINT* lpPoint) override {
    if (lpPoint != nullptr) {
      *lpPoint = pointer_.Position();
    }
  }
  // Moves the saver's pointer, never the real one, and tells the window
  // that shows, as a move of the mouse would.
  void SetCursorPos(int16_t x, int16_t y) override {
    if (pointer_.MoveTo(x, y)) {
      PostPointerMove(true);
    }
  }

 protected:
  RealDisplay() = default;

  // The backend's part of the calls above.
  virtual DrawTarget* ScreenTarget() = 0;
  virtual int32_t ScreenWidth() const = 0;
  virtual int32_t ScreenHeight() const = 0;
  // The character a key message's press makes, or 0.
  virtual WPARAM CharacterOf(LPARAM lParam) const = 0;
  // Shows what was drawn now.
  virtual void PresentNow() = 0;
  // Reads what the server or compositor sent, without waiting.
  virtual void Poll() = 0;
  // Holds the frame to the machine speed, waking early for input.
  virtual void Pace() = 0;
  // Gives a new window what the backend needs of it; false when it cannot
  // be had.
  virtual bool Make(Window& w, LPCSTR title) = 0;
  // Shows a window over the screen, its input the window's; false when it
  // cannot be had.
  virtual bool Show(HWND hwnd, Window& w) = 0;
  // Hides a window, and its input with it.
  virtual void Hide(HWND hwnd, Window& w) = 0;
  // Takes a window being destroyed off the screen and out of the input.
  virtual void TakeDown(HWND hwnd, Window& w) = 0;
  // The MK_ flags of the buttons and keys held now.
  virtual WPARAM PointerFlags() const = 0;

  // A WM_MOUSEMOVE at the saver's pointer for the window that shows: the
  // saver's `own`, or the user's.
  void PostPointerMove(bool own) {
    for (const auto& [hwnd, w] : windows_) {
      if (w->mapped) {
        const POINT p = pointer_.Position();
        queue_.PostMouseMove(hwnd, PointerFlags(),
                             MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)), own);
        return;
      }
    }
  }
  // Sends the window's frame with the cursor drawn in (`present` sends
  // it); the frame is left as the saver drew it. The cursor shows in the
  // first window that shows.
  template <class Present>
  void PresentWithCursor(Window& w, Present present) {
    const bool first = w.mapped && FirstShown() == &w;
    if (first) {
      pointer_.DrawInto(w, currentCursor_);
    }
    present();
    if (first) {
      pointer_.TakeOut(w);
    }
  }
  Window* FirstShown() {
    for (const auto& [hwnd, w] : windows_) {
      if (w->mapped) {
        return w.get();
      }
    }
    return nullptr;
  }

  Window* FindWindow(HWND hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // A new window of the class named, with its handle, or 0 when there is
  // no such class or no handle left.
  HWND AddWindow(LPCSTR className, std::unique_ptr<Window> window) {
    const WNDCLASS* wc = classes_.Find(className);
    if (wc == nullptr) {
      return 0;
    }
    const HWND hwnd = handles_.Allocate();
    if (hwnd == 0) {
      return 0;
    }
    window->proc = wc->lpfnWndProc;
    windows_.emplace(hwnd, std::move(window));
    return hwnd;
  }
  // Takes a window out of every table, its handle free again.
  void ForgetWindow(HWND hwnd) {
    if (Window* w = FindWindow(hwnd)) {
      gdi_.DetachTarget(w);
    }
    queue_.RemoveWindow(hwnd);
    windows_.erase(hwnd);
    handles_.Release(hwnd);
  }
  // Whether frames are held at all.
  bool Paced() const { return callNs_ != 0; }
  // The rest of a frame's time, once no input waits: the time its calls
  // take on the machine the saver is held to, from the frame's start.
  // Returns as soon as input is queued (handled now, the frame's budget
  // still runs) or the time is up (the next frame starts then), whatever the
  // saver's own calls queued. Each turn calls `check` first (a signal or a
  // lost server ends the process there), then `wait(now, due)`, which reads
  // what comes, waiting for it until `due` at the most.
  template <class Check, class Wait>
  void HoldFrame(Check check, Wait wait) {
    const uint64_t due = FrameDue();
    for (;;) {
      check();
      const uint64_t now = MonotonicNs();
      if (queue_.HoldsInput()) {
        return;
      }
      if (now >= due) {
        FrameHeld(now);
        return;
      }
      wait(now, due);
    }
  }
  // When the frame's time is up.
  uint64_t FrameDue() const { return frameStartNs_ + frameCalls_ * callNs_; }
  // The frame's time was up at `now`: the next one starts when it was due,
  // so that waits that end late (a timer's granularity, a display's frame)
  // add up to nothing, or now if this one ran over by more than a frame's
  // time (lost time is not made up).
  void FrameHeld(uint64_t now) {
    const uint64_t due = FrameDue();
    StartFrame(now >= due && now - due < kCallsAFrame * callNs_ ? due : now);
  }
  // A frame starts at `ns`: its calls are counted from there.
  void StartFrame(uint64_t ns) {
    frameStartNs_ = ns;
    frameCalls_ = 0;
  }
  // Lets every window still open go as the display closes: out of the
  // engine's hands and out of the table, each window's destructor freeing
  // what the backend made for it. A backend's destructor calls it while its
  // connection is still open.
  void CloseWindows() {
    for (auto& [hwnd, w] : windows_) {
      gdi_.DetachTarget(w.get());
    }
    windows_.clear();
  }
  // The instance's handle and the machine speed, taken when the display opens.
  void StartInstance();
  // The cursor `name` of the instance as an image, as LoadIcon takes icons.
  std::optional<IconImage> EmbeddedCursor(HINSTANCE hInstance, LPCSTR name) const {
    return InstanceImage(instance_, hInstance, name, ResourceKind::kCursor);
  }

  std::map<HWND, std::unique_ptr<Window>> windows_;
  std::map<HICON, IconImage> icons_;
  SaverPointer pointer_;
  HCURSOR currentCursor_ = 0;
  HINSTANCE instance_ = 0;
  uint32_t fps_ = kDefaultFps;
  uint64_t callNs_ = NanosecondsACall(kDefaultFps);  // what a call takes (0: not held)
  uint64_t frameStartNs_ = 0;
  uint64_t frameCalls_ = 0;  // the calls since the frame started

 private:
  DrawTarget* TargetOf(HWND hwnd) override { return hwnd == 0 ? ScreenTarget() : FindWindow(hwnd); }
  WNDPROC ProcedureOf(HWND hwnd) override {
    const Window* w = FindWindow(hwnd);
    return w != nullptr ? w->proc : nullptr;
  }
  DrawTarget* StartPaint(HWND hwnd, int32_t* width, int32_t* height) override {
    Window* w = FindWindow(hwnd);
    if (w == nullptr) {
      return nullptr;
    }
    w->needsPaint = false;
    *width = w->width;
    *height = w->height;
    return w;
  }
};

// The display a program is given: a signal, or a server or compositor gone
// or refusing, ends the process at the next call (the display's
// CheckSignal).
template <class Display>
class CheckedDisplay final : public Guarded<Display> {
 protected:
  bool Admit(Call) override {
    this->CheckSignal();
    this->CountCall();
    return true;
  }
};

// The machine speed from BUBBLEFISH_FPS.
uint32_t RealDisplayFps();

template <class Window>
void RealDisplay<Window>::StartInstance() {
  instance_ = handles_.Allocate();
  fps_ = RealDisplayFps();
  callNs_ = fps_ == 0 ? 0 : NanosecondsACall(fps_);
  StartFrame(MonotonicNs());
}

}  // namespace bf
