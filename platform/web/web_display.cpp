#include "web_display.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/stop_rule.h"
#include "platform/engine/builtin_desktop.h"
#include "platform/keys/keysyms.h"
#include "platform/keys/mouse_buttons.h"
#include "platform/system/machine_speed.h"
#include "platform/system/memory.h"
#include "platform/wrappers/guarded.h"
#include "web_host.h"

namespace bf {

namespace {

// A deterministic display gives the browser its turn this often, in real
// milliseconds: enough for the page to stay alive, too rarely to cost.
constexpr double kDeterministicYieldMs = 100;
// The browser's clock is read every this many frames of a deterministic
// display: a read is a call out to the page, which costs about a fiftieth
// of a frame.
constexpr uint32_t kFramesAClockRead = 32;

// Past this many rectangles, a frame's damage is one rectangle round all.
constexpr size_t kMaxDamage = 64;

// The display the page is given: a deterministic one's calls each cost
// their virtual time.
class PageDisplay final : public Guarded<WebDisplay> {
 protected:
  bool Admit(Call) override {
    Charge();
    CountCall();
    return true;
  }
};

// A row's 0x00RRGGBB pixels as the canvas's bytes R, G, B, A (a
// little-endian word each), four at a time in SIMD.
void ToCanvasPixels(uint32_t* __restrict out, const uint32_t* __restrict row, int32_t n) {
  for (int32_t x = 0; x < n; x++) {
    const uint32_t p = row[x];
    out[x] = 0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
}

}  // namespace

class WebDisplay::Screen : public DrawTarget {
 public:
  explicit Screen(WebDisplay* display) : display_(display) {}
  Canvas Pixels() override { return display_->ScreenPixels(); }
  Rect Clip() override { return display_->ScreenRect(); }
  void Damaged(const Rect& r) override { display_->Damage(r); }
  View Describe() override {
    return View{false, display_->ScreenPixels(), display_->ScreenRect(), 0, 0};
  }

