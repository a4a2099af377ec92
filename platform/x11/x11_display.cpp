#include "x11_display.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/system/ending_signals.h"
#include "platform/system/exit_status.h"
#include "x11_hack.h"
#include "x11_input.h"
#include "x11_internal.h"
#include "x11_on_top.h"
#include "x11_screen_change.h"

namespace bf {

X11Display::X11Display() = default;

X11Display::~X11Display() {
  if (input_) {
    input_->Detach();
  }
  CloseWindows();
}

std::unique_ptr<X11Display> X11Display::Open(const X11Mode& mode, std::string* error, int* status) {
  std::unique_ptr<X11Display> d = std::make_unique<CheckedDisplay<X11Display>>();
  *status = kExitCannotStart;
  d->x_ = x11::Connection::Open(error);
  if (!d->x_) {
    return nullptr;
  }
  if (mode.hack) {
    x11::HoldErrors();
    d->hack_ = x11::Hack::Open(*d->x_, mode, error);
    if (!d->hack_) {
      *status = kExitBadUsage;
      return nullptr;
    }
  } else {
    d->onTop_ = std::make_unique<x11::OnTop>(*d->x_);
  }
  if (const std::string why = d->x_->Unusable(); !why.empty()) {
    std::fprintf(stderr, "bubblefish: %s: the saver cannot take it\n", why.c_str());
  }
  d->screenChange_ = std::make_unique<x11::ScreenChange>(*d->x_);
  d->root_ = std::make_unique<x11::RootSource>(d->x_.get());
  // The saver's pointer starts where the real one is (a hack's in the
  // middle of its window), and its cursors are drawn at the desktop's size.
  POINT start{static_cast<int16_t>(std::min(d->x_->width, kLargestSide) / 2),
              static_cast<int16_t>(std::min(d->x_->height, kLargestSide) / 2)};
  if (!d->hack_) {
    ::Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d->x_->display, d->x_->root, &root, &child, &rx, &ry, &wx, &wy, &mask);
    start = POINT{static_cast<int16_t>(rx), static_cast<int16_t>(ry)};
  }
  d->pointer_.Bound(d->x_->width, d->x_->height, start);
  d->pointer_.SetScale(CursorScaleForSize(d->DesktopCursorSize()));
  d->input_ = std::make_unique<x11::Input>(*d->x_, d->queue_, d->pointer_);
  d->StartInstance();
  NoteEndingSignals();
  return d;
}

// --- signals, events and pacing ---

void X11Display::RestoreAndExit(int status) {
  StartEnding(status);
  // The desktop is usable again at once: the window is gone, and with it the
  // grabs; the pointer is where the fish was.
  if (input_->Target() != 0) {
    GiveBackPointer();
  }
  input_->Detach();
  for (auto& [hwnd, window] : windows_) {
    if (window->xwindow != 0) {
      XDestroyWindow(x_->display, window->xwindow);
      window->xwindow = 0;
    }
  }
  XSync(x_->display, False);
  EndNow(status);  // of the signal, if one came
}

void X11Display::WindowDestroyed() {
  if (hack_->Verbose()) {
    std::fprintf(stderr, "bubblefish: the window 0x%lx was destroyed; ending\n",
                 static_cast<unsigned long>(hack_->Window()));
  }
  // The server took the saver's window with it.
  _exit(0);
}

void X11Display::EndOnScreenChange() {
  std::vector<::Window> shown;
  HWND target = 0;
  for (auto& [hwnd, window] : windows_) {
    if (window->xwindow != 0 && window->mapped) {
      shown.push_back(window->xwindow);
      target = target != 0 ? target : hwnd;
    }
  }
  screenChange_->Cover(shown);
  if (target != 0) {
    queue_.Post(x11::ScreenChange::Ending(target));
  }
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
    RestoreAndExit(kExitCannotStart);
  }
}

