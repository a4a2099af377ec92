// platform/virtual: the backend of bubblefish-virtual, its built-in desktop,
// input scripts and screen damage. Like every backend it builds on the role
// folders (core, engine, wrappers, record, system) and on no other backend.
//
// The virtual display: a complete, deterministic, in-process platform. A
// screen of any size holding a desktop picture, window classes and windows,
// the task's message queue, the cursor, message boxes answered at once, and a
// virtual millisecond clock that never reads the wall clock: every platform
// call advances it by a fixed cost, so the same inputs give the same calls
// and the same pixels. Input is scripted at virtual times, any call that can
// fail can be made to fail at its n-th call, and live objects are counted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/software_display.h"
#include "platform/engine/builtin_desktop.h"
#include "platform/engine/gdi.h"
#include "platform/engine/resources.h"
#include "platform/wrappers/fault_plan.h"

namespace bf {

struct VirtualOptions {
  int32_t width = 640;
  int32_t height = 480;
  // The speed of the virtual machine: every platform call costs
  // 1 / (40 × framesPerSecond) seconds, and a frame of the saver makes about
  // 40 calls. Must be at least 1.
  uint32_t framesPerSecond = 20;
  // What timeGetTime reads before the first call.
  DWORD clockStartMs = 0;
  // Where LoadCursor and LoadIcon look.
  ResourceTable resources = kEmbeddedResources;
};

struct MessageBoxRecord {
  HWND owner = 0;
  std::string text;
  std::string caption;
  UINT style = 0;
};

// Objects the application holds. Stock objects and the platform's own arrow
// cursor are not counted.
struct LiveCounts {
  GdiCounts gdi;
  int windows = 0;
  int cursors = 0;
  int icons = 0;
  int paints = 0;  // BeginPaint without EndPaint
};

// Scripted input and actions, delivered when the task looks at its queue
// (PeekMessage) at or after their time, in time order, then in the order
// they were scheduled.
struct InputEvent {
  enum class Kind {
    kMouseMove,   // x, y, flags: MK_ flags of the buttons and keys held
    kKeyDown,     // key: virtual key; a system key's message for Alt, F10 or with Alt held
    kKeyUp,       // key
    kSysKeyDown,  // key, as with Alt held (Alt and F10 as themselves)
    kSysKeyUp,    // key
    kButtonDown,  // flags: the one button pressed (MK_LBUTTON, MK_RBUTTON, MK_MBUTTON)
    kButtonUp,    // flags: the button released
    kAction,      // action: called with the display as it stands
  };
  uint64_t atMs = 0;
  Kind kind = Kind::kAction;
  int16_t x = 0;
  int16_t y = 0;
  WPARAM flags = 0;
  WPARAM key = 0;
  std::function<void()> action;
};

class VirtualDisplay : public SoftwareDisplay {
 public:
  // Fails (nullptr, with the reason in *error) when the size is out of range
  // or the screen's pixels cannot be had.
  static std::unique_ptr<VirtualDisplay> Create(const VirtualOptions& options, std::string* error);
  // What a display of width × height holds with the saver running on it:
  // the desktop, the screen, and the saver's backdrop of the same size.
  static uint64_t BytesNeeded(int32_t width, int32_t height);
  ~VirtualDisplay() override;

