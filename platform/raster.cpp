#include "raster.h"

#include <sys/mman.h>
#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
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
  // Large bitmaps in huge pages where the system offers them: a shimmer
  // block's rows are far apart, and each would otherwise cost a TLB miss.
  constexpr size_t kHuge = 2u << 20;
  const size_t bytes = count * sizeof(uint32_t);
  void* memory = nullptr;
  if (bytes >= 2 * kHuge) {
    memory = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
    if (memory != nullptr) {
      madvise(memory, bytes, MADV_HUGEPAGE);
    }
  } else {
    memory = std::malloc(bytes);
  }
  if (memory == nullptr) {
    return nullptr;
  }
  bitmap->pixels_.reset(static_cast<uint32_t*>(memory));
  std::fill_n(bitmap->pixels_.get(), count, fill);
  bitmap->width_ = width;
  bitmap->height_ = height;
  return bitmap;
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
};

void CopySourceArea(const Canvas& src, const Rect& area, SourceCopy* copy) {
  copy->pixels.resize(static_cast<size_t>(area.Width()) * area.Height());
  for (int32_t y = area.top; y < area.bottom; y++) {
    std::memcpy(&copy->pixels[static_cast<size_t>(y - area.top) * area.Width()],
                src.Row(y) + area.left, sizeof(uint32_t) * area.Width());
  }
  copy->canvas = Canvas{copy->pixels.data(), area.Width(), area.Height(), area.Width()};
}

// The long loops of whole-screen blits come in an AVX2 form too, chosen when
// the program starts on a processor that has it.
__attribute__((target_clones("avx2", "default"))) void AndPixels(uint32_t* __restrict d,
                                                                 const uint32_t* __restrict s,
                                                                 int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    d[i] &= s[i];
  }
}

__attribute__((target_clones("avx2", "default"))) void AndConstant(uint32_t* __restrict d,
                                                                   const uint32_t* __restrict s,
                                                                   int32_t n, uint32_t pixel) {
  for (int32_t i = 0; i < n; i++) {
    d[i] = s[i] & pixel;
  }
}

// The part of a blit that lands: the destination area and where its source
// starts. Returns false when nothing lands.
bool BlitArea(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
              const Canvas& src, int32_t xs, int32_t ys, Rect* area, int32_t* fromX,
              int32_t* fromY) {
  int32_t left, right, top, bottom;
  bool flipped;
  NormaliseExtent(x, w, &left, &right, &flipped);
  NormaliseExtent(y, h, &top, &bottom, &flipped);
  const int32_t shiftX = xs - x;  // source = destination + shift
  const int32_t shiftY = ys - y;
  *area = Rect{left, top, right, bottom}.Intersect(clip).Intersect(dst.Bounds());
  *area = area->Intersect(Rect{-shiftX, -shiftY, src.width - shiftX, src.height - shiftY});
  *fromX = area->left + shiftX;
  *fromY = area->top + shiftY;
  return !area->Empty();
}

}  // namespace

void BlitAndOntoSolid(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w,
                      int32_t h, const Canvas& src, int32_t xs, int32_t ys, const Rect& solid,
                      uint32_t pixel) {
  Rect area;
  int32_t fromX, fromY;
  if (!BlitArea(dst, clip, x, y, w, h, src, xs, ys, &area, &fromX, &fromY)) {
    return;
  }
  for (int32_t row = 0; row < area.Height(); row++) {
    const int32_t py = area.top + row;
    uint32_t* d = dst.Row(py);
    const uint32_t* s = src.Row(fromY + row) + (fromX - area.left);
    // The solid part of the row: [a, b).
    const bool inSolid = py >= solid.top && py < solid.bottom;
    const int32_t a = inSolid ? std::clamp(solid.left, area.left, area.right) : area.right;
    const int32_t b = inSolid ? std::clamp(solid.right, a, area.right) : area.right;
    AndPixels(d + area.left, s + area.left, a - area.left);
    AndConstant(d + a, s + a, b - a, pixel);
    AndPixels(d + b, s + b, area.right - b);
  }
}

void Blit(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
          const Canvas& src, int32_t xs, int32_t ys, BlitOp op) {
  Rect area;
  int32_t fromX, fromY;
  if (!BlitArea(dst, clip, x, y, w, h, src, xs, ys, &area, &fromX, &fromY)) {
    return;
  }
  const Canvas* from = &src;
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
      AndPixels(d, s, width);
    }
  }
}

