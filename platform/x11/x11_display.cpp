#include "x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

namespace bf {
namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int signal) {
  g_signal = signal;
}

uint64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

bool g_xError = false;
int OnXError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

}  // namespace

struct X11Display::Connection {
  Display* display = nullptr;
  int screen = 0;
  ::Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  bool usable = false;  // a 24- or 32-bit TrueColor screen in 0x00RRGGBB
  bool shm = false;
  GC gc = nullptr;
  Cursor invisible = 0;

  ~Connection() {
    if (display != nullptr) {
      if (invisible != 0)
        XFreeCursor(display, invisible);
      if (gc != nullptr)
        XFreeGC(display, gc);
      XCloseDisplay(display);
    }
  }
};

// The root window as a source: its pixels are fetched with XGetImage.
class X11Display::Root : public DrawTarget {
 public:
  Root(Connection* x, int32_t w, int32_t h) : x_(x), w_(w), h_(h) {}
  Canvas Pixels() override { return Canvas{}; }
  Rect Clip() override { return Rect{0, 0, w_, h_}; }
  bool Remote() override { return true; }
  bool Fetch(const Rect& area, Bitmap& band) override {
    XImage* image =
        XGetImage(x_->display, x_->root, area.left, area.top, static_cast<unsigned>(area.Width()),
                  static_cast<unsigned>(area.Height()), AllPlanes, ZPixmap);
    if (image == nullptr) {
      return false;
    }
    // The screens taken are 0x00RRGGBB in 32-bit pixels, least byte first:
    // rows come over as they are, less the top byte.
    for (int32_t y = 0; y < area.Height(); y++) {
      uint32_t* out = band.Pixels() + static_cast<size_t>(y) * band.Width();
      if (image->bits_per_pixel == 32) {
        std::memcpy(out, image->data + static_cast<size_t>(y) * image->bytes_per_line,
                    static_cast<size_t>(area.Width()) * 4);
        for (int32_t x = 0; x < area.Width(); x++) {
          out[x] &= 0xFFFFFF;
        }
      } else {
        for (int32_t x = 0; x < area.Width(); x++) {
          out[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
        }
      }
    }
    XDestroyImage(image);
    return true;
  }

 private:
  Connection* x_;
  int32_t w_;
  int32_t h_;
};

// The saver's window, with the framebuffer it is drawn in.
struct X11Display::SaverWindow : public DrawTarget {
  Connection* x = nullptr;
  ::Window xwindow = 0;
  WNDPROC proc = nullptr;
  bool mapped = false;
  bool needsPaint = false;
  int32_t w = 0;
  int32_t h = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  std::unique_ptr<Bitmap> plain;  // the framebuffer without MIT-SHM
  std::vector<Rect> damage;

  Canvas Pixels() override {
    if (image == nullptr) {
      return Canvas{};
    }
    return Canvas{reinterpret_cast<uint32_t*>(image->data), w, h, image->bytes_per_line / 4};
  }
  Rect Clip() override { return Rect{0, 0, w, h}; }
  void Damaged(const Rect& r) override {
    if (damage.size() >= 64) {
      Rect all = damage[0];
      for (const Rect& d : damage) {
        all = Rect{std::min(all.left, d.left), std::min(all.top, d.top),
                   std::max(all.right, d.right), std::max(all.bottom, d.bottom)};
      }
      damage.assign(1, all);
    }
    damage.push_back(r);
  }

