#include "x11_display.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "../ending_signals.h"
#include "../guarded.h"
#include "../machine_speed.h"
#include "x11_hack.h"
#include "x11_input.h"
#include "x11_internal.h"
#include "x11_monitor_sleep.h"

namespace bf {
namespace {

// The display the program is given: a signal or an X error nobody expected
// ends the process at the next call.
class CheckedDisplay final : public Guarded<X11Display> {
 protected:
  bool Admit(Call) override {
    CheckSignal();
    return true;
  }
};

}  // namespace

X11Display::X11Display() = default;

X11Display::~X11Display() {
  if (input_) {
    input_->Detach();
  }
  for (auto& [hwnd, window] : windows_) {
    gdi_.DetachTarget(window.get());
    if (x_ && window->xwindow != 0) {
      XDestroyWindow(x_->display, window->xwindow);
    }
  }
  windows_.clear();
  if (x_) {
    for (auto& [h, cursor] : cursors_) {
      XFreeCursor(x_->display, cursor);
    }
  }
}

std::unique_ptr<X11Display> X11Display::Open(const X11Mode& mode, std::string* error, int* status) {
  std::unique_ptr<X11Display> d = std::make_unique<CheckedDisplay>();
  *status = 255;
  d->x_ = x11::Connection::Open(error);
  if (!d->x_) {
    return nullptr;
  }
  if (mode.hack) {
    x11::HoldErrors();
    d->hack_ = x11::Hack::Open(*d->x_, mode, error);
    if (!d->hack_) {
      *status = 2;
      return nullptr;
    }
  } else {
    d->sleep_ = x11::MonitorSleep::Open(*d->x_);
  }
  if (const std::string why = d->x_->Unusable(); !why.empty()) {
    std::fprintf(stderr, "bubblefish: %s: the saver cannot take it\n", why.c_str());
  }
  d->root_ = std::make_unique<x11::RootSource>(d->x_.get());
  d->input_ = std::make_unique<x11::Input>(*d->x_, d->queue_);
  d->instance_ = d->handles_.Allocate();

  d->fps_ = FramesPerSecondSetting(std::getenv("BUBBLEFISH_FPS"));
  NoteEndingSignals();
  d->frameStartNs_ = x11::NowNs();
  return d;
}

// --- signals, events and pacing ---

void X11Display::RestoreAndExit(int status) {
  StartEnding(status);
  // The desktop is usable again at once: the window is gone, and with it the
  // grabs.
  input_->Detach();
  for (auto& [hwnd, window] : windows_) {
    if (window->xwindow != 0) {
      XDestroyWindow(x_->display, window->xwindow);
      window->xwindow = 0;
    }
  }
  XSync(x_->display, False);
  _exit(status);
}

void X11Display::WindowDestroyed() {
  if (hack_->Verbose()) {
    std::fprintf(stderr, "bubblefish: the window 0x%lx was destroyed; ending\n",
                 static_cast<unsigned long>(hack_->Window()));
  }
  // The server took the saver's window with it.
  _exit(0);
}

bool X11Display::SignalOrError() const {
  return EndingSignal() != 0 || x11::UnexpectedError();
}

void X11Display::CheckSignal() {
  if (const int signal = EndingSignal()) {
    RestoreAndExit(128 + signal);
  }
  if (x11::UnexpectedError()) {
    if (hack_ && hack_->WindowGone()) {
      WindowDestroyed();  // the errors were its requests
    }
    x11::ReportHeldError();
    RestoreAndExit(255);
  }
}

x11::SaverWindow* X11Display::FindWindow(HWND hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.get();
}

void X11Display::HandleEvent(void* raw) {
  XEvent& e = *static_cast<XEvent*>(raw);
  if (hack_ && hack_->Destroys(e)) {
    WindowDestroyed();
  }
  if (sleep_) {
    sleep_->Observe(e);
  }
  if (input_->Handle(e)) {
    return;
  }
  for (auto& [h, w] : windows_) {
    if (w->xwindow != e.xany.window) {
      continue;
    }
    if (e.type == Expose) {
      w->needsPaint = true;
    } else if (e.type == MapNotify) {
      w->mapped = true;
    } else if (e.type == UnmapNotify) {
      w->mapped = false;
    }
  }
}

void X11Display::Pump() {
  while (XPending(x_->display) > 0) {
    XEvent e;
    XNextEvent(x_->display, &e);
    HandleEvent(&e);
  }
  input_->Idle();
}

void X11Display::Present(bool force) {
  const uint64_t now = x11::NowNs();
  if (!force && now - lastPresentNs_ < 1000000000ull / 60) {
    return;
  }
  lastPresentNs_ = now;
  for (auto& [hwnd, window] : windows_) {
    if (hack_) {
      hack_->Push(*window, currentCursor_);
    } else {
      window->Push();
    }
  }
}

// The saver never sleeps: the platform holds each of its frames to 1/fps s,
// here, when it finds the queue empty, waking early for input (and for a
// missing grab's next try).
void X11Display::Pace() {
  Present(true);
  if (sleep_) {
    sleep_->Tick();
  }
  if (fps_ == 0) {
    frameStartNs_ = x11::NowNs();
    return;
  }
  const uint64_t budget = 1000000000ull / fps_;
  const uint64_t due = frameStartNs_ + budget;
  for (;;) {
    CheckSignal();
    const uint64_t now = x11::NowNs();
    if (queue_.Size() > 0) {
      return;  // input came: handled now, the frame's budget still runs
    }
    if (now >= due) {
      frameStartNs_ = now;
      return;
    }
    uint64_t wake = due;
    if (const uint64_t retry = input_->RetryDueNs(); retry != 0) {
      wake = std::min(wake, std::max(retry, now));
    }
    pollfd fd{ConnectionNumber(x_->display), POLLIN, 0};
    const int waitMs = static_cast<int>((wake - now + 999999) / 1000000);
    if (XPending(x_->display) == 0) {
      poll(&fd, 1, waitMs);
    }
    Pump();
  }
}

// --- windows ---

HICON X11Display::LoadIcon(HINSTANCE hInstance, LPCSTR name) {
  if (hInstance != instance_ || !IS_INTRESOURCE(name)) {
    return 0;
  }
  const auto id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  auto image = EmbeddedImage(ResourceKind::kIcon, id);
  const HICON handle = image ? handles_.Allocate() : 0;
  if (handle != 0) {
    icons_.emplace(handle, std::move(*image));
  }
  return handle;
}

HWND X11Display::CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD, int16_t, int16_t,
                              int16_t, int16_t, HWND, HMENU, HINSTANCE, LPVOID) {
  const WNDCLASS* wc = classes_.Find(lpClassName);
  if (wc == nullptr) {
    return 0;
  }
  const HWND hwnd = handles_.Allocate();
  if (hwnd == 0) {
    return 0;
  }
  auto window = std::make_unique<x11::SaverWindow>();
  window->x = x_.get();
  window->proc = wc->lpfnWndProc;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = hack_ ? False : True;
  attributes.background_pixmap = None;
  // A hack's window reads no input: the daemon does.
  attributes.event_mask = hack_ ? ExposureMask | StructureNotifyMask
                                : ExposureMask | KeyPressMask | KeyReleaseMask | PointerMotionMask |
                                      ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  // Hidden, and sized when it is shown maximized; a hack's is a child of
  // its window.
  window->xwindow =
      XCreateWindow(x_->display, x_->screenWindow, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  if (window->xwindow == 0) {
    handles_.Release(hwnd);
    return 0;
  }
  XStoreName(x_->display, window->xwindow, lpWindowName != nullptr ? lpWindowName : "");
  windows_.emplace(hwnd, std::move(window));
  return hwnd;
}

BOOL X11Display::ShowWindow(HWND hwnd, int16_t nCmdShow) {
  x11::SaverWindow* w = FindWindow(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  const BOOL was = w->mapped ? TRUE : FALSE;
  Display* d = x_->display;
  if (nCmdShow == SW_HIDE) {
    if (input_->Target() == hwnd) {
      input_->Detach();
    }
    XUnmapWindow(d, w->xwindow);
    XSync(d, False);
    w->mapped = false;
    return was;
  }
  if (w->image == nullptr && !w->MakeFramebuffer(x_->width, x_->height)) {
    return FALSE;
  }
  XMoveResizeWindow(d, w->xwindow, 0, 0, static_cast<unsigned>(x_->width),
                    static_cast<unsigned>(x_->height));
  if (hack_) {
    // No grab to wait for: it shows once its window does.
    XMapRaised(d, w->xwindow);
    XFlush(d);
    w->mapped = true;
    w->needsPaint = true;
    return was;
  }
  XDefineCursor(d, w->xwindow, CursorFor(currentCursor_));
  // The input is the window's from before it shows.
  if (input_->Target() != hwnd) {
    input_->Detach();
    input_->Attach(w->xwindow, hwnd);
  }
  XMapRaised(d, w->xwindow);
  // Wait until it shows, then take the keyboard and the pointer.
  XEvent e;
  XIfEvent(
      d, &e,
      [](Display*, XEvent* ev, XPointer arg) -> Bool {
        return ev->type == MapNotify && ev->xmap.window == *reinterpret_cast<::Window*>(arg);
      },
      reinterpret_cast<XPointer>(&w->xwindow));
  w->mapped = true;
  input_->Shown();
  w->needsPaint = true;
  return was;
}

void X11Display::UpdateWindow(HWND hwnd) {
  x11::SaverWindow* w = FindWindow(hwnd);
  if (w != nullptr && w->mapped && w->needsPaint) {
    CallWindowProcedure(w->proc, hwnd, WM_PAINT, 0, 0);
    Present(true);
  }
}

BOOL X11Display::DestroyWindow(HWND hwnd) {
  x11::SaverWindow* w = FindWindow(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  if (input_->Target() == hwnd) {
    input_->Detach();
  }
  XDestroyWindow(x_->display, w->xwindow);
  w->xwindow = 0;
  XSync(x_->display, False);
  gdi_.DetachTarget(w);
  queue_.RemoveWindow(hwnd);
  windows_.erase(hwnd);
  handles_.Release(hwnd);
  return TRUE;
}

LRESULT X11Display::DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_PAINT) {
    if (x11::SaverWindow* w = FindWindow(hwnd)) {
      w->needsPaint = false;
    }
  }
  return 0;
}

BOOL X11Display::PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
  Present(false);
  Pump();
  if (queue_.Size() == 0 && !AnyNeedsPaint(windows_)) {
    Pace();
  }
  return NextMessage(queue_, windows_, msg, hwnd, first, last, (flags & PM_REMOVE) != 0) ? TRUE
                                                                                         : FALSE;
}

