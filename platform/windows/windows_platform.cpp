#include "windows_platform.h"

#include <algorithm>
#include <cstdlib>

namespace bf {
namespace {

WindowsPlatform* g_current = nullptr;

constexpr int16_t kXVirtualScreen = 76;  // SM_XVIRTUALSCREEN .. SM_CYVIRTUALSCREEN
constexpr int16_t kYVirtualScreen = 77;
constexpr int16_t kCxVirtualScreen = 78;
constexpr int16_t kCyVirtualScreen = 79;

int32_t Place(int16_t v) {
  return v == CW_USEDEFAULT ? real::kDefaultPlace : v;
}

// The whole virtual screen; a system without one has only the primary screen.
VirtualScreen RealScreen() {
  const int32_t width = real::SystemMetric(kCxVirtualScreen);
  const int32_t height = real::SystemMetric(kCyVirtualScreen);
  if (width <= 0 || height <= 0) {
    return {0, 0, real::SystemMetric(SM_CXSCREEN), real::SystemMetric(SM_CYSCREEN)};
  }
  return {real::SystemMetric(kXVirtualScreen), real::SystemMetric(kYVirtualScreen), width, height};
}

// The client area of the preview's window.
VirtualScreen PreviewScreen(real::Handle window) {
  int32_t width = 0, height = 0;
  real::ClientSize(window, &width, &height);
  return {0, 0, width, height};
}

constexpr DWORD kPopup = 0x80000000;     // WS_POPUP
constexpr DWORD kChild = 0x40000000;     // WS_CHILD
constexpr DWORD kDisabled = 0x08000000;  // WS_DISABLED

constexpr uint32_t kSetCursor = 0x0020;   // WM_SETCURSOR
constexpr uint32_t kSysCommand = 0x0112;  // WM_SYSCOMMAND
constexpr uint32_t kScClose = 0xF060;     // SC_CLOSE, in the top 12 bits of wParam
constexpr uint32_t kMouseMove = 0x0200;   // WM_MOUSEMOVE
constexpr UINT kRemove = 0x0001;          // PM_REMOVE

LPARAM PointParam(POINT p) {
  return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(p.x)) |
                             static_cast<uint32_t>(static_cast<uint16_t>(p.y)) << 16);
}

}  // namespace

WindowsPlatform::WindowsPlatform(uint32_t tableCapacity, real::Handle preview)
    : windows_(tableCapacity),
      contexts_(tableCapacity),
      objects_(tableCapacity),
      cursors_(tableCapacity),
      instances_(tableCapacity),
      screen_(preview != 0 ? PreviewScreen(preview) : RealScreen()),
      pacer_(FramePacer::FramesPerSecond(std::getenv("BUBBLEFISH_FPS"))),
      preview_(preview) {
  g_current = this;
  pointer_ = {static_cast<int16_t>(screen_.Width() / 2),
              static_cast<int16_t>(screen_.Height() / 2)};
  if (preview_ == 0) {
    int32_t x = 0, y = 0;
    real::CursorPosition(&x, &y);
    handX_ = screen_.SaverX(x);
    handY_ = screen_.SaverY(y);
  }
  real::SetProcedure(&WindowsPlatform::Deliver);
  instance_ = instances_.Enter(real::ModuleInstance());
}

WindowsPlatform::~WindowsPlatform() {
  LeaveRealPointerAtFish();
  real::SetProcedure(nullptr);
  g_current = nullptr;
}

intptr_t WindowsPlatform::Deliver(real::Handle hwnd, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  if (g_current == nullptr) {
    return real::DefaultProcedure(hwnd, message, wParam, lParam);
  }
  return g_current->DeliverHere(hwnd, message, wParam, lParam);
}

