#include "cursor_overlay.h"

#include <algorithm>
#include <new>

namespace bf {

Rect CursorArea(const Canvas& canvas, const IconImage& cursor, int32_t x, int32_t y) {
  const int32_t left = x - cursor.hotX;
  const int32_t top = y - cursor.hotY;
  return Rect{left, top, left + cursor.width, top + cursor.height}.Intersect(canvas.Bounds());
}

void DrawCursor(const Canvas& canvas, const IconImage& cursor, int32_t x, int32_t y) {
  const Rect area = CursorArea(canvas, cursor, x, y);
  if (area.Empty()) {
    return;
  }
  const int32_t left = x - cursor.hotX;
  const int32_t top = y - cursor.hotY;
  for (int32_t sy = area.top; sy < area.bottom; sy++) {
    uint32_t* row = canvas.Row(sy);
    for (int32_t sx = area.left; sx < area.right; sx++) {
      const size_t i = cursor.At(sx - left, sy - top);
      row[sx] = cursor.mask[i] ? (row[sx] ^ cursor.xorPixel[i]) : cursor.xorPixel[i];
    }
  }
}

Rect CursorOverlay::Draw(const Canvas& canvas, const IconImage& cursor, int32_t x, int32_t y) {
  Restore(canvas);
  const Rect area = CursorArea(canvas, cursor, x, y);
  if (area.Empty()) {
    return Rect{};
  }
  const size_t count = static_cast<size_t>(area.Width()) * static_cast<size_t>(area.Height());
  if (under_.size() < count) {
    try {
      under_.resize(count);
    } catch (const std::bad_alloc&) {
      return Rect{};  // not drawn: nothing it could not put back
    }
  }
  uint32_t* kept = under_.data();
  for (int32_t sy = area.top; sy < area.bottom; sy++, kept += area.Width()) {
    std::copy_n(canvas.Row(sy) + area.left, area.Width(), kept);
  }
  DrawCursor(canvas, cursor, x, y);
  area_ = area;
  return area;
}

Rect CursorOverlay::Restore(const Canvas& canvas) {
  const Rect area = area_;
  if (area.Empty()) {
    return Rect{};
  }
  const uint32_t* kept = under_.data();
  for (int32_t sy = area.top; sy < area.bottom; sy++, kept += area.Width()) {
    std::copy_n(kept, area.Width(), canvas.Row(sy) + area.left);
  }
  area_ = Rect{};
  return area;
}

}  // namespace bf