void X11Display::HandleEvent(void* raw) {
  XEvent& e = *static_cast<XEvent*>(raw);
  if (hack_ && hack_->Destroys(e)) {
    WindowDestroyed();
  }
  if (onTop_) {
    onTop_->Observe(e);
  }
  if (screenChange_->Changed(e)) {
    EndOnScreenChange();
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
  const uint64_t now = MonotonicNs();
  if (!force && now - lastPresentNs_ < 1000000000ull / 60) {
    return;
  }
  lastPresentNs_ = now;
  for (auto& [hwnd, window] : windows_) {
    PresentWithCursor(*window, [&] { window->Push(); });
  }
}

// The saver never sleeps: the platform holds each of its frames to the
// time its calls take at the machine speed (or a hack's -delay), here, when
// no input waits, waking early for input (and for a missing grab's next
// try).
void X11Display::Pace() {
  if (onTop_) {
    onTop_->Keep();
  }
  Present(true);
  if (!Paced()) {
    StartFrame(MonotonicNs());
    return;
  }
  HoldFrame([this] { CheckSignal(); },
            [this](uint64_t now, uint64_t due) {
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
            });
}

// --- windows ---

bool X11Display::Make(x11::SaverWindow& w, LPCSTR title) {
  w.x = x_.get();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = hack_ ? False : True;
  attributes.background_pixmap = None;
  // A hack's window reads no input: the daemon does.
  attributes.event_mask = hack_ ? ExposureMask | StructureNotifyMask
                                : ExposureMask | KeyPressMask | KeyReleaseMask | PointerMotionMask |
                                      ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  // Hidden, and sized when it is shown maximized; a hack's is a child of
  // its window.
  w.xwindow =
      XCreateWindow(x_->display, x_->screenWindow, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  if (w.xwindow == 0) {
    return false;
  }
  XStoreName(x_->display, w.xwindow, title != nullptr ? title : "");
  return true;
}

void X11Display::Hide(HWND hwnd, x11::SaverWindow& w) {
  if (input_->Target() == hwnd) {
    GiveBackPointer();
    input_->Detach();
  }
  if (onTop_) {
    onTop_->Stop(w.xwindow);
  }
  XUnmapWindow(x_->display, w.xwindow);
  XSync(x_->display, False);
}

bool X11Display::Show(HWND hwnd, x11::SaverWindow& w) {
  Display* d = x_->display;
  if (w.image == nullptr && !w.MakeFramebuffer(x_->width, x_->height)) {
    return false;
  }
  XMoveResizeWindow(d, w.xwindow, 0, 0, static_cast<unsigned>(x_->width),
                    static_cast<unsigned>(x_->height));
  if (hack_) {
    // No grab to wait for: it shows once its window does.
    XMapRaised(d, w.xwindow);
    XFlush(d);
    return true;
  }
  // The real pointer is hidden over it; the fish is drawn.
  XDefineCursor(d, w.xwindow, x_->invisible);
  // The input is the window's from before it shows.
  if (input_->Target() != hwnd) {
    input_->Detach();
    input_->Attach(w.xwindow, hwnd);
  }
  XMapRaised(d, w.xwindow);
  // Wait until it shows, then take the keyboard and the pointer.
  XEvent e;
  XIfEvent(
      d, &e,
      [](Display*, XEvent* ev, XPointer arg) -> Bool {
        return ev->type == MapNotify && ev->xmap.window == *reinterpret_cast<::Window*>(arg);
      },
      reinterpret_cast<XPointer>(&w.xwindow));
  w.mapped = true;
  input_->Shown();
  onTop_->Watch(w.xwindow);
  return true;
}

void X11Display::TakeDown(HWND hwnd, x11::SaverWindow& w) {
  if (input_->Target() == hwnd) {
    GiveBackPointer();
    input_->Detach();
  }
  if (onTop_) {
    onTop_->Stop(w.xwindow);
  }
  XDestroyWindow(x_->display, w.xwindow);
  w.xwindow = 0;
  XSync(x_->display, False);
}

void X11Display::Poll() {
  Present(false);
  Pump();
}

WPARAM X11Display::CharacterOf(LPARAM lParam) const {
  return input_->CharacterOf(lParam);
}

// --- the screen ---

DrawTarget* X11Display::ScreenTarget() {
  return x_->usable ? root_.get() : nullptr;  // other visuals: no screen context
}

int32_t X11Display::ScreenWidth() const {
  return x_->width;
}

int32_t X11Display::ScreenHeight() const {
  return x_->height;
}

}  // namespace bf