intptr_t WindowsPlatform::DeliverHere(real::Handle hwnd, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
  // A window gets its handle with its first message, before CreateWindow
  // returns; it keeps it until its last.
  const HWND ours = windows_.Enter(hwnd);
  const auto proc = procedures_.find(real::ClassAtomOf(hwnd));
  intptr_t result;
  if (ours == 0 || proc == procedures_.end() || message > 0xFFFF) {
    result = real::DefaultProcedure(hwnd, message, wParam, lParam);
  } else {
    // The saver's window sees a key that went down as a system key come up
    // as one; the default procedure still gets the real message.
    const uint32_t seen = topLevel_.count(ours) != 0 ? systemKeys_.Seen(message, wParam) : message;
    const Delivery delivery = {ours,
                               static_cast<UINT>(seen),
                               static_cast<WPARAM>(wParam),
                               Narrowed(message, lParam),
                               {hwnd, message, wParam, lParam}};
    deliveries_.push_back(delivery);
    const LRESULT narrow = CallWindowProcedure(proc->second, delivery.hwnd, delivery.message,
                                               delivery.wParam, delivery.lParam);
    deliveries_.pop_back();
    result = narrow;
  }
  constexpr uint32_t kLastMessage = 0x0082;  // WM_NCDESTROY
  if (message == kLastMessage) {
    if (topLevel_.count(ours) != 0) {
      LeaveRealPointerAtFish();
    }
    windows_.Remove(ours);
    topLevel_.erase(ours);
  }
  return result;
}

LPARAM WindowsPlatform::Narrowed(uint32_t message, intptr_t lParam) const {
  const uint32_t bits =
      CarriesScreenPoint(message) ? screen_.SaverPointParam(lParam) : static_cast<uint32_t>(lParam);
  return static_cast<LPARAM>(bits);
}

int32_t WindowsPlatform::RealX(HDC hdc, int16_t x) const {
  return screenContexts_.count(hdc) != 0 ? screen_.RealX(x) : x;
}

int32_t WindowsPlatform::RealY(HDC hdc, int16_t y) const {
  return screenContexts_.count(hdc) != 0 ? screen_.RealY(y) : y;
}

real::Message WindowsPlatform::Widened(const MSG& msg) const {
  if (havePeeked_ && msg.hwnd == lastGiven_.hwnd && msg.message == lastGiven_.message &&
      msg.wParam == lastGiven_.wParam && msg.lParam == lastGiven_.lParam) {
    return lastPeeked_;
  }
  return {windows_.Get(msg.hwnd), msg.message, msg.wParam, msg.lParam};
}

HDC WindowsPlatform::EnterContext(HWND hwnd, real::Handle hdc, bool release) {
  const HDC ours = contexts_.Enter(hdc);
  if (ours == 0 && hdc != 0) {
    if (release) {
      real::ReleaseContext(windows_.Get(hwnd), hdc);
    } else {
      real::DeleteContext(hdc);
    }
  }
  return ours;
}

HGDIOBJ WindowsPlatform::EnterObject(real::Handle object) {
  const HGDIOBJ ours = objects_.Enter(object);
  if (ours == 0 && object != 0) {
    real::DeleteGdiObject(object);
  }
  return ours;
}

ATOM WindowsPlatform::RegisterClass(const WNDCLASS* wc) {
  // A background may be a system colour's number plus one instead of a brush.
  const real::Handle brush = objects_.Get(wc->hbrBackground);
  const ATOM atom = real::RegisterWindowClass(
      wc->lpszClassName, wc->style, wc->cbClsExtra, wc->cbWndExtra, instances_.Get(wc->hInstance),
      cursors_.Get(wc->hIcon), cursors_.Get(wc->hCursor), brush != 0 ? brush : wc->hbrBackground,
      wc->lpszMenuName);
  if (atom != 0) {
    procedures_[atom] = wc->lpfnWndProc;
  }
  return atom;
}

HICON WindowsPlatform::LoadIcon(HINSTANCE hinst, LPCSTR name) {
  return cursors_.Enter(real::LoadIconResource(instances_.Get(hinst), name));
}