BOOL X11Display::TranslateMessage(const MSG* msg) {
  const WPARAM c = msg != nullptr ? input_->CharacterOf(msg->lParam) : 0;
  return PostCharacter(queue_, msg, c) ? TRUE : FALSE;
}

// --- metrics, contexts, drawing ---

int16_t X11Display::GetSystemMetrics(int16_t index) {
  if (index == SM_CXSCREEN)
    return static_cast<int16_t>(std::min(x_->width, x11::kLargestSide));
  if (index == SM_CYSCREEN)
    return static_cast<int16_t>(std::min(x_->height, x11::kLargestSide));
  return 0;
}

DrawTarget* X11Display::TargetOf(HWND hwnd) {
  if (hwnd == 0) {
    return x_->usable ? root_.get() : nullptr;  // other visuals: no screen context
  }
  return FindWindow(hwnd);
}

WNDPROC X11Display::ProcedureOf(HWND hwnd) {
  const x11::SaverWindow* w = FindWindow(hwnd);
  return w != nullptr ? w->proc : nullptr;
}

DrawTarget* X11Display::StartPaint(HWND hwnd, int32_t* width, int32_t* height) {
  x11::SaverWindow* w = FindWindow(hwnd);
  if (w == nullptr) {
    return nullptr;
  }
  w->needsPaint = false;
  *width = w->w;
  *height = w->h;
  return w;
}

DWORD X11Display::timeGetTime() {
  return static_cast<DWORD>(x11::NowNs() / 1000000ull);
}

}  // namespace bf
