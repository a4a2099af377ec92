// The software raster engine that every backend shares: 32-bit pixels
// (0x00RRGGBB), rectangles clipped first against the destination's clip and
// the source's bounds, then drawn. Nothing here reads or writes outside a
// buffer, whatever the coordinates, and the work done is proportional to the
// pixels actually drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/system/memory.h"  // BitmapsFit, for whoever makes bitmaps

namespace bf {

// A half-open rectangle in 32-bit coordinates.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  bool Empty() const { return right <= left || bottom <= top; }
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  Rect Intersect(const Rect& o) const {
    const Rect r{left > o.left ? left : o.left, top > o.top ? top : o.top,
                 right < o.right ? right : o.right, bottom < o.bottom ? bottom : o.bottom};
    return r.Empty() ? Rect{} : r;
  }
  // The smallest rectangle round both; an empty one adds nothing.
  Rect Union(const Rect& o) const {
    if (Empty()) {
      return o;
    }
    if (o.Empty()) {
      return *this;
    }
    return Rect{left < o.left ? left : o.left, top < o.top ? top : o.top,
                right > o.right ? right : o.right, bottom > o.bottom ? bottom : o.bottom};
  }
  // Whether o lies wholly inside (an empty o never does).
  bool Holds(const Rect& o) const {
    return !o.Empty() && o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
  }
  bool operator==(const Rect& o) const = default;
};

// A view of pixels owned elsewhere.
struct Canvas {
  uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  std::ptrdiff_t stride = 0;  // in pixels

  Rect Bounds() const { return Rect{0, 0, width, height}; }
  uint32_t* Row(int32_t y) const { return pixels + y * stride; }
};

// Owns the pixels of one bitmap. Creation reports a failed allocation instead
// of throwing, as a bitmap the size of a screen is the likeliest to fail.
class Bitmap {
 public:
  Bitmap() = default;
  static std::unique_ptr<Bitmap> Create(int32_t width, int32_t height, uint32_t fill = 0);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  Canvas View() { return Canvas{pixels_.get(), width_, height_, width_}; }
  uint32_t* Pixels() { return pixels_.get(); }
  const uint32_t* Pixels() const { return pixels_.get(); }
  uint32_t At(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  void Set(int32_t x, int32_t y, uint32_t p) { pixels_[static_cast<size_t>(y) * width_ + x] = p; }

 private:
  struct Free {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], Free> pixels_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// COLORREF 0x00BBGGRR to a pixel 0x00RRGGBB, and back.
constexpr uint32_t PixelFromColor(uint32_t c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr uint32_t ColorFromPixel(uint32_t p) {
  return PixelFromColor(p);
}

enum class BlitOp { kCopy, kAnd };

// Fills r ∩ clip with one pixel value.
void FillRect(const Canvas& dst, const Rect& clip, const Rect& r, uint32_t pixel);

// Copies or ANDs a w × h block from src at (xs, ys) to dst at (x, y). A
// negative width or height takes the block on the other side of the corner,
// the same for both. Only pixels inside both dst ∩ clip and src are touched.
void Blit(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
          const Canvas& src, int32_t xs, int32_t ys, BlitOp op);

// An AND blit (as Blit with BlitOp::kAnd) onto a destination whose pixels
// inside `solid` are to be taken as `pixel`: there the result is pixel & src,
// in one pass, without the solid pixels having been written first.
void BlitAndOntoSolid(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w,
                      int32_t h, const Canvas& src, int32_t xs, int32_t ys, const Rect& solid,
                      uint32_t pixel);

// Scales the source rectangle onto the destination rectangle, nearest pixel:
// destination pixel i of n takes source pixel ceil((2i + 1) × m / 2n) − 1 of
// m, the one under its centre (on a boundary, the first of the two, as pixman
// does). Negative sizes take the rectangle on the other
// side of the corner, its corner pixel included; opposite signs mirror.
// Destination pixels whose source pixel lies outside the source bitmap keep
// what they had: a stretch takes nothing from beyond the bitmap.
void Stretch(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
             const Canvas& src, int32_t xs, int32_t ys, int32_t ws, int32_t hs);

// Outline and fill styles: nullptr means none (a null pen or brush).
struct Shape {
  const uint32_t* pen = nullptr;
  const uint32_t* brush = nullptr;
};

// The rectangle from (left, top) to (right − 1, bottom − 1), corners in any
// order: a one-pixel pen outline on its border and the brush inside. With no
// pen the brush fills one pixel less on the right and at the bottom.
void DrawRectangle(const Canvas& dst, const Rect& clip, const Rect& box, const Shape& shape);

// The ellipse of the box from (left, top) to (right − 1, bottom − 1), as the
// real GDI draws it: the curve through the centres of the box's edge pixels,
// traced pixel by pixel with an integer error term; each row of the filled
// ellipse runs between the traced pixels, and the pen outlines it one pixel
// wide (the pixels with a side outside it). The brush fills the rest. Only
// the rows inside the clip (and the middle-to-edge trace up to them) are
// worked out.
void DrawEllipse(const Canvas& dst, const Rect& clip, const Rect& box, const Shape& shape);

// Normalises a corner and a signed extent the way the blits do: a negative
// extent takes the pixels from corner + extent + 1 to the corner itself.
void NormaliseExtent(int32_t origin, int32_t extent, int32_t* start, int32_t* end, bool* flipped);

}  // namespace bf
