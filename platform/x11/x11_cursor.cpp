// The cursors: the fish cursors as two-colour pixmap cursors, and the
// pointer's position. In hack mode the pointer is the backend's own and the
// cursor's picture is drawn into the framebuffer (x11_hack.h); while the
// monitor sleeps the saver's warps are held back (x11_monitor_sleep.h).
#include <algorithm>
#include <vector>

#include "x11_hack.h"
#include "x11_input.h"
#include "x11_internal.h"
#include "x11_monitor_sleep.h"

namespace bf {

unsigned long X11Display::CursorFor(HCURSOR hcur) {
  auto it = cursors_.find(hcur);
  return it == cursors_.end() ? x_->invisible : it->second;
}

HCURSOR X11Display::LoadCursor(HINSTANCE hInstance, LPCSTR name) {
  auto image = EmbeddedCursor(hInstance, name);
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
  if (hack_) {
    hack_->KeepCursor(handle, std::move(*image));
  }
  return handle;
}

HCURSOR X11Display::SetCursor(HCURSOR hcur) {
  const HCURSOR previous = currentCursor_;
  currentCursor_ = hcur;
  if (hack_) {
    return previous;  // drawn at the next frame
  }
  for (auto& [h, w] : windows_) {
    XDefineCursor(x_->display, w->xwindow, CursorFor(hcur));
  }
  XFlush(x_->display);
  return previous;
}

BOOL X11Display::DestroyCursor(HCURSOR hcur) {
  auto it = cursors_.find(hcur);
  if (it == cursors_.end()) {
    return FALSE;
  }
  if (hack_) {
    hack_->ForgetCursor(hcur);
  } else if (currentCursor_ == hcur) {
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
  if (hack_ || (sleep_ && sleep_->Holding())) {
    if (pt != nullptr) {
      *pt = hack_ ? hack_->Pointer() : sleep_->HeldPointer();
    }
    return;
  }
  ::Window rootReturn, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(x_->display, x_->root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
  if (pt != nullptr) {
    *pt = POINT{static_cast<int16_t>(rx), static_cast<int16_t>(ry)};
  }
}

void X11Display::SetCursorPos(int16_t x, int16_t y) {
  if (hack_) {
    // The real pointer stays: the daemon would take its motion for the user.
    if (hack_->MovePointer(x, y)) {
      for (const auto& [h, w] : windows_) {
        if (w->mapped) {
          const POINT p = hack_->Pointer();
          queue_.PostMouseMove(h, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
          break;
        }
      }
    }
    return;
  }
  const int cx = std::clamp<int>(x, 0, x_->width - 1);
  const int cy = std::clamp<int>(y, 0, x_->height - 1);
  if (sleep_ && sleep_->Holding()) {
    sleep_->HoldWarp(cx, cy);  // a warp would wake the monitor
    return;
  }
  if (sleep_) {
    sleep_->Warped(cx, cy);
  }
  XWarpPointer(x_->display, None, x_->root, 0, 0, 0, 0, cx, cy);
  XFlush(x_->display);
  input_->Warped(cx, cy);
}

}  // namespace bf
