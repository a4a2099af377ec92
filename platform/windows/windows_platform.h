// platform/windows: the backend on the real Windows API, cross-built with
// mingw-w64. It uses the interface and the machine-speed setting only: the
// real GDI draws, not our engine.
//
// The Windows platform: the saver on the real Windows API. Every call goes to
// the real operation of the same name; our 16-bit handles stand for the real
// ones through a table per kind, and the window procedures get their
// arguments narrowed to our types and give back a widened result.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "frame_pacer.h"
#include "handle_table.h"
#include "platform/interface/platform.h"
#include "real_api.h"
#include "system_keys.h"
#include "virtual_screen.h"

namespace bf {

class WindowsPlatform : public Platform {
 public:
  // One per process: the real window procedure reaches this one. The
  // pointer and cursor are the saver's own: SetCursorPos moves the pointer
  // and never the real one (a move of the real one is input to the system,
  // which would then never go idle), GetCursorPos reads it, and the current
  // cursor is drawn into the saver's window at it while each frame is held,
  // with what lay under it put back before the saver draws again. On the
  // screen a move of the saver's pointer comes to its window as
  // WM_MOUSEMOVE, the real cursor is hidden over it, the hand's own moves
  // move the saver's pointer by as much, and when the window goes the real
  // pointer is put once where the saver's is.
  //
  // With a `preview` window (the Screen Saver settings dialog's little
  // monitor), that window's client area is the screen: the saver's window
  // is a disabled child covering it, the screen's picture is the desktop
  // scaled down to it, the real cursor is never changed nor the real
  // pointer read, no message box shows (each is taken as answered with OK),
  // and the process ends with status 0 once that window is gone.
  explicit WindowsPlatform(uint32_t tableCapacity = 4096, real::Handle preview = 0);
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  HINSTANCE Instance() const { return instance_; }
  // The saver's screen on the real one, as it was when the platform was made.
  const VirtualScreen& Screen() const { return screen_; }
  // The machine speed the saver is held to, from BUBBLEFISH_FPS (0: unpaced).
  uint32_t FramesPerSecond() const { return pacer_.Fps(); }
  // Counts a call of the saver's: a frame is held to its calls' time on the
  // machine the saver is held to (called before every call).
  void CountCall() { pacer_.Count(); }

#define BF_OPERATION(result, name, failure, faults, parameters, arguments) \
  result name parameters override;
#include "platform/interface/operations.def"

 private:
  // A message on its way through a window procedure: its real arguments, so
  // that DefWindowProc of the same message gets them back whole.
  struct Delivery {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    real::Message original;
  };

  static intptr_t Deliver(real::Handle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  intptr_t DeliverHere(real::Handle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  real::Message Widened(const MSG& msg) const;
  // The context of a real call that made a new one, entered; or, with a full
  // table, undone and 0.
  HDC EnterContext(HWND hwnd, real::Handle hdc, bool release);
  // GetDC and GetWindowDC: `get` is the real call.
  HDC DisplayContext(HWND hwnd, real::Handle (*get)(real::Handle hwnd));
  HGDIOBJ EnterObject(real::Handle object);
  // A message's lParam as the saver sees it.
  LPARAM Narrowed(uint32_t message, intptr_t lParam) const;
  // Coordinates on a context, for the real call: the screen's own contexts
  // count from the virtual screen's corner, every other one as it is.
  int32_t RealX(HDC hdc, int16_t x) const;
  int32_t RealY(HDC hdc, int16_t y) const;

  HandleTable windows_;
  HandleTable contexts_;
  HandleTable objects_;
  HandleTable cursors_;
  HandleTable instances_;
  std::map<ATOM, WNDPROC> procedures_;
  std::vector<Delivery> deliveries_;
  // The last message PeekMessage gave out, in both forms: dispatched whole.
  MSG lastGiven_ = {};
  real::Message lastPeeked_ = {};
  bool havePeeked_ = false;
  HINSTANCE instance_ = 0;
  VirtualScreen screen_;
  FramePacer pacer_;
  // The contexts of the whole screen (GetDC(0), GetWindowDC(0)), and the
  // windows without a parent, whose places are on the screen.
  std::set<HDC> screenContexts_;
  std::set<HWND> topLevel_;
  // The keys down on the saver's window that went down as system keys.
  SystemKeys systemKeys_;
  // Holds the frame to the machine speed, with the cursor drawn into the
  // saver's window meanwhile.
  void HoldFrame();
  // The move of the saver's pointer not yet given out, into `msg` (as
  // PeekMessage gives it); false when there is none or the filter leaves it.
  bool GivePointerMove(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags);
  // A real WM_MOUSEMOVE to the saver's window: the saver's pointer moves by
  // as much as the real one did, and the message carries where it is now.
  void FollowHand(real::Message* m);
  // Puts the real pointer where the saver's is, once, if the saver moved
  // its own.
  void LeaveRealPointerAtFish();

  // The preview's window (0: none) and its scaled copies of the desktop.
  real::Handle preview_ = 0;
  std::set<HDC> scaledContexts_;
  // The saver's pointer and cursor.
  POINT pointer_ = {0, 0};
  HCURSOR cursor_ = 0;
  // On the screen: the move of the saver's pointer to come as WM_MOUSEMOVE
  // (only the latest: moves are coalesced, as the system's are), where the
  // real pointer was last seen, in the saver's coordinates, and whether the
  // saver moved its pointer.
  bool moveWaiting_ = false;
  MSG move_ = {};
  int32_t handX_ = 0;
  int32_t handY_ = 0;
  bool steered_ = false;
};

}  // namespace bf