  bool MakeFramebuffer(int32_t width, int32_t height) {
    w = width;
    h = height;
    if (x->shm) {
      image = XShmCreateImage(x->display, x->visual, static_cast<unsigned>(x->depth), ZPixmap,
                              nullptr, &shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
      if (image != nullptr) {
        shm.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
        shm.shmaddr = shm.shmid >= 0 ? static_cast<char*>(shmat(shm.shmid, nullptr, 0))
                                     : reinterpret_cast<char*>(-1);
        if (shm.shmaddr != reinterpret_cast<char*>(-1)) {
          image->data = shm.shmaddr;
          shm.readOnly = False;
          g_xError = false;
          XErrorHandler previous = XSetErrorHandler(OnXError);
          XShmAttach(x->display, &shm);
          XSync(x->display, False);
          XSetErrorHandler(previous);
          shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides let go
          if (!g_xError) {
            return true;
          }
          shmdt(shm.shmaddr);
        } else if (shm.shmid >= 0) {
          shmctl(shm.shmid, IPC_RMID, nullptr);
        }
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
      }
      x->shm = false;
    }
    plain = Bitmap::Create(w, h, 0);
    if (!plain) {
      return false;
    }
    image = XCreateImage(x->display, x->visual, static_cast<unsigned>(x->depth), ZPixmap, 0,
                         reinterpret_cast<char*>(plain->Pixels()), static_cast<unsigned>(w),
                         static_cast<unsigned>(h), 32, w * 4);
    return image != nullptr;
  }

  void Push() {
    if (image == nullptr || !mapped) {
      damage.clear();
      return;
    }
    for (const Rect& d : damage) {
      const Rect r = d.Intersect(Clip());
      if (r.Empty())
        continue;
      if (plain) {
        XPutImage(x->display, xwindow, x->gc, image, r.left, r.top, r.left, r.top,
                  static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()));
      } else {
        XShmPutImage(x->display, xwindow, x->gc, image, r.left, r.top, r.left, r.top,
                     static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()), False);
      }
    }
    damage.clear();
    // The server has read the shared pixels before they are drawn on again.
    XSync(x->display, False);
  }

  ~SaverWindow() override {
    if (image != nullptr) {
      if (!plain) {
        XShmDetach(x->display, &shm);
        XSync(x->display, False);
        shmdt(shm.shmaddr);
      }
      image->data = nullptr;
      XDestroyImage(image);
    }
  }
};

X11Display::X11Display() = default;

X11Display::~X11Display() {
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

std::unique_ptr<X11Display> X11Display::Open(std::string* error) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    *error = "cannot open the X display: DISPLAY is not set";
    return nullptr;
  }
  std::unique_ptr<X11Display> d(new X11Display());
  d->x_ = std::make_unique<Connection>();
  Connection& x = *d->x_;
  x.display = XOpenDisplay(name);
  if (x.display == nullptr) {
    *error = std::string("cannot open the X display '") + name +
             "' (is the X server running, and may this user connect to it?)";
    return nullptr;
  }
  x.screen = DefaultScreen(x.display);
  x.root = RootWindow(x.display, x.screen);
  x.visual = DefaultVisual(x.display, x.screen);
  x.depth = DefaultDepth(x.display, x.screen);
  x.usable = x.visual->c_class == TrueColor && (x.depth == 24 || x.depth == 32) &&
             x.visual->red_mask == 0xFF0000 && x.visual->green_mask == 0xFF00 &&
             x.visual->blue_mask == 0xFF && ImageByteOrder(x.display) == LSBFirst;
  x.shm = XShmQueryExtension(x.display) != False;
  x.gc = XCreateGC(x.display, x.root, 0, nullptr);
  // The invisible cursor: an empty mask.
  const char empty[1] = {0};
  Pixmap blank = XCreateBitmapFromData(x.display, x.root, empty, 1, 1);
  XColor black{};
  x.invisible = XCreatePixmapCursor(x.display, blank, blank, &black, &black, 0, 0);
  XFreePixmap(x.display, blank);

  d->width_ = DisplayWidth(x.display, x.screen);
  d->height_ = DisplayHeight(x.display, x.screen);
  d->root_ = std::make_unique<Root>(&x, d->width_, d->height_);
  d->instance_ = d->handles_.Allocate();

  if (const char* fps = std::getenv("BUBBLEFISH_FPS")) {
    char* end = nullptr;
    const long n = std::strtol(fps, &end, 10);
    if (*fps != '\0' && *end == '\0' && n >= 0 && n <= 100000) {
      d->fps_ = static_cast<uint32_t>(n);
    } else {
      std::fprintf(stderr,
                   "bubblefish: BUBBLEFISH_FPS='%s' is not a whole number from 0; "
                   "using %u\n",
                   fps, d->fps_);
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  d->frameStartNs_ = NowNs();
  return d;
}

// --- signals, events and pacing ---

void X11Display::RestoreAndExit(int signal) {
  // The desktop is usable again at once: the window is gone, and with it the
  // grabs.
  XUngrabKeyboard(x_->display, CurrentTime);
  XUngrabPointer(x_->display, CurrentTime);
  for (auto& [hwnd, window] : windows_) {
    if (window->xwindow != 0) {
      XDestroyWindow(x_->display, window->xwindow);
      window->xwindow = 0;
    }
  }
  XSync(x_->display, False);
  _exit(128 + signal);
}

void X11Display::CheckSignal() {
  if (g_signal != 0) {
    RestoreAndExit(g_signal);
  }
}

X11Display::SaverWindow* X11Display::FindWindow(HWND hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.get();
}

namespace {

WPARAM VirtualKey(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z)
    return static_cast<WPARAM>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z)
    return static_cast<WPARAM>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9)
    return static_cast<WPARAM>('0' + (sym - XK_0));
  if (sym >= XK_F1 && sym <= XK_F12)
    return static_cast<WPARAM>(VK_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_space:
      return VK_SPACE;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_Tab:
      return VK_TAB;
    case XK_BackSpace:
      return VK_BACK;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return VK_MENU;
    default: {
      const WPARAM low = static_cast<WPARAM>(sym & 0xFF);
      return low != 0 ? low : 0xFF;
    }
  }
}

