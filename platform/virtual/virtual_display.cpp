#include "virtual_display.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/keys/keysyms.h"
#include "platform/keys/mouse_buttons.h"
#include "platform/system/machine_speed.h"
#include "platform/system/memory.h"
#include "platform/wrappers/guarded.h"

namespace bf {

// A window of the virtual display. Its context draws onto the screen within
// the window's rectangle while the window shows, and nowhere while hidden.
struct VirtualDisplay::Window : public DrawTarget {
  VirtualDisplay* display = nullptr;
  HWND hwnd = 0;
  std::string title;
  DWORD style = 0;
  WNDPROC proc = nullptr;
  Rect rect;
  bool visible = false;
  bool needsPaint = false;

  Canvas Pixels() override { return display->screen_->View(); }
  Rect Clip() override { return visible ? rect : Rect{}; }
  int32_t OriginX() override { return rect.left; }
  int32_t OriginY() override { return rect.top; }
  void Damaged(const Rect& r) override { display->Damage(r); }
  View Describe() override {
    return View{false, display->screen_->View(), visible ? rect : Rect{}, rect.left, rect.top};
  }
};

class VirtualDisplay::ScreenTarget : public DrawTarget {
 public:
  explicit ScreenTarget(VirtualDisplay* display) : display_(display) {}
  Canvas Pixels() override { return display_->screen_->View(); }
  Rect Clip() override { return Rect{0, 0, display_->width_, display_->height_}; }
  void Damaged(const Rect& r) override { display_->Damage(r); }

