// The cursor on Wayland: the saver's pointer is its own (real_display.h),
// drawn into the frames at the desktop's cursor size; the real one is hidden
// over the saver (wayland_input.cpp).
#include <algorithm>
#include <cstdlib>

#include "wayland_internal.h"

namespace bf {

// XCURSOR_SIZE, as the desktop's cursor themes take it (24 where it is not
// set), in the pixels the saver draws in.
int32_t WaylandDisplay::DesktopCursorSize() const {
  int32_t size = kUsualCursorSize;
  if (const char* text = std::getenv("XCURSOR_SIZE")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && value > 0 && value <= 1024) {
      size = static_cast<int32_t>(value);
    }
  }
  // The screen may be drawn at more pixels than the layout's logical ones.
  return std::max(1, static_cast<int32_t>(size * w_->layout.factor + 0.5));
}

WPARAM WaylandDisplay::PointerFlags() const {
  return input_->Flags();
}

}  // namespace bf