 private:
  WebDisplay* display_;
};

Canvas WebWindow::Pixels() {
  return display->ScreenPixels();
}

Rect WebWindow::Clip() {
  return mapped ? display->ScreenRect() : Rect{};
}

void WebWindow::Damaged(const Rect& r) {
  display->Damage(r);
}

DrawTarget::View WebWindow::Describe() {
  return View{false, display->ScreenPixels(), Clip(), 0, 0};
}

std::unique_ptr<WebDisplay> WebDisplay::Create(WebOptions options, std::string* error) {
  if (options.width < 1 || options.width > kLargestSide || options.height < 1 ||
      options.height > kLargestSide) {
    *error = "the screen size must be from 1 to 32767 pixels each way";
    return nullptr;
  }
  if (options.deterministic && options.fps < 1) {
    *error = "the frames per second of the virtual machine must be at least 1";
    return nullptr;
  }
  const size_t pixels = static_cast<size_t>(options.width) * static_cast<size_t>(options.height);
  if (!options.desktop.empty() && options.desktop.size() != pixels) {
    *error = "the picture is not of the screen's size";
    return nullptr;
  }
  // The desktop, the screen, the canvas's frame, and the saver's backdrop of
  // the same size.
  if (!BitmapsFit(options.width, options.height, 4, error)) {
    *error = "the screen's " + *error;
    return nullptr;
  }
  std::unique_ptr<WebDisplay> display = std::make_unique<PageDisplay>();
  WebDisplay& d = *display;
  d.width_ = options.width;
  d.height_ = options.height;
  d.deterministic_ = options.deterministic;
  d.desktop_ = Bitmap::Create(options.width, options.height, 0);
  d.screen_ = Bitmap::Create(options.width, options.height, 0);
  d.canvasFrame_.reset(new (std::nothrow) uint32_t[pixels]);
  if (!d.desktop_ || !d.screen_ || !d.canvasFrame_) {
    *error = "not enough memory for a screen of " + std::to_string(options.width) + "x" +
             std::to_string(options.height) + " pixels";
    return nullptr;
  }
  if (options.desktop.empty()) {
    DrawBuiltInDesktop(*d.desktop_);
  } else {
    std::memcpy(d.desktop_->Pixels(), options.desktop.data(), sizeof(uint32_t) * pixels);
  }
  d.screenTarget_ = std::make_unique<Screen>(&d);
  d.StartInstance();
  d.fps_ = options.fps;
  d.callNs_ = options.fps == 0 ? 0 : NanosecondsACall(options.fps);
  if (d.deterministic_) {
    d.costNs_ = NanosecondsACall(options.fps);
    d.keyAtNs_ = options.keyAtMs * 1000000ull;
  }
  if (!d.deterministic_) {
    d.pointer_.SetScale(CursorScaleForSize(static_cast<int32_t>(
        std::clamp(kUsualCursorSize * options.pixelRatio, 1.0, 1024.0) + 0.5)));
  }
  d.pointer_.Bound(
      options.width, options.height,
      POINT{static_cast<int16_t>(options.width / 2), static_cast<int16_t>(options.height / 2)});
  d.Uncover();
  d.lastYieldMs_ = HostNowMs();
  return display;
}

WebDisplay::~WebDisplay() {
  for (auto& [hwnd, window] : windows_) {
    gdi_.DetachTarget(window.get());
  }
}

void WebDisplay::Charge() {
  if (deterministic_) {
    nowNs_ += costNs_;
  }
}

DWORD WebDisplay::timeGetTime() {
  return deterministic_ ? static_cast<DWORD>(nowNs_ / 1000000ull) : RealDisplay::timeGetTime();
}

DrawTarget* WebDisplay::ScreenTarget() {
  return screenTarget_.get();
}

// --- the canvas ---

void WebDisplay::Damage(const Rect& r) {
  const Rect d = r.Intersect(ScreenRect());
  if (d.Empty()) {
    return;
  }
  if (damage_.size() >= kMaxDamage) {
    Rect all = d;
    for (const Rect& e : damage_) {
      all = all.Union(e);
    }
    damage_.assign(1, all);
    return;
  }
  damage_.push_back(d);
}

void WebDisplay::Uncover() {
  std::memcpy(screen_->Pixels(), desktop_->Pixels(),
              sizeof(uint32_t) * static_cast<size_t>(width_) * static_cast<size_t>(height_));
  Damage(ScreenRect());
}

void WebDisplay::Present() {
  if (frozen_) {
    return;
  }
  // The fish is on the screen whether or not a window shows, as on the
  // virtual display's.
  pointer_.DrawInto(*screenTarget_, currentCursor_);
  const Canvas screen = screen_->View();
  for (const Rect& r : damage_) {
    for (int32_t y = r.top; y < r.bottom; y++) {
      ToCanvasPixels(canvasFrame_.get() + static_cast<size_t>(y) * width_ + r.left,
                     screen.Row(y) + r.left, r.Width());
    }
    HostPresent(canvasFrame_.get(), r.left, r.top, r.Width(), r.Height());
  }
  damage_.clear();
  pointer_.TakeOut(*screenTarget_);
}

// --- windows ---

bool WebDisplay::Make(WebWindow& w, LPCSTR) {
  w.display = this;
  return true;
}

bool WebDisplay::Show(HWND, WebWindow& w) {
  w.width = width_;
  w.height = height_;
  return true;
}

void WebDisplay::Hide(HWND, WebWindow& w) {
  if (w.mapped) {
    Uncover();
  }
}

void WebDisplay::TakeDown(HWND hwnd, WebWindow& w) {
  Hide(hwnd, w);
}

// The window that has the keyboard: the last one shown that still shows.
HWND WebDisplay::FocusWindow() const {
  HWND focus = 0;
  for (const auto& [hwnd, window] : windows_) {
    if (window->mapped) {
      focus = hwnd;
    }
  }
  return focus;
}

// --- input and the browser's turn ---

void WebDisplay::Poll() {
  const HWND focus = FocusWindow();
  if (deterministic_) {
    if (!keyTyped_ && nowNs_ >= keyAtNs_) {
      TypeScriptedKey(focus);
    }
    if (DidNotStop(keyAtNs_ / 1000000ull, nowNs_ / 1000000ull)) {
      HostAbandon(kDidNotStopStatus, kDidNotStopReason);
    }
    return;  // no real input
  }
  HostEvent e;
  while (HostNextEvent(&e)) {
    if (e.kind == HostEvent::kKey) {
      Key(focus, static_cast<uint32_t>(e.a), static_cast<unsigned>(e.b), e.c != 0, e.d != 0,
          e.e != 0);
    } else if (e.kind == HostEvent::kPointer) {
      Pointer(focus, e.a, e.b, e.c, static_cast<WPARAM>(e.d), e.e);
    } else if (e.kind == HostEvent::kScreenSize && (e.a != width_ || e.b != height_) &&
               !screenChanged_ && focus != 0) {
      // The picture and the saver's coordinates are of the size it started
      // with: as on a desktop whose screen changes size, it is told to end
      // as if a system key were released (Alt), which gives the page back.
      screenChanged_ = true;
      queue_.Post(MSG{focus, WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xE0000001u)});
    }
  }
}

// The virtual display's key at its time: the canvas keeps the frame that
// stood before it, then `X` is pressed and released.
void WebDisplay::TypeScriptedKey(HWND focus) {
  keyTyped_ = true;
  Present();
  frozen_ = true;
  if (focus != 0) {
    queue_.Post(MSG{focus, WM_KEYDOWN, 'X', 1});
    queue_.Post(MSG{focus, WM_KEYUP, 'X', static_cast<LPARAM>(0xC0000001u)});
  }
}

void WebDisplay::Key(HWND focus, uint32_t keysym, unsigned code, bool press, bool control,
                     bool alt) {
  KeyMeaning meaning = MeaningOfKeysym(keysym, control, code);
  if (meaning.key == 0 && keysym >= 0x1000100u) {
    // A character beyond Latin-1 (another script's letter): the code page
    // has none for it, and Windows makes it '?'.
    meaning = KeyMeaning{VK_OEM_8, static_cast<WPARAM>(control ? 0 : 0x3F)};
  }
  if (meaning.key == VK_SHIFT) {
    buttons_ = press ? (buttons_ | MK_SHIFT) : (buttons_ & ~MK_SHIFT);
  } else if (meaning.key == VK_CONTROL) {
    buttons_ = press ? (buttons_ | MK_CONTROL) : (buttons_ & ~MK_CONTROL);
  }
  if (meaning.key == 0 || focus == 0) {
    return;
  }
  if (press) {
    characterOfCode_[code & 0xFF] = static_cast<uint8_t>(meaning.character);
  }
  queue_.Post(KeyMessage(focus, meaning, press, alt, code));
}

WPARAM WebDisplay::CharacterOf(LPARAM lParam) const {
  return characterOfCode_[(static_cast<uint32_t>(lParam) >> 16) & 0xFF];
}

BOOL WebDisplay::TranslateMessage(const MSG* msg) {
  if (!deterministic_) {
    return RealDisplay::TranslateMessage(msg);
  }
  const WPARAM c = msg != nullptr ? CharacterOfKey(msg->wParam, false) : 0;
  return PostCharacter(queue_, msg, c) ? TRUE : FALSE;
}

// A move, press or release where the pointer is; or, with the pointer
// locked, the hand's motion, which moves the saver's pointer by as much, as
// relative motion does on the other real displays.
void WebDisplay::Pointer(HWND focus, int kind, int32_t x, int32_t y, WPARAM flags, int button) {
  if (kind < 0 || kind > 5) {
    return;
  }
  if (kind == 3) {
    pointer_.MoveBy(x, y);
  } else if (kind < 3) {
    pointer_.MoveTo(x, y);
  }
  kind %= 3;
  buttons_ = flags;
  if (focus == 0) {
    return;
  }
  const POINT at = pointer_.Position();
  const LPARAM where = MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y));
  if (kind == 0) {
    queue_.PostMouseMove(focus, buttons_, where);
    return;
  }
  if (const MouseButton* b = ButtonWhere(&MouseButton::browser, int32_t{button})) {
    queue_.Post(MSG{focus, b->Message(kind == 1), buttons_, where});
  }
}