HWND WindowsPlatform::CreateWindow(LPCSTR cls, LPCSTR title, DWORD style, int16_t x, int16_t y,
                                   int16_t cx, int16_t cy, HWND parent, HMENU menu, HINSTANCE hinst,
                                   LPVOID param) {
  // A window without a parent is placed on the screen; a child, in its
  // parent.
  const bool onScreen = parent == 0;
  int32_t realX = onScreen && x != CW_USEDEFAULT ? screen_.RealX(x) : Place(x);
  int32_t realY = onScreen && y != CW_USEDEFAULT ? screen_.RealY(y) : Place(y);
  int32_t width = Place(cx), height = Place(cy);
  real::Handle realParent = windows_.Get(parent);
  if (preview_ != 0 && onScreen) {
    // In the preview the screen is the given window: a window on the screen
    // is a child of it that takes no input.
    style = (style & ~kPopup) | kChild | kDisabled;
    realX = x == CW_USEDEFAULT ? 0 : x;
    realY = y == CW_USEDEFAULT ? 0 : y;
    width = cx == CW_USEDEFAULT ? screen_.Width() : cx;
    height = cy == CW_USEDEFAULT ? screen_.Height() : cy;
    realParent = preview_;
  }
  const real::Handle hwnd =
      // A child window's identifier travels in the menu handle, as a number.
      real::CreateWindowOf(cls, title, style, realX, realY, width, height, realParent, menu,
                           instances_.Get(hinst), param);
  const HWND ours = windows_.Find(hwnd);
  if (hwnd != 0 && ours == 0) {
    real::DestroyWindowNow(hwnd);
  }
  if (ours != 0 && onScreen) {
    topLevel_.insert(ours);
  }
  return ours;
}

BOOL WindowsPlatform::ShowWindow(HWND hwnd, int16_t cmd) {
  // Maximized, a window without a parent covers the saver's whole screen,
  // every monitor, rather than the one monitor it is on.
  if (cmd == SW_SHOWMAXIMIZED && topLevel_.count(hwnd) != 0 && preview_ != 0) {
    return real::ShowInside(windows_.Get(hwnd), screen_.Width(), screen_.Height());
  }
  if (cmd == SW_SHOWMAXIMIZED && topLevel_.count(hwnd) != 0) {
    return real::ShowOver(windows_.Get(hwnd), screen_.Left(), screen_.Top(), screen_.Width(),
                          screen_.Height());
  }
  return real::ShowWindowAs(windows_.Get(hwnd), cmd);
}
void WindowsPlatform::UpdateWindow(HWND hwnd) {
  real::UpdateWindowNow(windows_.Get(hwnd));
}
BOOL WindowsPlatform::DestroyWindow(HWND hwnd) {
  return hwnd != 0 && real::DestroyWindowNow(windows_.Get(hwnd));
}

HDC WindowsPlatform::BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  real::Paint paint;
  const real::Handle hdc = real::BeginPainting(windows_.Get(hwnd), &paint);
  HDC ours = contexts_.Enter(hdc);
  if (ours == 0 && hdc != 0) {
    real::EndPainting(windows_.Get(hwnd));
  }
  ps->hdc = ours;
  ps->fErase = paint.erase;
  ps->rcPaint = {static_cast<int16_t>(paint.left), static_cast<int16_t>(paint.top),
                 static_cast<int16_t>(paint.right), static_cast<int16_t>(paint.bottom)};
  return ours;
}

void WindowsPlatform::EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  real::EndPainting(windows_.Get(hwnd));
  contexts_.Remove(ps->hdc);
}

LRESULT WindowsPlatform::DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The message being delivered goes on with its real arguments; any other
  // is widened.
  if (message == kSetCursor && preview_ == 0 && cursor_ != 0 && topLevel_.count(hwnd) != 0) {
    // Over the saver's window the real cursor stays hidden: the saver's is
    // drawn.
    real::SetCursorShape(0);
    return 1;
  }
  if (message == kSysCommand && (wParam & 0xFFF0) == kScClose && topLevel_.count(hwnd) != 0) {
    // Alt+F4 going down asks to close the saver's window, as any window's:
    // a saver's is not closed so (screen savers refuse it), since the
    // window gone would leave the saver running unseen; the key's release
    // comes to the saver as any system key's and ends it.
    return 0;
  }
  real::Message m = {windows_.Get(hwnd), message, wParam, lParam};
  if (!deliveries_.empty()) {
    const Delivery& d = deliveries_.back();
    if (d.hwnd == hwnd && d.message == message && d.wParam == wParam && d.lParam == lParam) {
      m = d.original;
    }
  }
  return static_cast<LRESULT>(real::DefaultProcedure(m.hwnd, m.message, m.wParam, m.lParam));
}