 private:
  VirtualDisplay* display_;
};

namespace {

// The display the program is given: every call costs its virtual time, then
// may be one planned to fail.
class MeteredDisplay final : public Guarded<VirtualDisplay> {
 protected:
  bool Admit(Call call) override {
    Charge();
    return !faults_.Fails(call);
  }
};

}  // namespace

uint64_t VirtualDisplay::BytesNeeded(int32_t width, int32_t height) {
  return 3 * 4 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::Create(const VirtualOptions& options,
                                                       std::string* error) {
  if (options.width < 1 || options.width > 32767 || options.height < 1 || options.height > 32767) {
    *error = "the screen size must be from 1 to 32767 pixels each way";
    return nullptr;
  }
  if (options.framesPerSecond < 1) {
    *error = "the frames per second of the virtual machine must be at least 1";
    return nullptr;
  }
  // The desktop, the screen, and the saver's backdrop of the same size.
  if (!BitmapsFit(options.width, options.height, 3, error)) {
    *error = "a screen of " + *error;
    return nullptr;
  }
  std::unique_ptr<VirtualDisplay> display = std::make_unique<MeteredDisplay>();
  display->width_ = options.width;
  display->height_ = options.height;
  display->costNs_ = NanosecondsACall(options.framesPerSecond);
  display->clockStartMs_ = options.clockStartMs;
  display->resources_ = options.resources;
  display->desktop_ = Bitmap::Create(options.width, options.height, 0);
  display->screen_ = Bitmap::Create(options.width, options.height, 0);
  if (!display->desktop_ || !display->screen_) {
    *error = "not enough memory for a screen of " + std::to_string(options.width) + "x" +
             std::to_string(options.height) + " pixels";
    return nullptr;
  }
  DrawBuiltInDesktop(*display->desktop_);
  display->RefreshScreen();
  display->screenTarget_ = std::make_unique<ScreenTarget>(display.get());
  display->instance_ = display->handles_.Allocate();
  display->arrow_ = display->handles_.Allocate();
  display->cursors_.emplace(display->arrow_, ArrowCursorImage());
  display->currentCursor_ = display->arrow_;
  display->cursor_ =
      POINT{static_cast<int16_t>(options.width / 2), static_cast<int16_t>(options.height / 2)};
  return display;
}

VirtualDisplay::~VirtualDisplay() {
  for (auto& [hwnd, window] : windows_) {
    gdi_.DetachTarget(window.get());
  }
}

void VirtualDisplay::RefreshScreen() {
  std::memcpy(screen_->Pixels(), desktop_->Pixels(),
              sizeof(uint32_t) * static_cast<size_t>(width_) * height_);
  Damage(Rect{0, 0, width_, height_});
}

// --- the clock, input and faults ---

void VirtualDisplay::Charge() {
  calls_++;
  nowNs_ += costNs_;
}

void VirtualDisplay::DeliverDue() {
  if (delivering_) {
    return;
  }
  delivering_ = true;
  while (nextEvent_ < events_.size() && events_[nextEvent_].atMs * 1000000ull <= nowNs_) {
    const InputEvent event = events_[nextEvent_++];
    Deliver(event);
  }
  delivering_ = false;
}

void VirtualDisplay::Schedule(InputEvent event) {
  auto at =
      std::upper_bound(events_.begin() + static_cast<std::ptrdiff_t>(nextEvent_), events_.end(),
                       event.atMs, [](uint64_t t, const InputEvent& e) { return t < e.atMs; });
  events_.insert(at, std::move(event));
}

void VirtualDisplay::ScheduleMouseMove(uint64_t atMs, int16_t x, int16_t y, WPARAM flags) {
  InputEvent e;
  e.atMs = atMs;
  e.kind = InputEvent::Kind::kMouseMove;
  e.x = x;
  e.y = y;
  e.flags = flags;
  Schedule(std::move(e));
}

void VirtualDisplay::ScheduleKey(uint64_t atMs, WPARAM key) {
  InputEvent down;
  down.atMs = atMs;
  down.kind = InputEvent::Kind::kKeyDown;
  down.key = key;
  InputEvent up = down;
  up.kind = InputEvent::Kind::kKeyUp;
  Schedule(std::move(down));
  Schedule(std::move(up));
}

void VirtualDisplay::ScheduleAction(uint64_t atMs, std::function<void()> action) {
  InputEvent e;
  e.atMs = atMs;
  e.kind = InputEvent::Kind::kAction;
  e.action = std::move(action);
  Schedule(std::move(e));
}

void VirtualDisplay::Deliver(const InputEvent& e) {
  const HWND focus = FocusWindow();
  switch (e.kind) {
    case InputEvent::Kind::kAction:
      if (e.action) {
        e.action();
      }
      break;
    case InputEvent::Kind::kMouseMove:
      buttons_ = e.flags;
      cursor_.x = static_cast<int16_t>(std::clamp<int32_t>(e.x, 0, width_ - 1));
      cursor_.y = static_cast<int16_t>(std::clamp<int32_t>(e.y, 0, height_ - 1));
      PostMouseMove();
      break;
    case InputEvent::Kind::kButtonDown:
    case InputEvent::Kind::kButtonUp: {
      const bool down = e.kind == InputEvent::Kind::kButtonDown;
      buttons_ =
          down ? static_cast<WPARAM>(buttons_ | e.flags) : static_cast<WPARAM>(buttons_ & ~e.flags);
      const MouseButton* b = ButtonWhere(&MouseButton::flag, WPARAM{e.flags});
      if (b != nullptr && focus != 0) {
        Post(focus, b->Message(down), buttons_,
             MAKELPARAM(static_cast<WORD>(cursor_.x), static_cast<WORD>(cursor_.y)));
      }
      break;
    }
    case InputEvent::Kind::kKeyDown:
    case InputEvent::Kind::kKeyUp:
    case InputEvent::Kind::kSysKeyDown:
    case InputEvent::Kind::kSysKeyUp: {
      const bool down =
          e.kind == InputEvent::Kind::kKeyDown || e.kind == InputEvent::Kind::kSysKeyDown;
      const auto flag = static_cast<WPARAM>(e.key == VK_SHIFT     ? MK_SHIFT
                                            : e.key == VK_CONTROL ? MK_CONTROL
                                                                  : 0);
      buttons_ =
          down ? static_cast<WPARAM>(buttons_ | flag) : static_cast<WPARAM>(buttons_ & ~flag);
      // As a keyboard gives it: a system key's message for Alt, F10 and a
      // key with Alt held (Alt as it was before this key), as on X11 and
      // Wayland; a system key of the script is one with Alt held, besides
      // Alt and F10 themselves.
      const bool forced =
          e.kind == InputEvent::Kind::kSysKeyDown || e.kind == InputEvent::Kind::kSysKeyUp;
      const bool alt = altHeld_ || (forced && e.key != VK_MENU && e.key != VK_F10);
      if (e.key == VK_MENU) {
        altHeld_ = down;
      }
      if (focus != 0) {
        // A repeat count of 1, no scan code; a release also has the
        // previous-state and transition bits.
        const MSG m = KeyMessage(focus, KeyMeaning{e.key, 0, false}, down, alt, 0);
        Post(m.hwnd, m.message, m.wParam, m.lParam);
      }
      break;
    }
  }
}

const std::vector<std::string_view>& VirtualDisplay::FailableOperations() {
  return FaultPlan::Failable();
}

bool VirtualDisplay::FailCall(std::string_view operation, int n) {
  return faults_.FailAt(operation, n);
}

LiveCounts VirtualDisplay::Counts() const {
  LiveCounts counts;
  counts.gdi = gdi_.Counts();
  counts.windows = static_cast<int>(windows_.size());
  counts.cursors = static_cast<int>(cursors_.size()) - 1;  // less the arrow
  counts.icons = static_cast<int>(icons_.size());
  counts.paints = static_cast<int>(paintContexts_.Size());
  return counts;
}

const IconImage* VirtualDisplay::CursorImage(HCURSOR hcur) const {
  auto it = cursors_.find(hcur);
  return it == cursors_.end() ? nullptr : &it->second;
}

// --- windows and messages ---

VirtualDisplay::Window* VirtualDisplay::FindWindow(HWND hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.get();
}

const VirtualDisplay::Window* VirtualDisplay::FindWindow(HWND hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool VirtualDisplay::IsWindowVisible(HWND hwnd) const {
  const Window* w = FindWindow(hwnd);
  return w != nullptr && w->visible;
}

// The window that has the keyboard: the last one shown that still shows.
HWND VirtualDisplay::FocusWindow() const {
  HWND focus = 0;
  for (const auto& [hwnd, window] : windows_) {
    if (window->visible) {
      focus = hwnd;
    }
  }
  return focus;
}

void VirtualDisplay::Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  queue_.Post(MSG{hwnd, message, wParam, lParam});
}

void VirtualDisplay::PostMouseMove() {
  const HWND hwnd = FocusWindow();
  if (hwnd != 0) {
    queue_.PostMouseMove(hwnd, buttons_,
                         MAKELPARAM(static_cast<WORD>(cursor_.x), static_cast<WORD>(cursor_.y)));
  }
}

void VirtualDisplay::Uncover(const Rect& area) {
  const Rect r = area.Intersect(Rect{0, 0, width_, height_});
  Damage(r);
  for (int32_t y = r.top; y < r.bottom; y++) {
    std::memcpy(screen_->Pixels() + static_cast<size_t>(y) * width_ + r.left,
                desktop_->Pixels() + static_cast<size_t>(y) * width_ + r.left,
                sizeof(uint32_t) * r.Width());
  }
}

HWND VirtualDisplay::CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int16_t x,
                                  int16_t y, int16_t nWidth, int16_t nHeight, HWND hWndParent,
                                  HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  (void)hWndParent;
  (void)hMenu;
  (void)hInstance;
  (void)lpParam;
  const WNDCLASS* found = classes_.Find(lpClassName);
  if (found == nullptr) {
    return 0;
  }
  const HWND hwnd = handles_.Allocate();
  if (hwnd == 0) {
    return 0;
  }
  auto window = std::make_unique<Window>();
  window->display = this;
  window->hwnd = hwnd;
  window->title = lpWindowName != nullptr ? lpWindowName : "";
  window->style = dwStyle;
  window->proc = found->lpfnWndProc;
  // A popup given the default size gets none until it is shown maximized.
  const int32_t cx = nWidth == CW_USEDEFAULT ? 0 : nWidth;
  const int32_t cy = nHeight == CW_USEDEFAULT ? 0 : nHeight;
  const int32_t left = x == CW_USEDEFAULT ? 0 : x;
  const int32_t top = y == CW_USEDEFAULT ? 0 : y;
  window->rect = Rect{left, top, left + std::max(0, cx), top + std::max(0, cy)};
  windows_.emplace(hwnd, std::move(window));
  return hwnd;
}

BOOL VirtualDisplay::ShowWindow(HWND hwnd, int16_t nCmdShow) {
  Window* w = FindWindow(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  const BOOL wasVisible = w->visible ? TRUE : FALSE;
  if (nCmdShow == SW_HIDE) {
    if (w->visible) {
      w->visible = false;
      Uncover(w->rect);
    }
    return wasVisible;
  }
  if (nCmdShow == SW_SHOWMAXIMIZED) {
    w->rect = Rect{0, 0, width_, height_};
  }
  w->visible = true;
  w->needsPaint = true;
  return wasVisible;
}

void VirtualDisplay::UpdateWindow(HWND hwnd) {
  Window* w = FindWindow(hwnd);
  if (w != nullptr && w->visible && w->needsPaint) {
    CallWindowProcedure(w->proc, hwnd, WM_PAINT, 0, 0);
  }
}

BOOL VirtualDisplay::DestroyWindow(HWND hwnd) {
  Window* w = FindWindow(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  if (w->visible) {
    Uncover(w->rect);
  }
  gdi_.DetachTarget(w);
  queue_.RemoveWindow(hwnd);
  windows_.erase(hwnd);
  handles_.Release(hwnd);
  return TRUE;
}

LRESULT VirtualDisplay::DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  if (message == WM_PAINT) {
    Window* w = FindWindow(hwnd);
    if (w != nullptr) {
      w->needsPaint = false;
    }
  }
  return 0;
}

BOOL VirtualDisplay::PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
  // Scripted input reaches the task when it looks at its queue.
  DeliverDue();
  if (onPeek_) {
    onPeek_();
  }
  if (queue_.Take(msg, hwnd, first, last, (flags & PM_REMOVE) != 0)) {
    return TRUE;
  }
  // A window that needs painting gets WM_PAINT once the queue is empty; it
  // stays until the window is painted.
  for (const auto& [h, w] : windows_) {
    const MSG paint{h, WM_PAINT, 0, 0};
    if (w->visible && w->needsPaint && MessageQueue::Matches(paint, hwnd, first, last)) {
      *msg = paint;
      return TRUE;
    }
  }
  *msg = MSG{0, 0, 0, 0};  // nothing waits: the record is cleared
  return FALSE;
}

BOOL VirtualDisplay::TranslateMessage(const MSG* msg) {
  const WPARAM c = msg != nullptr ? CharacterOfKey(msg->wParam, (buttons_ & MK_SHIFT) != 0) : 0;
  return PostCharacter(queue_, msg, c) ? TRUE : FALSE;
}

// --- cursors and icons ---

HANDLE VirtualDisplay::LoadImageResource(HINSTANCE hInstance, LPCSTR name, ResourceKind kind) {
  if (hInstance != instance_ || name == nullptr || !IS_INTRESOURCE(name)) {
    return 0;
  }
  const auto id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  const EmbeddedResource* resource = resources_.Find(kind, id);
  if (resource == nullptr) {
    return 0;
  }
  auto image = ParseIconFile(resource->data, resource->size, kind);
  if (!image) {
    return 0;
  }
  const HANDLE handle = handles_.Allocate();
  if (handle == 0) {
    return 0;
  }
  (kind == ResourceKind::kCursor ? cursors_ : icons_).emplace(handle, std::move(*image));
  return handle;
}

HICON VirtualDisplay::LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) {
  return LoadImageResource(hInstance, lpIconName, ResourceKind::kIcon);
}

