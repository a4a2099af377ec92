#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace bf {

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
         std::min(bottom, o.bottom)};
  if (r.Empty()) {
    return Rect{};
  }
  return r;
}

std::unique_ptr<Bitmap> Bitmap::Create(int32_t width, int32_t height, uint32_t fill) {
  if (width <= 0 || height <= 0) {
    return nullptr;
  }
  auto bitmap = std::make_unique<Bitmap>();
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  bitmap->pixels_.reset(new (std::nothrow) uint32_t[count]);
  if (!bitmap->pixels_) {
    return nullptr;
  }
  std::fill_n(bitmap->pixels_.get(), count, fill);
  bitmap->width_ = width;
  bitmap->height_ = height;
  return bitmap;
}

uint64_t AvailableMemory() {
  FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) {
    return 0;
  }
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    unsigned long long value = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(meminfo);
  return kib * 1024;
}

bool BitmapsFit(int64_t width, int64_t height, int count, std::string* error) {
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 *
                        static_cast<uint64_t>(count);
  const uint64_t available = AvailableMemory();
  if (available != 0 && need > available) {
    *error = std::to_string(width) + "x" + std::to_string(height) + " pixels need " +
             std::to_string(need >> 20) + " MiB, and only " + std::to_string(available >> 20) +
             " MiB of memory are available";
    return false;
  }
  return true;
}

void NormaliseExtent(int32_t origin, int32_t extent, int32_t* start, int32_t* end, bool* flipped) {
  if (extent < 0) {
    *start = origin + extent + 1;
    *end = origin + 1;
    *flipped = true;
  } else {
    *start = origin;
    *end = origin + extent;
    *flipped = false;
  }
}

void FillRect(const Canvas& dst, const Rect& clip, const Rect& r, uint32_t pixel) {
  const Rect area = r.Intersect(clip).Intersect(dst.Bounds());
  if (area.Empty()) {
    return;
  }
  for (int32_t y = area.top; y < area.bottom; y++) {
    std::fill_n(dst.Row(y) + area.left, area.Width(), pixel);
  }
}

namespace {

bool SameBuffer(const Canvas& a, const Canvas& b) {
  return a.pixels == b.pixels;
}

// A private copy of the part of src that a blit reads, for blits within one
// buffer.
struct SourceCopy {
  std::vector<uint32_t> pixels;
  Canvas canvas;
  int32_t dx = 0;
  int32_t dy = 0;
};

void CopySourceArea(const Canvas& src, const Rect& area, SourceCopy* copy) {
  copy->pixels.resize(static_cast<size_t>(area.Width()) * area.Height());
  for (int32_t y = area.top; y < area.bottom; y++) {
    std::memcpy(&copy->pixels[static_cast<size_t>(y - area.top) * area.Width()],
                src.Row(y) + area.left, sizeof(uint32_t) * area.Width());
  }
  copy->canvas = Canvas{copy->pixels.data(), area.Width(), area.Height(), area.Width()};
  copy->dx = area.left;
  copy->dy = area.top;
}

}  // namespace

void Blit(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
          const Canvas& src, int32_t xs, int32_t ys, BlitOp op) {
  int32_t left, right, top, bottom;
  bool flipped;
  NormaliseExtent(x, w, &left, &right, &flipped);
  NormaliseExtent(y, h, &top, &bottom, &flipped);
  const int32_t shiftX = xs - x;  // source = destination + shift
  const int32_t shiftY = ys - y;
  Rect area = Rect{left, top, right, bottom}.Intersect(clip).Intersect(dst.Bounds());
  const Rect srcInDst{-shiftX, -shiftY, src.width - shiftX, src.height - shiftY};
  area = area.Intersect(srcInDst);
  if (area.Empty()) {
    return;
  }

  const Canvas* from = &src;
  int32_t fromX = area.left + shiftX;
  int32_t fromY = area.top + shiftY;
  SourceCopy copy;
  if (SameBuffer(dst, src)) {
    CopySourceArea(src, Rect{fromX, fromY, fromX + area.Width(), fromY + area.Height()}, &copy);
    from = &copy.canvas;
    fromX = 0;
    fromY = 0;
  }

  const int32_t width = area.Width();
  for (int32_t row = 0; row < area.Height(); row++) {
    uint32_t* d = dst.Row(area.top + row) + area.left;
    const uint32_t* s = from->Row(fromY + row) + fromX;
    if (op == BlitOp::kCopy) {
      std::memcpy(d, s, sizeof(uint32_t) * width);
    } else {
      for (int32_t i = 0; i < width; i++) {
        d[i] &= s[i];
      }
    }
  }
}