BOOL WindowsPlatform::PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
  if (preview_ != 0 && !real::WindowExists(preview_)) {
    // The settings dialog closed, or chose another saver: the preview ends.
    real::EndProcess(0);
  }
  real::Message m;
  const real::Handle window = windows_.Get(hwnd);
  if (!real::PeekNextMessage(&m, window, first, last, flags)) {
    // The saver's loop never waits: where the system has nothing for it,
    // the frame is held to the machine speed. The saver's own move waits
    // for the frame's end, and comes after what the system has for it.
    HoldFrame();
    if (!real::PeekNextMessage(&m, window, first, last, flags)) {
      return GivePointerMove(msg, hwnd, first, last, flags) ? TRUE : FALSE;
    }
  }
  if (m.message == kMouseMove && preview_ == 0 && (flags & kRemove) != 0 &&
      topLevel_.count(windows_.Find(m.hwnd)) != 0) {
    FollowHand(&m);
  }
  msg->hwnd = windows_.Enter(m.hwnd);
  msg->message = static_cast<UINT>(m.message);
  msg->wParam = static_cast<WPARAM>(m.wParam);
  msg->lParam = Narrowed(m.message, m.lParam);
  lastGiven_ = *msg;
  lastPeeked_ = m;
  havePeeked_ = true;
  return TRUE;
}

BOOL WindowsPlatform::TranslateMessage(const MSG* msg) {
  return real::TranslateKeys(Widened(*msg));
}

LONG WindowsPlatform::DispatchMessage(const MSG* msg) {
  return static_cast<LONG>(real::DispatchToWindow(Widened(*msg)));
}

HCURSOR WindowsPlatform::LoadCursor(HINSTANCE hinst, LPCSTR name) {
  return cursors_.Enter(real::LoadCursorResource(instances_.Get(hinst), name));
}

bool WindowsPlatform::GivePointerMove(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
  if (!moveWaiting_ || (hwnd != 0 && hwnd != move_.hwnd) ||
      (!(first == 0 && last == 0) && (move_.message < first || move_.message > last))) {
    return false;
  }
  *msg = move_;
  lastGiven_ = move_;
  lastPeeked_ = {windows_.Get(move_.hwnd), move_.message, move_.wParam,
                 static_cast<intptr_t>(static_cast<uint32_t>(move_.lParam))};
  havePeeked_ = true;
  if ((flags & kRemove) != 0) {
    moveWaiting_ = false;
  }
  return true;
}

void WindowsPlatform::FollowHand(real::Message* m) {
  // Client coordinates of the saver's window, whose corner is the saver's
  // screen's: the saver's own coordinates.
  const auto bits = static_cast<uint32_t>(m->lParam);
  const int32_t x = static_cast<int16_t>(bits & 0xFFFF);
  const int32_t y = static_cast<int16_t>(bits >> 16);
  const int32_t right = std::max<int32_t>(0, screen_.Width() - 1);
  const int32_t bottom = std::max<int32_t>(0, screen_.Height() - 1);
  pointer_ = {static_cast<int16_t>(std::clamp<int32_t>(pointer_.x + (x - handX_), 0, right)),
              static_cast<int16_t>(std::clamp<int32_t>(pointer_.y + (y - handY_), 0, bottom))};
  handX_ = x;
  handY_ = y;
  m->lParam = static_cast<intptr_t>(static_cast<uint32_t>(PointParam(pointer_)));
  // This move says where the pointer is: the saver's own waiting one is in
  // it.
  moveWaiting_ = false;
}

void WindowsPlatform::LeaveRealPointerAtFish() {
  if (!steered_) {
    return;
  }
  steered_ = false;
  real::MoveCursorTo(screen_.RealX(pointer_.x), screen_.RealY(pointer_.y));
}

void WindowsPlatform::HoldFrame() {
  if (cursor_ == 0 || topLevel_.empty()) {
    pacer_.Hold();
    return;
  }
  // The fish is drawn into the frame while it is held, and the saver's
  // pixels are put back before it draws again.
  const real::Handle window = windows_.Get(*topLevel_.begin());
  const real::Handle kept =
      real::DrawCursorKeepingUnder(window, cursors_.Get(cursor_), pointer_.x, pointer_.y);
  pacer_.Hold();
  if (kept != 0) {
    real::RestoreUnder(window, kept);
  }
}