  HINSTANCE Instance() const { return instance_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // The desktop picture; the screen shows it where no window is.
  Bitmap& Desktop() { return *desktop_; }
  // Shows the desktop anew on the whole screen.
  void RefreshScreen();
  const Bitmap& Screen() const { return *screen_; }
  // The screen with the current cursor drawn at its hot spot; CaptureInto
  // fills a bitmap of the screen's size.
  std::unique_ptr<Bitmap> Capture() const;
  void CaptureInto(Bitmap& shot) const;
  // The screen with the cursor within `area` (inside the screen), into `out`
  // of the area's size.
  void CaptureArea(const Rect& area, const Canvas& out) const;
  // Where what Capture shows may have changed since the last call: the
  // rectangles drawn on, uncovered or refreshed on the screen, and where the
  // cursor was and is when it moved or changed. The first call gives the
  // whole screen. Many small rectangles are merged into fewer larger ones.
  std::vector<Rect> TakeDamage();

  // Input and actions at virtual times.
  void Schedule(InputEvent event);
  void ScheduleMouseMove(uint64_t atMs, int16_t x, int16_t y, WPARAM flags);
  // A character key pressed and released.
  void ScheduleKey(uint64_t atMs, WPARAM key);
  void ScheduleAction(uint64_t atMs, std::function<void()> action);

  // Fault injection: the n-th call (from 1) of operation fails.
  static const std::vector<std::string_view>& FailableOperations();
  bool FailCall(std::string_view operation, int n);

  // Observation.
  LiveCounts Counts() const;
  const std::vector<MessageBoxRecord>& MessageBoxes() const { return messageBoxes_; }
  void OnMessageBox(std::function<void(const MessageBoxRecord&)> callback) {
    onMessageBox_ = std::move(callback);
  }
  // Called at every PeekMessage, after due input was delivered and before the
  // queue is read: for the saver, once per frame, with the frame complete.
  void OnPeek(std::function<void()> callback) { onPeek_ = std::move(callback); }
  POINT CursorPosition() const { return cursor_; }
  HCURSOR CurrentCursor() const { return currentCursor_; }
  HCURSOR ArrowCursor() const { return arrow_; }
  const IconImage* CursorImage(HCURSOR hcur) const;
  uint64_t NowMicros() const { return nowNs_ / 1000; }
  uint64_t Calls() const { return calls_; }
  bool IsWindowVisible(HWND hwnd) const;
  Gdi& GdiEngine() { return gdi_; }
  size_t QueueLength() const { return queue_.Size(); }

  // Platform: the calls of its own; the rest are the software display's.
  HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) override;
  HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int16_t x, int16_t y,
                    int16_t nWidth, int16_t nHeight, HWND hWndParent, HMENU hMenu,
                    HINSTANCE hInstance, LPVOID lpParam) override;
  BOOL ShowWindow(HWND hwnd, int16_t nCmdShow) override;
  void UpdateWindow(HWND hwnd) override;
  BOOL DestroyWindow(HWND hwnd) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PeekMessage(MSG* lpMsg, HWND hwnd, UINT uFilterFirst, UINT uFilterLast,
                   UINT fuRemove) override;
  BOOL TranslateMessage(const MSG* lpMsg) override;
  HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) override;
  HCURSOR SetCursor(HCURSOR hcur) override;
  BOOL DestroyCursor(HCURSOR hcur) override;
  void GetCursorPos(POINT* lpPoint) override;
  void SetCursorPos(int16_t x, int16_t y) override;
  int16_t MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) override;
  int16_t GetSystemMetrics(int16_t nIndex) override;
  DWORD timeGetTime() override;

 protected:
  VirtualDisplay() = default;
  // Every call costs the same virtual time.
  void Charge();
  FaultPlan faults_;

 private:
  struct Window;
  class ScreenTarget;

  DrawTarget* TargetOf(HWND hwnd) override;
  WNDPROC ProcedureOf(HWND hwnd) override;
  DrawTarget* StartPaint(HWND hwnd, int32_t* width, int32_t* height) override;
  void DeliverDue();
  void Deliver(const InputEvent& event);
  Window* FindWindow(HWND hwnd);
  const Window* FindWindow(HWND hwnd) const;
  HWND FocusWindow() const;
  void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void PostMouseMove();
  void Uncover(const Rect& area);
  HANDLE LoadImageResource(HINSTANCE hInstance, LPCSTR name, ResourceKind kind);
  void Damage(const Rect& r);
  Rect CursorRect() const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  uint64_t costNs_ = 1000000;
  uint64_t nowNs_ = 0;
  DWORD clockStartMs_ = 0;
  uint64_t calls_ = 0;
  ResourceTable resources_;

  std::unique_ptr<Bitmap> desktop_;
  std::unique_ptr<Bitmap> screen_;
  std::unique_ptr<ScreenTarget> screenTarget_;
  HINSTANCE instance_ = 0;

  std::map<HWND, std::unique_ptr<Window>> windows_;

  std::map<HANDLE, IconImage> cursors_;
  std::map<HANDLE, IconImage> icons_;
  HCURSOR arrow_ = 0;
  HCURSOR currentCursor_ = 0;
  POINT cursor_{0, 0};
  WPARAM buttons_ = 0;    // MK_ flags held, from the input script
  bool altHeld_ = false;  // Alt held by the input script

  std::vector<Rect> damage_;     // since the last TakeDamage
  bool trackingDamage_ = false;  // from the first TakeDamage on
  Rect cursorTaken_;             // the cursor's rectangle at the last TakeDamage
  HCURSOR cursorTakenImage_ = 0;

  std::vector<InputEvent> events_;  // sorted by time, then by scheduling order
  size_t nextEvent_ = 0;
  bool delivering_ = false;

  std::vector<MessageBoxRecord> messageBoxes_;
  std::function<void(const MessageBoxRecord&)> onMessageBox_;
  std::function<void()> onPeek_;
};

// The platform's own arrow cursor.
IconImage ArrowCursorImage();

}  // namespace bf
