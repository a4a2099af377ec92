#include <X11/extensions/XInput2.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system/exit_status.h"
#include "x11_internal.h"

namespace bf::x11 {
namespace {

// The display's name, for the line that says it was lost.
std::string g_name;
int g_trapping = 0;
bool g_trapped = false;
bool g_unexpected = false;
bool g_holding = false;
std::string g_held;

int OnXError(Display* display, XErrorEvent* e) {
  if (g_trapping > 0) {
    g_trapped = true;
    return 0;
  }
  if (!g_unexpected) {
    char text[128] = {};
    XGetErrorText(display, e->error_code, text, sizeof text);
    char line[256];
    std::snprintf(line, sizeof line,
                  "bubblefish: the X server refused a request (%s, request %u.%u)\n", text,
                  e->request_code, e->minor_code);
    if (g_holding) {
      g_held = line;
    } else {
      std::fputs(line, stderr);
    }
  }
  g_unexpected = true;
  return 0;
}

[[noreturn]] int OnIoError(Display*) {
  std::fprintf(stderr, "bubblefish: lost the connection to the X display '%s'\n", g_name.c_str());
  _exit(kExitCannotStart);
}

// XOpenDisplay, with what Xlib writes on stderr while it tries (the
// server's reason for refusing, such as "Authorization required, ...")
// kept for our own line instead: in *said, its lines joined.
Display* OpenQuietly(const char* name, std::string* said) {
  std::fflush(stderr);
  const int kept = memfd_create("xlib-says", MFD_CLOEXEC);
  const int saved = kept >= 0 ? dup(2) : -1;
  if (saved < 0 || dup2(kept, 2) < 0) {
    if (saved >= 0)
      close(saved);
    if (kept >= 0)
      close(kept);
    return XOpenDisplay(name);
  }
  Display* display = XOpenDisplay(name);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  char text[512];
  const ssize_t n = pread(kept, text, sizeof text, 0);
  close(kept);
  std::string line;
  for (ssize_t i = 0; i < n; i++) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ')
        line += "; ";
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      line += c;
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';'))
    line.pop_back();
  *said = line;
  return display;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);  // earlier requests' errors are not this trap's
  if (g_trapping++ == 0)
    g_trapped = false;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  if (--g_trapping == 0)
    g_trapped = false;
}

bool ErrorTrap::Failed() {
  XSync(display_, False);
  return g_trapped;
}

bool UnexpectedError() {
  return g_unexpected;
}

void HoldErrors() {
  g_holding = true;
}

void ReportHeldError() {
  if (!g_held.empty()) {
    std::fputs(g_held.c_str(), stderr);
    g_held.clear();
  }
}

std::unique_ptr<Connection> Connection::Open(std::string* error) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    *error = "cannot open the X display: DISPLAY is not set";
    return nullptr;
  }
  auto x = std::make_unique<Connection>();
  std::string said;
  x->display = OpenQuietly(name, &said);
  if (x->display == nullptr) {
    *error = std::string("cannot open the X display '") + name + "' (" +
             (said.empty() ? "is the X server running, and may this user connect to it?"
                           : "refused: " + said) +
             ")";
    return nullptr;
  }
  g_name = name;
  XSetIOErrorHandler(OnIoError);
  XSetErrorHandler(OnXError);
  Display* d = x->display;
  x->screen = DefaultScreen(d);
  x->root = RootWindow(d, x->screen);
  x->screenWindow = x->root;
  x->source = x->root;
  x->visual = DefaultVisual(d, x->screen);
  x->depth = DefaultDepth(d, x->screen);
  x->alpha = AlphaOf(x->visual, x->depth);
  x->width = DisplayWidth(d, x->screen);
  x->height = DisplayHeight(d, x->screen);
  x->usable = x->Unusable().empty();
  x->shm = XShmQueryExtension(d) != False;
  int opcode = 0, event = 0, errorBase = 0;
  if (XQueryExtension(d, "XInputExtension", &opcode, &event, &errorBase)) {
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1)))
      x->xiOpcode = opcode;
  }
  x->gc = XCreateGC(d, x->root, 0, nullptr);
  // The invisible cursor: an empty mask.
  const char empty[1] = {0};
  Pixmap blank = XCreateBitmapFromData(d, x->root, empty, 1, 1);
  XColor black{};
  x->invisible = XCreatePixmapCursor(d, blank, blank, &black, &black, 0, 0);
  XFreePixmap(d, blank);
  return x;
}

std::string Connection::Unusable() const {
  if (width > kLargestSide || height > kLargestSide) {
    return "the screen is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the " + std::to_string(kLargestSide) + " a side can have";
  }
  const bool trueColor = visual->c_class == TrueColor && (depth == 24 || depth == 32) &&
                         visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                         visual->blue_mask == 0xFF && ImageByteOrder(display) == LSBFirst;
  if (!trueColor) {
    return "the screen is " + std::to_string(depth) +
           "-bit, not 24- or 32-bit TrueColor in 0x00RRGGBB";
  }
  return "";
}

uint32_t AlphaOf(const Visual* visual, int depth) {
  if (visual == nullptr || visual->c_class != TrueColor || depth != 32) {
    return 0;
  }
  return ~static_cast<uint32_t>(visual->red_mask | visual->green_mask | visual->blue_mask);
}

Connection::~Connection() {
  if (display != nullptr) {
    if (invisible != 0)
      XFreeCursor(display, invisible);
    if (gc != nullptr)
      XFreeGC(display, gc);
    XCloseDisplay(display);
  }
}

}  // namespace bf::x11