HCURSOR WindowsPlatform::SetCursor(HCURSOR hcur) {
  // This one is drawn in the frame; on the screen the real one is hidden.
  const HCURSOR previous = cursor_;
  cursor_ = hcur;
  if (preview_ == 0 && hcur != 0) {
    real::SetCursorShape(0);
  }
  return previous;
}

BOOL WindowsPlatform::DestroyCursor(HCURSOR hcur) {
  if (hcur == 0 || !real::DestroyCursorShape(cursors_.Get(hcur))) {
    return FALSE;
  }
  cursors_.Remove(hcur);
  return TRUE;
}

void WindowsPlatform::GetCursorPos(POINT* p) {
  *p = pointer_;
}

void WindowsPlatform::SetCursorPos(int16_t x, int16_t y) {
  // Kept within the saver's screen; the real pointer is the user's.
  const POINT to = {std::clamp<int16_t>(x, 0, std::max<int16_t>(0, screen_.Width() - 1)),
                    std::clamp<int16_t>(y, 0, std::max<int16_t>(0, screen_.Height() - 1))};
  const bool moved = to.x != pointer_.x || to.y != pointer_.y;
  pointer_ = to;
  if (preview_ != 0) {
    return;
  }
  steered_ = true;
  if (moved && !topLevel_.empty()) {
    // As a move of the mouse would, with the buttons and keys held now.
    move_ = {*topLevel_.begin(), kMouseMove, static_cast<WPARAM>(real::HeldMouseKeys()),
             PointParam(to)};
    moveWaiting_ = true;
  }
}

int16_t WindowsPlatform::MessageBox(HWND parent, LPCSTR text, LPCSTR title, UINT style) {
  if (preview_ != 0) {
    // A little monitor shows no dialogs (a set-up that failed in it, say):
    // taken as answered.
    return 1;  // IDOK
  }
  return static_cast<int16_t>(real::ShowMessageBox(windows_.Get(parent), text, title, style));
}

int16_t WindowsPlatform::GetSystemMetrics(int16_t index) {
  // The screen is the virtual screen, from (0, 0).
  switch (index) {
    case SM_CXSCREEN:
    case kCxVirtualScreen:
      return screen_.Width();
    case SM_CYSCREEN:
    case kCyVirtualScreen:
      return screen_.Height();
    case kXVirtualScreen:
    case kYVirtualScreen:
      return 0;
    default:
      return static_cast<int16_t>(real::SystemMetric(index));
  }
}

HDC WindowsPlatform::DisplayContext(HWND hwnd, real::Handle (*get)(real::Handle hwnd)) {
  // 0 is the screen; any other window must be one of ours.
  if (hwnd != 0 && windows_.Get(hwnd) == 0) {
    return 0;
  }
  if (hwnd == 0 && preview_ != 0) {
    // The preview's screen: the desktop, scaled down to it.
    const real::Handle scaled = real::ScaledDesktop(screen_.Width(), screen_.Height());
    const HDC ours = contexts_.Enter(scaled);
    if (ours == 0) {
      if (scaled != 0) {
        real::DeleteScaledDesktop(scaled);
      }
      return 0;
    }
    scaledContexts_.insert(ours);
    screenContexts_.insert(ours);
    return ours;
  }
  const HDC ours = EnterContext(hwnd, get(windows_.Get(hwnd)), true);
  if (ours != 0 && hwnd == 0) {
    screenContexts_.insert(ours);
  }
  return ours;
}

HDC WindowsPlatform::GetDC(HWND hwnd) {
  return DisplayContext(hwnd, real::ContextOf);
}

HDC WindowsPlatform::GetWindowDC(HWND hwnd) {
  return DisplayContext(hwnd, real::WholeWindowContextOf);
}