namespace {

// For the destination pixels [first, last) of an n-pixel side (relative to
// the side's start), the source pixel index of each in an m-pixel side, or -1
// where it falls outside [validFirst, validLast). Returns the sub-range of
// destination pixels that have a source pixel; they are contiguous because the
// mapping is monotonic.
void MapSide(int32_t first, int32_t last, int64_t n, int64_t m, bool mirror, int32_t srcStart,
             int32_t srcLimit, std::vector<int32_t>* map, int32_t* validFirst, int32_t* validLast) {
  map->resize(static_cast<size_t>(std::max(0, last - first)));
  *validFirst = last;
  *validLast = first;
  for (int32_t i = first; i < last; i++) {
    int64_t j = ((2 * static_cast<int64_t>(i) + 1) * m) / (2 * n);
    if (mirror) {
      j = m - 1 - j;
    }
    const int64_t s = srcStart + j;
    if (s >= 0 && s < srcLimit) {
      (*map)[i - first] = static_cast<int32_t>(s);
      *validFirst = std::min(*validFirst, i);
      *validLast = std::max(*validLast, i + 1);
    } else {
      (*map)[i - first] = -1;
    }
  }
}

}  // namespace

void Stretch(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
             const Canvas& src, int32_t xs, int32_t ys, int32_t ws, int32_t hs) {
  if (w == 0 || h == 0 || ws == 0 || hs == 0) {
    return;
  }
  int32_t dl, dr, dt, db, sl, sr, st, sb;
  bool dfx, dfy, sfx, sfy;
  NormaliseExtent(x, w, &dl, &dr, &dfx);
  NormaliseExtent(y, h, &dt, &db, &dfy);
  NormaliseExtent(xs, ws, &sl, &sr, &sfx);
  NormaliseExtent(ys, hs, &st, &sb, &sfy);
  const Rect dstRect{dl, dt, dr, db};
  const Rect visible = dstRect.Intersect(clip).Intersect(dst.Bounds());
  if (visible.Empty()) {
    return;
  }

  thread_local std::vector<int32_t> columns;
  thread_local std::vector<int32_t> rows;
  int32_t c0, c1, r0, r1;
  MapSide(visible.left - dl, visible.right - dl, dr - dl, sr - sl, dfx != sfx, sl, src.width,
          &columns, &c0, &c1);
  if (c0 >= c1) {
    return;
  }
  MapSide(visible.top - dt, visible.bottom - dt, db - dt, sb - st, dfy != sfy, st, src.height,
          &rows, &r0, &r1);
  if (r0 >= r1) {
    return;
  }
  const int32_t colBase = visible.left - dl;
  const int32_t rowBase = visible.top - dt;

  const Canvas* from = &src;
  SourceCopy copy;
  if (SameBuffer(dst, src)) {
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int32_t i = c0; i < c1; i++) {
      minX = std::min(minX, columns[i - colBase]);
      maxX = std::max(maxX, columns[i - colBase]);
    }
    for (int32_t j = r0; j < r1; j++) {
      minY = std::min(minY, rows[j - rowBase]);
      maxY = std::max(maxY, rows[j - rowBase]);
    }
    CopySourceArea(src, Rect{minX, minY, maxX + 1, maxY + 1}, &copy);
    for (int32_t i = c0; i < c1; i++) {
      columns[i - colBase] -= minX;
    }
    for (int32_t j = r0; j < r1; j++) {
      rows[j - rowBase] -= minY;
    }
    from = &copy.canvas;
  }

  const int32_t width = c1 - c0;
  const int32_t* map = &columns[c0 - colBase];
  uint32_t* previous = nullptr;
  int32_t previousRow = -1;
  for (int32_t j = r0; j < r1; j++) {
    uint32_t* d = dst.Row(dt + j) + dl + c0;
    const int32_t sy = rows[j - rowBase];
    if (sy == previousRow) {
      std::memcpy(d, previous, sizeof(uint32_t) * width);
    } else {
      const uint32_t* s = from->Row(sy);
      for (int32_t i = 0; i < width; i++) {
        d[i] = s[map[i]];
      }
      previousRow = sy;
    }
    previous = d;
  }
}

namespace {

void FillSpan(const Canvas& dst, const Rect& area, int32_t y, int32_t x0, int32_t x1,
              uint32_t pixel) {
  x0 = std::max(x0, area.left);
  x1 = std::min(x1, area.right);
  if (x0 < x1) {
    std::fill_n(dst.Row(y) + x0, x1 - x0, pixel);
  }
}

Rect NormaliseBox(const Rect& box) {
  return Rect{std::min(box.left, box.right), std::min(box.top, box.bottom),
              std::max(box.left, box.right), std::max(box.top, box.bottom)};
}

uint64_t IntegerSqrt(uint64_t q) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(q)));
  while (r > 0 && r * r > q) {
    r--;
  }
  while ((r + 1) * (r + 1) <= q) {
    r++;
  }
  return r;
}