void WebDisplay::PostMouseMove(HWND focus, bool own) {
  if (focus != 0) {
    const POINT at = pointer_.Position();
    queue_.PostMouseMove(focus, buttons_,
                         MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)), own);
  }
}

void WebDisplay::Pace() {
  if (deterministic_) {
    // The browser shows the canvas only in its turn: the frames between
    // are not copied.
    if (framesToClock_ > 0) {
      framesToClock_--;
      return;
    }
    framesToClock_ = kFramesAClockRead - 1;
    const double now = HostNowMs();
    if (now - lastYieldMs_ >= kDeterministicYieldMs) {
      Present();
      HostYield();
      lastYieldMs_ = HostNowMs();
    }
    return;
  }
  Present();
  // One frame of the saver per frame of the display, or fewer when held to
  // a machine speed; input ends the wait, the frame's budget still running.
  const uint64_t due = FrameDue();
  do {
    HostNextFrame();
    Poll();
  } while (!queue_.HoldsInput() && MonotonicNs() < due);
  if (!queue_.HoldsInput()) {
    FrameHeld(MonotonicNs());
  }
}

// --- the cursor ---

// The base's pointer, the move told to the window that has the keyboard
// (the last one shown) as on the virtual display, where the base tells the
// first one shown.
void WebDisplay::SetCursorPos(int16_t x, int16_t y) {
  if (pointer_.MoveTo(x, y)) {
    PostMouseMove(FocusWindow(), true);
  }
}

// --- the message box ---

int16_t WebDisplay::MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  Present();
  HostMessageBox(text != nullptr ? text : "", caption != nullptr ? caption : "Error",
                 !deterministic_);
  return IDOK;
}

}  // namespace bf
