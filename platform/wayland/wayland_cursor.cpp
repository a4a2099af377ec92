// The cursors as surfaces of their own, and the pointer's position, moved
// with the virtual pointer.
#include <algorithm>

#include "wayland_internal.h"

namespace bf {

namespace wayland {

CursorImage::~CursorImage() {
  if (surface != nullptr) {
    wl_surface_destroy(surface);
  }
}

}  // namespace wayland

HCURSOR WaylandDisplay::LoadCursor(HINSTANCE hInstance, LPCSTR name) {
  auto image = EmbeddedCursor(hInstance, name);
  if (!image) {
    return 0;
  }
  auto cursor = std::make_unique<wayland::CursorImage>();
  cursor->buffer = wayland::ShmBuffer::Create(w_->shm, image->width, image->height,
                                              4 * image->width, WL_SHM_FORMAT_ARGB8888);
  if (!cursor->buffer) {
    return 0;
  }
  // Shown pixels are opaque; the rest clear (a screen-inverting pixel has no
  // equal here and is shown black).
  for (int32_t y = 0; y < image->height; y++) {
    uint32_t* row = cursor->buffer->Row(y);
    for (int32_t x = 0; x < image->width; x++) {
      const size_t i = image->At(x, y);
      row[x] = image->mask[i] == 0       ? 0xFF000000u | image->xorPixel[i]
               : image->xorPixel[i] != 0 ? 0xFF000000u
                                         : 0u;
    }
  }
  cursor->hotX = image->hotX;
  cursor->hotY = image->hotY;
  cursor->surface = wl_compositor_create_surface(w_->compositor);
  wl_surface_attach(cursor->surface, cursor->buffer->buffer, 0, 0);
  wl_surface_damage_buffer(cursor->surface, 0, 0, image->width, image->height);
  wl_surface_commit(cursor->surface);
  const HCURSOR handle = handles_.Allocate();
  if (handle == 0) {
    return 0;
  }
  cursors_[handle] = std::move(cursor);
  return handle;
}

void WaylandDisplay::ShowCursor() {
  auto it = cursors_.find(currentCursor_);
  input_->SetCursor(it == cursors_.end() ? nullptr : it->second.get());
}

HCURSOR WaylandDisplay::SetCursor(HCURSOR hcur) {
  const HCURSOR previous = currentCursor_;
  currentCursor_ = hcur;
  ShowCursor();
  return previous;
}

BOOL WaylandDisplay::DestroyCursor(HCURSOR hcur) {
  auto it = cursors_.find(hcur);
  if (it == cursors_.end()) {
    return FALSE;
  }
  if (hcur == currentCursor_) {
    input_->SetCursor(nullptr);
  }
  cursors_.erase(it);
  handles_.Release(hcur);
  return TRUE;
}

void WaylandDisplay::GetCursorPos(POINT* pt) {
  Pump(0);
  if (pt != nullptr) {
    *pt = input_->Position();
  }
}

void WaylandDisplay::SetCursorPos(int16_t x, int16_t y) {
  const uint32_t cx = static_cast<uint32_t>(std::clamp<int32_t>(x, 0, w_->width - 1));
  const uint32_t cy = static_cast<uint32_t>(std::clamp<int32_t>(y, 0, w_->height - 1));
  uint32_t ax = 0, ay = 0, ex = 1, ey = 1;
  w_->PointerTarget(static_cast<int32_t>(cx), static_cast<int32_t>(cy), &ax, &ay, &ex, &ey);
  zwlr_virtual_pointer_v1_motion_absolute(w_->virtualPointer, timeGetTime(), ax, ay, ex, ey);
  zwlr_virtual_pointer_v1_frame(w_->virtualPointer);
  // The compositor's answer, the pointer's motion on our surface, comes
  // before the round trip's end.
  w_->Roundtrip();
}

}  // namespace bf