HCURSOR VirtualDisplay::LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) {
  return LoadImageResource(hInstance, lpCursorName, ResourceKind::kCursor);
}

HCURSOR VirtualDisplay::SetCursor(HCURSOR hcur) {
  const HCURSOR previous = currentCursor_;
  currentCursor_ = hcur;
  return previous;
}

BOOL VirtualDisplay::DestroyCursor(HCURSOR hcur) {
  if (hcur == arrow_ || cursors_.erase(hcur) == 0) {
    return FALSE;
  }
  handles_.Release(hcur);
  return TRUE;
}

void VirtualDisplay::GetCursorPos(POINT* pt) {
  if (pt != nullptr) {
    *pt = cursor_;
  }
}

void VirtualDisplay::SetCursorPos(int16_t x, int16_t y) {
  const POINT to{static_cast<int16_t>(std::clamp<int32_t>(x, 0, width_ - 1)),
                 static_cast<int16_t>(std::clamp<int32_t>(y, 0, height_ - 1))};
  if (to.x != cursor_.x || to.y != cursor_.y) {
    cursor_ = to;
    PostMouseMove();  // a move is a move, whoever made it
  }
}

// --- message box, metrics, contexts ---

int16_t VirtualDisplay::MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  MessageBoxRecord record;
  record.owner = owner;
  record.text = text != nullptr ? text : "";
  record.caption = caption != nullptr ? caption : "Error";
  record.style = style;
  messageBoxes_.push_back(record);
  if (onMessageBox_) {
    onMessageBox_(record);
  }
  return IDOK;
}