namespace {

// The source pixel of destination pixel i of an n-pixel side drawn from m
// pixels, j(i) = ((2i + 1) m - 1) / 2n, stepped from pixel to pixel without
// dividing: each pixel adds 2m to the numerator.
struct Sampler {
  Sampler(int64_t i, int64_t n, int64_t m)
      : den(2 * n), stepQ((2 * m) / den), stepR((2 * m) % den) {
    const int64_t num = (2 * i + 1) * m - 1;
    q = num / den;
    r = num % den;
  }
  void Next() {
    q += stepQ;
    r += stepR;
    if (r >= den) {
      r -= den;
      q++;
    }
  }
  const int64_t den;
  const int64_t stepQ;
  const int64_t stepR;
  int64_t q;  // j(i)
  int64_t r;
};

// Asks for the source rows of a block before they are copied: they lie far
// apart in memory, and so their cache misses overlap instead of coming one by
// one. Only the loads wait for their lines (the store buffer takes the
// stores), so only the source is asked for: every line from the first pixel
// through the last.
inline void PrefetchPixels(const uint32_t* first, const uint32_t* last) {
  constexpr uintptr_t kLine = 64;
  const uintptr_t end = reinterpret_cast<uintptr_t>(last);
  for (uintptr_t a = reinterpret_cast<uintptr_t>(first) & ~(kLine - 1); a <= end; a += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(a), 0);
  }
}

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
  if (first >= last) {
    return;
  }
  Sampler j(first, n, m);
  int32_t* out = map->data();
  const int32_t count = last - first;
  for (int32_t k = 0; k < count; k++, j.Next()) {
    out[k] = static_cast<int32_t>(srcStart + (mirror ? m - 1 - j.q : j.q));
  }
  // The mapping is monotonic: pixels outside the source can only be at the
  // ends.
  int32_t a = 0;
  int32_t b = count;
  while (a < b && (out[a] < 0 || out[a] >= srcLimit)) {
    out[a++] = -1;
  }
  while (b > a && (out[b - 1] < 0 || out[b - 1] >= srcLimit)) {
    out[--b] = -1;
  }
  if (a < b) {
    *validFirst = first + a;
    *validLast = first + b;
  }
}

// Copies n pixels of one buffer to another; inlined, so that short runs cost
// no call. Four pixels at a time, the last four ending at n even where they
// overlap the ones before: no loop for the tail.
inline void CopyPixels(uint32_t* __restrict d, const uint32_t* __restrict s, int32_t n) {
  if (n >= 8) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      __builtin_memcpy(d + i, s + i, 32);
    }
    if (i < n) {
      __builtin_memcpy(d + n - 8, s + n - 8, 32);
    }
    return;
  }
  if (n < 4) {
    for (int32_t i = 0; i < n; i++) {
      d[i] = s[i];
    }
    return;
  }
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __builtin_memcpy(d + i, s + i, 16);
  }
  if (i < n) {
    __builtin_memcpy(d + n - 4, s + n - 4, 16);
  }
}

// A stretched row is its source row in runs of consecutive pixels (a block
// stretched by two pixels is three runs), copied run by run.
struct Run {
  int32_t to;
  int32_t from;
  int32_t length;
};

void MakeRuns(const int32_t* map, int32_t width, std::vector<Run>* runs) {
  runs->clear();
  for (int32_t i = 0; i < width;) {
    int32_t k = i + 1;
    while (k < width && map[k] == map[k - 1] + 1) {
      k++;
    }
    runs->push_back(Run{i, map[i], k - i});
    i = k;
  }
}

// The two places where a side of m pixels drawn on m + 2 repeats a pixel:
// destination pixels d1 and d2 take the source pixel of the one before.
void FindRepeatsOfTwo(int64_t m, int32_t* d1, int32_t* d2) {
  const int64_t n = m + 2;
  Sampler j(0, n, m);
  int found = 0;
  int32_t at[2] = {0, 0};
  for (int32_t i = 1; i < n && found < 2; i++) {
    const int64_t before = j.q;
    j.Next();
    if (j.q == before) {
      at[found++] = i;
    }
  }
  *d1 = at[0];
  *d2 = at[1];
}

// The same, found once per side: the saver uses a few dozen sides over and
// over.
void RepeatsOfTwo(int32_t m, int32_t* d1, int32_t* d2) {
  struct Repeats {
    int32_t d1 = 0, d2 = 0;
  };
  thread_local std::vector<Repeats> known;
  if (static_cast<size_t>(m) >= known.size()) {
    known.resize(static_cast<size_t>(m) + 1);
  }
  Repeats& r = known[static_cast<size_t>(m)];
  if (r.d1 == 0) {
    FindRepeatsOfTwo(m, &r.d1, &r.d2);
  }
  *d1 = r.d1;
  *d2 = r.d2;
}