WPARAM MouseFlags(unsigned state) {
  WPARAM flags = 0;
  if (state & Button1Mask)
    flags |= MK_LBUTTON;
  if (state & Button3Mask)
    flags |= MK_RBUTTON;
  if (state & Button2Mask)
    flags |= MK_MBUTTON;
  if (state & ShiftMask)
    flags |= MK_SHIFT;
  if (state & ControlMask)
    flags |= MK_CONTROL;
  return flags;
}

}  // namespace

void X11Display::HandleEvent(void* raw) {
  XEvent& e = *static_cast<XEvent*>(raw);
  HWND hwnd = 0;
  for (auto& [h, window] : windows_) {
    if (window->xwindow == e.xany.window) {
      hwnd = h;
    }
  }
  SaverWindow* w = FindWindow(hwnd);
  if (w == nullptr) {
    return;
  }
  switch (e.type) {
    case Expose:
      w->needsPaint = true;
      break;
    case MapNotify:
      w->mapped = true;
      break;
    case UnmapNotify:
      w->mapped = false;
      break;
    case KeyPress:
    case KeyRelease: {
      char text[8];
      KeySym sym = 0;
      const int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
      const WPARAM key = VirtualKey(sym);
      const bool press = e.type == KeyPress;
      const bool alt = (e.xkey.state & Mod1Mask) != 0;
      const unsigned keycode = e.xkey.keycode & 0xFF;
      if (press) {
        characterOfKeycode_[keycode] = n == 1 ? static_cast<uint8_t>(text[0]) : 0;
      }
      const bool system = key == VK_MENU || key == VK_F10 || alt;
      LPARAM lParam = static_cast<LPARAM>(1u | (keycode << 16) | (alt ? (1u << 29) : 0u));
      if (!press) {
        lParam = static_cast<LPARAM>(static_cast<uint32_t>(lParam) | 0xC0000000u);
      }
      const UINT message =
          press ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
      queue_.Post(MSG{hwnd, message, key, lParam});
      break;
    }
    case MotionNotify:
      queue_.PostMouseMove(
          hwnd, MouseFlags(e.xmotion.state),
          MAKELPARAM(static_cast<WORD>(e.xmotion.x), static_cast<WORD>(e.xmotion.y)));
      break;
    case ButtonPress:
    case ButtonRelease: {
      const bool press = e.type == ButtonPress;
      UINT message = 0;
      unsigned bit = 0;
      if (e.xbutton.button == Button1) {
        message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        bit = Button1Mask;
      } else if (e.xbutton.button == Button3) {
        message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        bit = Button3Mask;
      } else if (e.xbutton.button == Button2) {
        message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        bit = Button2Mask;
      }
      if (message != 0) {
        // The state is before the event: the button itself is added or
        // taken away.
        const unsigned state = press ? (e.xbutton.state | bit) : (e.xbutton.state & ~bit);
        queue_.Post(
            MSG{hwnd, message, MouseFlags(state),
                MAKELPARAM(static_cast<WORD>(e.xbutton.x), static_cast<WORD>(e.xbutton.y))});
      }
      break;
    }
    default:
      break;
  }
}

