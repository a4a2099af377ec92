// The cursor on X11: the saver's pointer is its own (real_display.h), so
// the real pointer is hidden over the saver and never warped while it runs;
// the fish is drawn into the framebuffer at the desktop's cursor size. When
// the saver's window goes, the real pointer is put once where the fish was.
#include <X11/Xresource.h>

#include <cstdlib>
#include <cstring>

#include "x11_input.h"
#include "x11_internal.h"

namespace bf {
namespace {

// A whole number of pixels from a setting's text (0: none).
int32_t Pixels(const char* text) {
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && value > 0 && value <= 1024 ? static_cast<int32_t>(value) : 0;
}

}  // namespace

// As Xcursor finds it: XCURSOR_SIZE, else the Xcursor.size resource, else
// from Xft.dpi (16 points); 0 where none says.
int32_t X11Display::DesktopCursorSize() const {
  if (const int32_t size = Pixels(std::getenv("XCURSOR_SIZE"))) {
    return size;
  }
  const char* resources = XResourceManagerString(x_->display);
  if (resources == nullptr) {
    return 0;
  }
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (db == nullptr) {
    return 0;
  }
  int32_t size = 0;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xcursor.size", "Xcursor.Size", &type, &value) && value.addr != nullptr) {
    size = Pixels(value.addr);
  }
  if (size == 0 && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) &&
      value.addr != nullptr) {
    size = Pixels(value.addr) * 16 / 72;
  }
  XrmDestroyDatabase(db);
  return size;
}

WPARAM X11Display::PointerFlags() const {
  return hack_ ? 0 : input_->Flags();
}

void X11Display::GiveBackPointer() {
  if (hack_ || pointerGiven_) {
    return;  // in hack mode the daemon's pointer was never taken
  }
  pointerGiven_ = true;
  const POINT p = pointer_.Position();
  // Only on the saver's screen: with the root as the source, the server
  // moves the pointer only if it is on that root's screen, and leaves one
  // on another screen where it is. A warp across screens is not only
  // needless: it corrupts the memory of Xvfb (21.1), which aborts as it
  // ends or resets.
  XWarpPointer(x_->display, x_->root, x_->root, 0, 0, 0, 0, p.x, p.y);
  XFlush(x_->display);
}

}  // namespace bf