// A square of side m drawn on m + 2 (magnified by a pixel on every side),
// wholly inside both bitmaps: each row is three runs of its source row, and
// two rows repeat the one before.
__attribute__((target_clones("avx2", "default"))) void StretchByTwo(const Canvas& dst, int32_t dl,
                                                                    int32_t dt, const Canvas& src,
                                                                    int32_t sl, int32_t st,
                                                                    int32_t m) {
  int32_t c1, c2;
  RepeatsOfTwo(m, &c1, &c2);
  const int32_t n = m + 2;
  for (int32_t j = 0; j < m; j++) {
    const uint32_t* s = src.Row(st + j) + sl;
    PrefetchPixels(s, s + m - 1);
  }
  int32_t sourceRow = 0;
  const uint32_t* previous = nullptr;
  for (int32_t j = 0; j < n; j++) {
    uint32_t* d = dst.Row(dt + j) + dl;
    if (j == c1 || j == c2) {
      CopyPixels(d, previous, n);  // a repeated row
    } else {
      const uint32_t* s = src.Row(st + sourceRow++) + sl;
      CopyPixels(d, s, c1);
      CopyPixels(d + c1, s + c1 - 1, c2 - c1);
      CopyPixels(d + c2, s + c2 - 2, n - c2);
    }
    previous = d;
  }
}

}  // namespace