void X11Display::Pump() {
  while (XPending(x_->display) > 0) {
    XEvent e;
    XNextEvent(x_->display, &e);
    HandleEvent(&e);
  }
}

void X11Display::Present(bool force) {
  const uint64_t now = NowNs();
  if (!force && now - lastPresentNs_ < 1000000000ull / 60) {
    return;
  }
  lastPresentNs_ = now;
  for (auto& [hwnd, window] : windows_) {
    window->Push();
  }
}

// The saver never sleeps: the platform holds each of its frames to 1/fps s,
// here, when it finds the queue empty, waking early for input.
void X11Display::Pace() {
  Present(true);
  if (fps_ == 0) {
    frameStartNs_ = NowNs();
    return;
  }
  const uint64_t budget = 1000000000ull / fps_;
  const uint64_t due = frameStartNs_ + budget;
  for (;;) {
    CheckSignal();
    const uint64_t now = NowNs();
    if (queue_.Size() > 0) {
      return;  // input came: handled now, the frame's budget still runs
    }
    if (now >= due) {
      frameStartNs_ = now;
      return;
    }
    pollfd fd{ConnectionNumber(x_->display), POLLIN, 0};
    const int waitMs = static_cast<int>((due - now + 999999) / 1000000);
    if (XPending(x_->display) == 0) {
      poll(&fd, 1, waitMs);
    }
    Pump();
  }
}

// --- windows ---

ATOM X11Display::RegisterClass(const WNDCLASS* wc) {
  CheckSignal();
  return classes_.Register(wc);
}

HICON X11Display::LoadIcon(HINSTANCE hInstance, LPCSTR name) {
  CheckSignal();
  if (hInstance != instance_ || !IS_INTRESOURCE(name)) {
    return 0;
  }
  const auto id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  const EmbeddedResource* r = kEmbeddedResources.Find(ResourceKind::kIcon, id);
  auto image = r ? ParseIconFile(r->data, r->size, ResourceKind::kIcon) : std::nullopt;
  const HICON handle = image ? handles_.Allocate() : 0;
  if (handle != 0) {
    icons_.emplace(handle, std::move(*image));
  }
  return handle;
}