// The first column (from the box's left) of row j of the filled ellipse in a
// w × h box, or -1 if the row holds no pixel. Pixel i of row j is inside when
// (2i + 1 − w)² h² + (2j + 1 − h)² w² ≤ w² h², worked out exactly in 64 bits.
int64_t EllipseRowStart(int64_t w, int64_t h, int64_t j) {
  if (j < 0 || j >= h) {
    return -1;
  }
  const int64_t d = 2 * j + 1 - h;
  const uint64_t k = static_cast<uint64_t>(w * w) * static_cast<uint64_t>(h * h - d * d);
  int64_t u = static_cast<int64_t>(IntegerSqrt(k / static_cast<uint64_t>(h * h)));
  if ((u & 1) != ((w - 1) & 1)) {
    u--;
  }
  if (u < 0) {
    return -1;
  }
  return (w - 1 - u) / 2;
}

}  // namespace

void DrawRectangle(const Canvas& dst, const Rect& clip, const Rect& rawBox, const Shape& shape) {
  const Rect box = NormaliseBox(rawBox);
  const Rect area = clip.Intersect(dst.Bounds());
  if (box.Empty() || area.Empty()) {
    return;
  }
  if (shape.pen == nullptr) {
    if (shape.brush != nullptr) {
      FillRect(dst, area, Rect{box.left, box.top, box.right - 1, box.bottom - 1}, *shape.brush);
    }
    return;
  }
  const uint32_t pen = *shape.pen;
  FillRect(dst, area, Rect{box.left, box.top, box.right, box.top + 1}, pen);
  FillRect(dst, area, Rect{box.left, box.bottom - 1, box.right, box.bottom}, pen);
  FillRect(dst, area, Rect{box.left, box.top + 1, box.left + 1, box.bottom - 1}, pen);
  FillRect(dst, area, Rect{box.right - 1, box.top + 1, box.right, box.bottom - 1}, pen);
  if (shape.brush != nullptr) {
    FillRect(dst, area, Rect{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1},
             *shape.brush);
  }
}

void DrawEllipse(const Canvas& dst, const Rect& clip, const Rect& rawBox, const Shape& shape) {
  const Rect box = NormaliseBox(rawBox);
  const Rect area = clip.Intersect(dst.Bounds()).Intersect(box);
  if (box.Empty() || area.Empty() || (shape.pen == nullptr && shape.brush == nullptr)) {
    return;
  }
  const int64_t w = box.Width();
  const int64_t h = box.Height();
  const int32_t firstRow = area.top - box.top;
  const int32_t lastRow = area.bottom - box.top;

  int64_t above = EllipseRowStart(w, h, firstRow - 1);
  int64_t here = EllipseRowStart(w, h, firstRow);
  for (int32_t j = firstRow; j < lastRow; j++) {
    const int64_t below = EllipseRowStart(w, h, j + 1);
    if (here >= 0) {
      const int64_t end = w - 1 - here;  // last filled column of the row
      // The outline runs from the row's first pixel up to one short of where
      // the wider neighbour row starts, so rows touch; a row next to an empty
      // one is outline all across.
      int64_t outlineEnd = end;
      if (above >= 0 && below >= 0) {
        outlineEnd = std::clamp(std::max(above, below) - 1, here, end);
      }
      const int32_t y = box.top + j;
      const int32_t x0 = box.left + static_cast<int32_t>(here);
      const int32_t x1 = box.left + static_cast<int32_t>(outlineEnd) + 1;
      const int32_t x2 = box.left + static_cast<int32_t>(w - 1 - outlineEnd);
      const int32_t x3 = box.left + static_cast<int32_t>(end) + 1;
      if (shape.pen != nullptr) {
        FillSpan(dst, area, y, x0, std::min(x1, x3), *shape.pen);
        FillSpan(dst, area, y, std::max(x2, x1), x3, *shape.pen);
      }
      if (shape.brush != nullptr) {
        const int32_t inner0 = shape.pen != nullptr ? x1 : x0;
        const int32_t inner1 = shape.pen != nullptr ? x2 : x3;
        FillSpan(dst, area, y, inner0, inner1, *shape.brush);
      }
    }
    above = here;
    here = below;
  }
}

}  // namespace bf