void Stretch(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
             const Canvas& src, int32_t xs, int32_t ys, int32_t ws, int32_t hs) {
  if (w == 0 || h == 0 || ws == 0 || hs == 0) {
    return;
  }
  if (ws > 1 && ws == hs && w == ws + 2 && h == w && !SameBuffer(dst, src)) {
    const Rect whole{x, y, x + w, y + h};
    if (whole.Intersect(clip).Intersect(dst.Bounds()) == whole &&
        Rect{xs, ys, xs + ws, ys + hs}.Intersect(src.Bounds()) == Rect{xs, ys, xs + ws, ys + hs}) {
      StretchByTwo(dst, x, y, src, xs, ys, ws);
      return;
    }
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
    // The maps are monotonic: their extremes are at their ends.
    const int32_t minX = std::min(columns[c0 - colBase], columns[c1 - 1 - colBase]);
    const int32_t maxX = std::max(columns[c0 - colBase], columns[c1 - 1 - colBase]);
    const int32_t minY = std::min(rows[r0 - rowBase], rows[r1 - 1 - rowBase]);
    const int32_t maxY = std::max(rows[r0 - rowBase], rows[r1 - 1 - rowBase]);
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
  thread_local std::vector<Run> runs;
  MakeRuns(map, width, &runs);

  const int32_t firstColumn = std::min(map[0], map[width - 1]);
  const int32_t lastColumn = std::max(map[0], map[width - 1]);
  for (int32_t j = r0; j < r1; j++) {
    const uint32_t* s = from->Row(rows[j - rowBase]);
    PrefetchPixels(s + firstColumn, s + lastColumn);
  }

  const uint32_t* previous = nullptr;
  int32_t previousRow = -1;
  for (int32_t j = r0; j < r1; j++) {
    uint32_t* d = dst.Row(dt + j) + dl + c0;
    const int32_t sy = rows[j - rowBase];
    if (sy == previousRow) {
      CopyPixels(d, previous, width);
    } else {
      const uint32_t* s = from->Row(sy);
      for (const Run& run : runs) {
        CopyPixels(d + run.to, s + run.from, run.length);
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
  uint32_t* row = dst.Row(y);
  for (int32_t x = x0; x < x1; x++) {
    row[x] = pixel;
  }
}

Rect NormaliseBox(const Rect& box) {
  return Rect{std::min(box.left, box.right), std::min(box.top, box.bottom),
              std::max(box.left, box.right), std::max(box.top, box.bottom)};
}

// The real GDI's ellipse in a box w x h pixels: the curve through the centres
// of the box's edge pixels (a box x wide draws an ellipse x - 1 wide), traced
// from the middle of the right side to the top one pixel at a time with an
// integer error term (the rasteriser of A. Zingl, "A Rasterizing Algorithm
// for Drawing Curves", 2012, for an ellipse in a rectangle): each step goes
// left when 2e >= dx, up when 2e <= dy, or both. The trace stops once it
// passes the middle column, so the tips of a tall, narrow ellipse that it
// has not reached stay empty; a box one or two pixels wide is filled all
// down, and a 1 x 1 box draws nothing. Mirrored, the traced pixels of each
// row span the row of the filled ellipse. Measured against the real GDI for
// every box from 1 x 1 to 64 x 64.
//
// The error after k steps left and m steps up is a quadratic in k and m, so
// any state is worked out without the steps before it.
class EllipseTrace {
 public:
  EllipseTrace(int64_t w, int64_t h) : a_(w - 1), b_(h - 1) {
    const i128 a = a_, b = b_, odd = b_ & 1;
    dx0_ = 4 * (1 - a) * b * b;
    dy0_ = 4 * (odd + 1) * a * a;
    e0_ = dx0_ + dy0_ + odd * a * a;
    stepX_ = 8 * b * b;
    stepY_ = 8 * a * a;
  }
  // The first column traced in row m (counted from the middle outwards),
  // from where the trace entered row m - 1 (k = that row's first column);
  // returns false if row m is not reached.
  bool NextRow(int64_t m, int64_t* k) const {
    // In row m - 1 the trace goes left until 2e <= dy, then up (and left
    // too when 2e >= dx there). 2e falls with every step left up to column
    // (a - 1) / 2; the step onto the middle column of an odd width may
    // raise it again, so that column is looked at on its own.
    const int64_t last = a_ / 2;
    const int64_t falling = (a_ - 1) / 2;
    int64_t lo = *k, hi = std::max(*k, falling + 1);
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (TwoE(mid, m - 1) <= Dy(m - 1)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo > falling && (lo > last || TwoE(lo, m - 1) > Dy(m - 1))) {
      return false;  // past the middle column within row m - 1
    }
    *k = lo + (TwoE(lo, m - 1) >= Dx(lo) ? 1 : 0);
    return *k <= last;
  }

 private:
  using i128 = __int128;
  i128 TwoE(int64_t k, int64_t m) const {
    const i128 kk = k, mm = m;
    return 2 *
           (e0_ + kk * dx0_ + stepX_ * kk * (kk + 1) / 2 + mm * dy0_ + stepY_ * mm * (mm + 1) / 2);
  }
  i128 Dx(int64_t k) const { return dx0_ + stepX_ * k; }
  i128 Dy(int64_t m) const { return dy0_ + stepY_ * m; }

  int64_t a_, b_;
  i128 dx0_, dy0_, e0_, stepX_, stepY_;
};

// The first column of rows [first, last) of the filled ellipse in a w x h
// box, -1 for an empty row; rows count from the box's top.
void EllipseRowStarts(int64_t w, int64_t h, int64_t first, int64_t last, int64_t* out) {
  std::fill(out, out + (last - first), int64_t{-1});
  if (w == 1 && h == 1) {
    return;
  }
  if (w <= 2) {
    std::fill(out, out + (last - first), int64_t{0});
    return;
  }
  // Row m of the trace is box rows lower + m and upper - m.
  const int64_t lower = h / 2;
  const int64_t upper = (h - 1) / 2;
  // The farthest row from the middle that is wanted.
  const int64_t reach = std::min(upper, std::max(last - 1 - lower, upper - first));
  const EllipseTrace trace(w, h);
  int64_t k = 0;
  for (int64_t m = 0; m <= reach; m++) {
    if (m > 0 && !trace.NextRow(m, &k)) {
      break;
    }
    for (const int64_t row : {lower + m, upper - m}) {
      if (row >= first && row < last) {
        out[row - first] = k;
      }
    }
  }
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

// The first column of every row of the filled ellipse in a w × h box, -1 for
// an empty row. Bubbles keep their size from frame to frame, so the tables of
// small boxes are kept.
const std::vector<int64_t>* EllipseRows(int64_t w, int64_t h) {
  constexpr int64_t kCached = 512;
  if (w > kCached || h > kCached) {
    return nullptr;
  }
  thread_local std::unordered_map<int64_t, std::vector<int64_t>> tables;
  std::vector<int64_t>& rows = tables[w * 1024 + h];
  if (rows.empty()) {
    rows.resize(static_cast<size_t>(h));
    EllipseRowStarts(w, h, 0, h, rows.data());
  }
  return &rows;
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
  // The visible rows and one on either side, which decide the outline.
  const std::vector<int64_t>* table = EllipseRows(w, h);
  thread_local std::vector<int64_t> worked;
  if (table == nullptr) {
    worked.resize(static_cast<size_t>(lastRow - firstRow + 2));
    EllipseRowStarts(w, h, firstRow - 1, lastRow + 1, worked.data());
  }
  auto start = [&](int64_t j) {
    if (j < 0 || j >= h) {
      return int64_t{-1};
    }
    return table != nullptr ? (*table)[static_cast<size_t>(j)]
                            : worked[static_cast<size_t>(j - (firstRow - 1))];
  };

  int64_t above = start(firstRow - 1);
  int64_t here = start(firstRow);
  for (int32_t j = firstRow; j < lastRow; j++) {
    const int64_t below = start(j + 1);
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