HWND X11Display::CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD, int16_t, int16_t,
                              int16_t, int16_t, HWND, HMENU, HINSTANCE, LPVOID) {
  CheckSignal();
  const WNDCLASS* wc = classes_.Find(lpClassName);
  if (wc == nullptr) {
    return 0;
  }
  const HWND hwnd = handles_.Allocate();
  if (hwnd == 0) {
    return 0;
  }
  auto window = std::make_unique<SaverWindow>();
  window->x = x_.get();
  window->proc = wc->lpfnWndProc;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | PointerMotionMask |
                          ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  // Hidden, and sized when it is shown maximized.
  window->xwindow =
      XCreateWindow(x_->display, x_->root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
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
  CheckSignal();
  SaverWindow* w = FindWindow(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  const BOOL was = w->mapped ? TRUE : FALSE;
  Display* d = x_->display;
  if (nCmdShow == SW_HIDE) {
    XUngrabKeyboard(d, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    XUnmapWindow(d, w->xwindow);
    XSync(d, False);
    w->mapped = false;
    return was;
  }
  if (w->image == nullptr && !w->MakeFramebuffer(width_, height_)) {
    return FALSE;
  }
  XMoveResizeWindow(d, w->xwindow, 0, 0, static_cast<unsigned>(width_),
                    static_cast<unsigned>(height_));
  XDefineCursor(d, w->xwindow, CursorFor(currentCursor_));
  XMapRaised(d, w->xwindow);
  // Wait until it shows, then take the keyboard and the pointer; another
  // client may hold them for a moment.
  XEvent e;
  XIfEvent(
      d, &e,
      [](Display*, XEvent* ev, XPointer arg) -> Bool {
        return ev->type == MapNotify && ev->xmap.window == *reinterpret_cast<::Window*>(arg);
      },
      reinterpret_cast<XPointer>(&w->xwindow));
  w->mapped = true;
  for (int i = 0; i < 100; i++) {
    if (XGrabKeyboard(d, w->xwindow, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
        GrabSuccess) {
      break;
    }
    usleep(10000);
  }
  for (int i = 0; i < 100; i++) {
    if (XGrabPointer(d, w->xwindow, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess) {
      break;
    }
    usleep(10000);
  }
  w->needsPaint = true;
  return was;
}

void X11Display::UpdateWindow(HWND hwnd) {
  CheckSignal();
  SaverWindow* w = FindWindow(hwnd);
  if (w != nullptr && w->mapped && w->needsPaint) {
    CallWindowProcedure(w->proc, hwnd, WM_PAINT, 0, 0);
    Present(true);
  }
}

BOOL X11Display::DestroyWindow(HWND hwnd) {
  CheckSignal();
  SaverWindow* w = FindWindow(hwnd);
  if (w == nullptr) {
    return FALSE;
  }
  XUngrabKeyboard(x_->display, CurrentTime);
  XUngrabPointer(x_->display, CurrentTime);
  XDestroyWindow(x_->display, w->xwindow);
  w->xwindow = 0;
  XSync(x_->display, False);
  gdi_.DetachTarget(w);
  queue_.RemoveWindow(hwnd);
  windows_.erase(hwnd);
  handles_.Release(hwnd);
  return TRUE;
}

HDC X11Display::BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  CheckSignal();
  SaverWindow* w = FindWindow(hwnd);
  if (w == nullptr || ps == nullptr) {
    return 0;
  }
  w->needsPaint = false;
  return paintContexts_.Begin(gdi_, w, hwnd, ps, w->w, w->h);
}

void X11Display::EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  CheckSignal();
  paintContexts_.End(gdi_, hwnd, ps);
}

LRESULT X11Display::DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  CheckSignal();
  if (message == WM_PAINT) {
    if (SaverWindow* w = FindWindow(hwnd)) {
      w->needsPaint = false;
    }
  }
  return 0;
}

BOOL X11Display::PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
  CheckSignal();
  Present(false);
  Pump();
  if (queue_.Size() == 0 && !std::any_of(windows_.begin(), windows_.end(), [](const auto& w) {
        return w.second->mapped && w.second->needsPaint;
      })) {
    Pace();
  }
  if (queue_.Take(msg, hwnd, first, last, (flags & PM_REMOVE) != 0)) {
    return TRUE;
  }
  for (const auto& [h, w] : windows_) {
    const MSG paint{h, WM_PAINT, 0, 0};
    if (w->mapped && w->needsPaint && MessageQueue::Matches(paint, hwnd, first, last)) {
      *msg = paint;
      return TRUE;
    }
  }
  *msg = MSG{0, 0, 0, 0};
  return FALSE;
}

BOOL X11Display::TranslateMessage(const MSG* msg) {
  CheckSignal();
  const WPARAM c =
      msg != nullptr ? characterOfKeycode_[(static_cast<uint32_t>(msg->lParam) >> 16) & 0xFF] : 0;
  return PostCharacter(queue_, msg, c) ? TRUE : FALSE;
}

LONG X11Display::DispatchMessage(const MSG* msg) {
  CheckSignal();
  SaverWindow* w = msg != nullptr ? FindWindow(msg->hwnd) : nullptr;
  if (w == nullptr) {
    return 0;
  }
  return CallWindowProcedure(w->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// --- cursors ---

unsigned long X11Display::CursorFor(HCURSOR hcur) {
  auto it = cursors_.find(hcur);
  return it == cursors_.end() ? x_->invisible : it->second;
}

HCURSOR X11Display::LoadCursor(HINSTANCE hInstance, LPCSTR name) {
  CheckSignal();
  if (hInstance != instance_ || !IS_INTRESOURCE(name)) {
    return 0;
  }
  const auto id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  const EmbeddedResource* r = kEmbeddedResources.Find(ResourceKind::kCursor, id);
  auto image = r ? ParseIconFile(r->data, r->size, ResourceKind::kCursor) : std::nullopt;
  if (!image) {
    return 0;
  }
  // A two-colour cursor loses nothing: shown pixels are black or white.
  const int32_t w = image->width, h = image->height;
  const int32_t stride = (w + 7) / 8;
  std::vector<char> source(static_cast<size_t>(stride) * h, 0), mask(source.size(), 0);
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      const size_t i = image->At(x, y);
      const size_t byte = static_cast<size_t>(y) * stride + x / 8;
      const char bit = static_cast<char>(1 << (x % 8));
      if (image->mask[i] == 0) {
        mask[byte] = static_cast<char>(mask[byte] | bit);
        if (image->xorPixel[i] == 0xFFFFFF) {
          source[byte] = static_cast<char>(source[byte] | bit);
        }
      }
    }
  }
  Display* d = x_->display;
  Pixmap src = XCreateBitmapFromData(d, x_->root, source.data(), static_cast<unsigned>(w),
                                     static_cast<unsigned>(h));
  Pixmap msk = XCreateBitmapFromData(d, x_->root, mask.data(), static_cast<unsigned>(w),
                                     static_cast<unsigned>(h));
  XColor white{}, black{};
  white.red = white.green = white.blue = 0xFFFF;
  const Cursor cursor =
      XCreatePixmapCursor(d, src, msk, &white, &black, static_cast<unsigned>(image->hotX),
                          static_cast<unsigned>(image->hotY));
  XFreePixmap(d, src);
  XFreePixmap(d, msk);
  const HCURSOR handle = handles_.Allocate();
  if (handle == 0) {
    XFreeCursor(d, cursor);
    return 0;
  }
  cursors_[handle] = cursor;
  return handle;
}

HCURSOR X11Display::SetCursor(HCURSOR hcur) {
  CheckSignal();
  const HCURSOR previous = currentCursor_;
  currentCursor_ = hcur;
  for (auto& [h, w] : windows_) {
    XDefineCursor(x_->display, w->xwindow, CursorFor(hcur));
  }
  XFlush(x_->display);
  return previous;
}

BOOL X11Display::DestroyCursor(HCURSOR hcur) {
  CheckSignal();
  auto it = cursors_.find(hcur);
  if (it == cursors_.end()) {
    return FALSE;
  }
  if (currentCursor_ == hcur) {
    for (auto& [h, w] : windows_) {
      XDefineCursor(x_->display, w->xwindow, x_->invisible);
    }
  }
  XFreeCursor(x_->display, it->second);
  cursors_.erase(it);
  handles_.Release(hcur);
  return TRUE;
}

void X11Display::GetCursorPos(POINT* pt) {
  CheckSignal();
  ::Window rootReturn, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(x_->display, x_->root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
  if (pt != nullptr) {
    *pt = POINT{static_cast<int16_t>(rx), static_cast<int16_t>(ry)};
  }
}

void X11Display::SetCursorPos(int16_t x, int16_t y) {
  CheckSignal();
  const int cx = std::clamp<int>(x, 0, width_ - 1);
  const int cy = std::clamp<int>(y, 0, height_ - 1);
  XWarpPointer(x_->display, None, x_->root, 0, 0, 0, 0, cx, cy);
  XFlush(x_->display);
}

// --- message box ---

int16_t X11Display::MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT style) {
  CheckSignal();
  Display* d = x_->display;
  std::vector<std::string> lines;
  {
    std::istringstream in(text != nullptr ? text : "");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  const int lineHeight = font ? font->ascent + font->descent + 2 : 15;
  int textWidth = 200;
  for (const std::string& l : lines) {
    const int lw = font ? XTextWidth(font, l.c_str(), static_cast<int>(l.size()))
                        : static_cast<int>(l.size()) * 7;
    textWidth = std::max(textWidth, lw);
  }
  const int icon = 40, margin = 16, buttonW = 80, buttonH = 26;
  const int w = margin * 3 + icon + textWidth;
  const int h = margin * 3 + std::max(icon, lineHeight * static_cast<int>(lines.size())) + buttonH;
  XSetWindowAttributes a{};
  a.background_pixel = 0xC0C0C0;
  a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
  ::Window box =
      XCreateWindow(d, x_->root, (width_ - w) / 2, (height_ - h) / 2, static_cast<unsigned>(w),
                    static_cast<unsigned>(h), 1, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixel | CWEventMask, &a);
  if (box == 0) {
    std::printf("[%s]\n%s\n", caption ? caption : "", text ? text : "");
    std::fflush(stdout);
    return IDOK;
  }
  XStoreName(d, box, caption != nullptr ? caption : "Error");
  XSizeHints hints{};
  hints.flags = PPosition | PMinSize | PMaxSize;
  hints.x = (width_ - w) / 2;
  hints.y = (height_ - h) / 2;
  hints.min_width = hints.max_width = w;
  hints.min_height = hints.max_height = h;
  XSetWMNormalHints(d, box, &hints);
  GC gc = XCreateGC(d, box, 0, nullptr);
  if (font)
    XSetFont(d, gc, font->fid);
  XMapRaised(d, box);
  const int bx = (w - buttonW) / 2, by = h - margin - buttonH;
  bool open = true;
  while (open) {
    if (g_signal != 0) {
      XDestroyWindow(d, box);
      RestoreAndExit(g_signal);
    }
    XEvent e;
    if (!XCheckWindowEvent(d, box, a.event_mask, &e)) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 100);
      continue;
    }
    switch (e.type) {
      case MapNotify:
        XSetInputFocus(d, box, RevertToParent, CurrentTime);
        break;
      case Expose: {
        if (e.xexpose.count != 0)
          break;
        // The style's icon, drawn simply: a stop sign or an exclamation mark.
        const bool stop = (style & 0x70) == MB_ICONHAND;
        XSetForeground(d, gc, stop ? 0xFF0000 : 0xFFFF00);
        XFillArc(d, box, gc, margin, margin, icon, icon, 0, 360 * 64);
        XSetForeground(d, gc, 0x000000);
        XDrawArc(d, box, gc, margin, margin, icon, icon, 0, 360 * 64);
        if (stop) {
          XSetForeground(d, gc, 0xFFFFFF);
          XFillRectangle(d, box, gc, margin + 8, margin + icon / 2 - 4, icon - 16, 8);
        } else {
          XFillRectangle(d, box, gc, margin + icon / 2 - 2, margin + 8, 5, 16);
          XFillRectangle(d, box, gc, margin + icon / 2 - 2, margin + 28, 5, 5);
        }
        XSetForeground(d, gc, 0x000000);
        int y = margin + (font ? font->ascent : 12);
        for (const std::string& l : lines) {
          XDrawString(d, box, gc, margin * 2 + icon, y, l.c_str(), static_cast<int>(l.size()));
          y += lineHeight;
        }
        XSetForeground(d, gc, 0xFFFFFF);
        XFillRectangle(d, box, gc, bx, by, buttonW, buttonH);
        XSetForeground(d, gc, 0x000000);
        XDrawRectangle(d, box, gc, bx, by, buttonW, buttonH);
        XDrawString(d, box, gc, bx + buttonW / 2 - 6, by + buttonH / 2 + 4, "OK", 2);
        break;
      }
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space || sym == XK_Escape) {
          open = false;
        }
        break;
      }
      case ButtonPress:
        if (e.xbutton.x >= bx && e.xbutton.x < bx + buttonW && e.xbutton.y >= by &&
            e.xbutton.y < by + buttonH) {
          open = false;
        }
        break;
      default:
        break;
    }
  }
  XFreeGC(d, gc);
  if (font)
    XFreeFont(d, font);
  XDestroyWindow(d, box);
  XSync(d, False);
  return IDOK;
}