int16_t WindowsPlatform::ReleaseDC(HWND hwnd, HDC hdc) {
  const real::Handle real = contexts_.Get(hdc);
  if (real != 0 && hwnd == 0 && scaledContexts_.erase(hdc) != 0) {
    real::DeleteScaledDesktop(real);
    contexts_.Remove(hdc);
    screenContexts_.erase(hdc);
    return 1;
  }
  if (real == 0 || real::ReleaseContext(windows_.Get(hwnd), real) == 0) {
    return 0;
  }
  contexts_.Remove(hdc);
  screenContexts_.erase(hdc);
  return 1;
}

HDC WindowsPlatform::CreateCompatibleDC(HDC hdc) {
  if (hdc != 0 && contexts_.Get(hdc) == 0) {
    return 0;
  }
  return EnterContext(0, real::MemoryContextFor(contexts_.Get(hdc)), false);
}

BOOL WindowsPlatform::DeleteDC(HDC hdc) {
  const real::Handle real = contexts_.Get(hdc);
  if (real == 0 || !real::DeleteContext(real)) {
    return FALSE;
  }
  contexts_.Remove(hdc);
  return TRUE;
}

HBITMAP WindowsPlatform::CreateCompatibleBitmap(HDC hdc, int16_t cx, int16_t cy) {
  const real::Handle real = contexts_.Get(hdc);
  return real == 0 ? 0 : EnterObject(real::CompatibleBitmapFor(real, cx, cy));
}

HBRUSH WindowsPlatform::CreateSolidBrush(COLORREF color) {
  return EnterObject(real::SolidBrushOf(color));
}

HPEN WindowsPlatform::CreatePen(int16_t style, int16_t width, COLORREF color) {
  return EnterObject(real::PenOf(style, width, color));
}

HGDIOBJ WindowsPlatform::GetStockObject(int16_t index) {
  return objects_.Enter(real::StockObjectOf(index));
}

HGDIOBJ WindowsPlatform::SelectObject(HDC hdc, HGDIOBJ object) {
  const real::Handle context = contexts_.Get(hdc);
  const real::Handle selected = objects_.Get(object);
  if (context == 0 || selected == 0) {
    return 0;
  }
  const real::Handle previous = real::SelectInto(context, selected);
  // The object put out may be one the context was made with, new to us.
  const HGDIOBJ ours = objects_.Enter(previous);
  if (ours == 0 && previous != 0) {
    real::SelectInto(context, previous);
  }
  return ours;
}

BOOL WindowsPlatform::DeleteObject(HGDIOBJ object) {
  const real::Handle real = objects_.Get(object);
  if (real == 0 || !real::DeleteGdiObject(real)) {
    return FALSE;
  }
  objects_.Remove(object);
  return TRUE;
}

BOOL WindowsPlatform::Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  const real::Handle real = contexts_.Get(hdc);
  return real != 0 && real::DrawRectangle(real, RealX(hdc, left), RealY(hdc, top),
                                          RealX(hdc, right), RealY(hdc, bottom));
}

BOOL WindowsPlatform::BitBlt(HDC dest, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src,
                             int16_t xSrc, int16_t ySrc, DWORD rop) {
  const real::Handle d = contexts_.Get(dest);
  return d != 0 && real::BlitBits(d, RealX(dest, x), RealY(dest, y), cx, cy, contexts_.Get(src),
                                  RealX(src, xSrc), RealY(src, ySrc), rop);
}

BOOL WindowsPlatform::StretchBlt(HDC dest, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src,
                                 int16_t xSrc, int16_t ySrc, int16_t cxSrc, int16_t cySrc,
                                 DWORD rop) {
  const real::Handle d = contexts_.Get(dest);
  return d != 0 && real::StretchBits(d, RealX(dest, x), RealY(dest, y), cx, cy, contexts_.Get(src),
                                     RealX(src, xSrc), RealY(src, ySrc), cxSrc, cySrc, rop);
}

BOOL WindowsPlatform::Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  const real::Handle real = contexts_.Get(hdc);
  return real != 0 && real::DrawEllipse(real, RealX(hdc, left), RealY(hdc, top), RealX(hdc, right),
                                        RealY(hdc, bottom));
}

DWORD WindowsPlatform::timeGetTime() {
  return real::Milliseconds();
}

}  // namespace bf