int16_t VirtualDisplay::GetSystemMetrics(int16_t index) {
  switch (index) {
    case SM_CXSCREEN:
      return static_cast<int16_t>(width_);
    case SM_CYSCREEN:
      return static_cast<int16_t>(height_);
    default:
      return 0;
  }
}

DrawTarget* VirtualDisplay::TargetOf(HWND hwnd) {
  if (hwnd == 0) {
    return screenTarget_.get();
  }
  return FindWindow(hwnd);
}

WNDPROC VirtualDisplay::ProcedureOf(HWND hwnd) {
  const Window* w = FindWindow(hwnd);
  return w != nullptr ? w->proc : nullptr;
}

DrawTarget* VirtualDisplay::StartPaint(HWND hwnd, int32_t* width, int32_t* height) {
  Window* w = FindWindow(hwnd);
  if (w == nullptr) {
    return nullptr;
  }
  w->needsPaint = false;
  *width = w->rect.Width();
  *height = w->rect.Height();
  return w;
}

DWORD VirtualDisplay::timeGetTime() {
  return static_cast<DWORD>(clockStartMs_ + nowNs_ / 1000000ull);
}

IconImage ArrowCursorImage() {
  static const char* const kArrow[] = {
      "X...........", "XX..........", "XoX.........", "XooX........", "XoooX.......",
      "XooooX......", "XoooooX.....", "XooooooX....", "XoooooooX...", "XooooooooX..",
      "XoooooXXXXX.", "XooXooX.....", "XoX.XooX....", "XX..XooX....", "X....XooX...",
      ".....XooX...", "......XooX..", "......XooX..", ".......XX...",
  };
  IconImage image;
  image.width = 32;
  image.height = 32;
  image.bitCount = 1;
  image.palette[1] = 0xFFFFFF;
  image.index.assign(32 * 32, 0);
  image.mask.assign(32 * 32, 1);
  image.xorPixel.assign(32 * 32, 0);
  for (int32_t y = 0; y < 19; y++) {
    for (int32_t x = 0; x < 12; x++) {
      const char c = kArrow[y][x];
      const size_t i = image.At(x, y);
      if (c != '.') {
        image.mask[i] = 0;
        image.index[i] = c == 'o' ? 1 : 0;
        image.xorPixel[i] = c == 'o' ? 0xFFFFFF : 0;
      }
    }
  }
  return image;
}

}  // namespace bf