// --- metrics, contexts, drawing ---

int16_t X11Display::GetSystemMetrics(int16_t index) {
  CheckSignal();
  if (index == SM_CXSCREEN)
    return static_cast<int16_t>(std::min(width_, 32767));
  if (index == SM_CYSCREEN)
    return static_cast<int16_t>(std::min(height_, 32767));
  return 0;
}

DrawTarget* X11Display::TargetOf(HWND hwnd) {
  if (hwnd == 0) {
    return x_->usable ? root_.get() : nullptr;  // other visuals: no screen context
  }
  return FindWindow(hwnd);
}

HDC X11Display::GetDC(HWND hwnd) {
  CheckSignal();
  DrawTarget* t = TargetOf(hwnd);
  return t != nullptr ? gdi_.CreateDisplayContext(t) : 0;
}

HDC X11Display::GetWindowDC(HWND hwnd) {
  return GetDC(hwnd);
}

int16_t X11Display::ReleaseDC(HWND hwnd, HDC hdc) {
  CheckSignal();
  DrawTarget* t = hwnd == 0 ? static_cast<DrawTarget*>(root_.get()) : FindWindow(hwnd);
  return t != nullptr && !paintContexts_.Holds(hdc) && gdi_.ReleaseDisplayContext(hdc, t) ? 1 : 0;
}

HDC X11Display::CreateCompatibleDC(HDC hdc) {
  CheckSignal();
  return gdi_.CreateCompatibleDC(hdc);
}
HBITMAP X11Display::CreateCompatibleBitmap(HDC hdc, int16_t cx, int16_t cy) {
  CheckSignal();
  return gdi_.CreateCompatibleBitmap(hdc, cx, cy);
}
HBRUSH X11Display::CreateSolidBrush(COLORREF c) {
  CheckSignal();
  return gdi_.CreateSolidBrush(c);
}
HPEN X11Display::CreatePen(int16_t style, int16_t width, COLORREF c) {
  CheckSignal();
  return gdi_.CreatePen(style, width, c);
}
HGDIOBJ X11Display::GetStockObject(int16_t i) {
  CheckSignal();
  return gdi_.GetStockObject(i);
}
HGDIOBJ X11Display::SelectObject(HDC hdc, HGDIOBJ o) {
  CheckSignal();
  return gdi_.SelectObject(hdc, o);
}
BOOL X11Display::DeleteObject(HGDIOBJ o) {
  CheckSignal();
  return gdi_.DeleteObject(o);
}
BOOL X11Display::DeleteDC(HDC hdc) {
  CheckSignal();
  return gdi_.DeleteDC(hdc);
}
BOOL X11Display::Rectangle(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  CheckSignal();
  return gdi_.Rectangle(hdc, l, t, r, b);
}
BOOL X11Display::BitBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
                        int16_t ys, DWORD rop) {
  CheckSignal();
  return gdi_.BitBlt(dst, x, y, cx, cy, src, xs, ys, rop);
}
BOOL X11Display::StretchBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src,
                            int16_t xs, int16_t ys, int16_t cxs, int16_t cys, DWORD rop) {
  CheckSignal();
  return gdi_.StretchBlt(dst, x, y, cx, cy, src, xs, ys, cxs, cys, rop);
}
BOOL X11Display::Ellipse(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  CheckSignal();
  return gdi_.Ellipse(hdc, l, t, r, b);
}

DWORD X11Display::timeGetTime() {
  CheckSignal();
  return static_cast<DWORD>(NowNs() / 1000000ull);
}

}  // namespace bf
