#include "raster.h"

#include <sys/mman.h>
#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace bf {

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
// WebAssembly has one form of each.
#if defined(__EMSCRIPTEN__)
#define BF_TARGET_CLONES
#else
#define BF_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#endif
BF_TARGET_CLONES void AndPixels(uint32_t* __restrict d, const uint32_t* __restrict s, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    d[i] &= s[i];
  }
}

BF_TARGET_CLONES void AndConstant(uint32_t* __restrict d, const uint32_t* __restrict s, int32_t n,
                                  uint32_t pixel) {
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
BF_TARGET_CLONES void StretchByTwo(const Canvas& dst, int32_t dl, int32_t dt, const Canvas& src,
                                   int32_t sl, int32_t st, int32_t m) {
  int32_t c1, c2;
  RepeatsOfTwo(m, &c1, &c2);
  const int32_t n = m + 2;
  // The source rows are fetched a few rows ahead of the copy: enough to
  // hide a miss, few enough that the miss buffers are free for the copy's
  // own stores.
  constexpr int32_t kAhead = 4;
  for (int32_t j = 0; j < std::min(kAhead, m); j++) {
    const uint32_t* s = src.Row(st + j) + sl;
    PrefetchPixels(s, s + m - 1);
  }
  // A repeated row is copied again from its source row, not from the row
  // just written: that row's stores may still wait for their lines, and a
  // load across two of them would wait with them.
  int32_t sourceRow = 0;
  const uint32_t* s = nullptr;
  for (int32_t j = 0; j < n; j++) {
    uint32_t* d = dst.Row(dt + j) + dl;
    if (j != c1 && j != c2) {
      if (sourceRow + kAhead < m) {
        const uint32_t* ahead = src.Row(st + sourceRow + kAhead) + sl;
        PrefetchPixels(ahead, ahead + m - 1);
      }
      s = src.Row(st + sourceRow++) + sl;
    }
    CopyPixels(d, s, c1);
    CopyPixels(d + c1, s + c1 - 1, c2 - c1);
    CopyPixels(d + c2, s + c2 - 2, n - c2);
  }
}

}  // namespace

void Stretch(const Canvas& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
             const Canvas& src, int32_t xs, int32_t ys, int32_t ws, int32_t hs) {
  if (w == 0 || h == 0 || ws == 0 || hs == 0) {
    return;
  }
  if (ws > 1 && ws == hs && w == ws + 2 && h == w) {
    const Rect whole{x, y, x + w, y + h};
    if (clip.Holds(whole) && dst.Bounds().Holds(whole) &&
        src.Bounds().Holds(Rect{xs, ys, xs + ws, ys + hs}) && !SameBuffer(dst, src)) {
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

  // A repeated row is copied again from its source row, as in StretchByTwo.
  for (int32_t j = r0; j < r1; j++) {
    uint32_t* d = dst.Row(dt + j) + dl + c0;
    const uint32_t* s = from->Row(rows[j - rowBase]);
    for (const Run& run : runs) {
      CopyPixels(d + run.to, s + run.from, run.length);
    }
  }
}

namespace {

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
// any state is worked out without the steps before it, and so is where the
// trace leaves a row or a column: it goes left in row m until 2e <= dy
// (RowExit), and up in column k until 2e >= dx (ColumnExit). Where the curve
// is steep (up to about 45 degrees) every column's exit is above the one
// before, and the trace enters each row at the first column whose exit
// reaches it; where it is flat every row's exit lies left of the one before,
// and the trace enters each row where it left the row below (one further
// left on a diagonal step). Between the two it is followed step by step, a
// few rows. So a row costs the same wherever it is, and a box whose rows are
// mostly off the screen costs only the rows that show.
// The first index in [lo, hi) where a predicate that is false and then true
// holds, or hi; looked for outwards from a guess, so that a guess near the
// answer costs a few tests.
template <typename Pred>
int64_t FirstTrue(int64_t lo, int64_t hi, int64_t guess, Pred pred) {
  // Narrowed to (lo - 1, hi]: false at lo - 1 (or before the range), true at
  // hi (or past it).
  guess = std::clamp(guess, lo, hi);
  int64_t step = 1;
  if (guess == hi || pred(guess)) {
    hi = guess;
    while (hi - step >= lo) {
      if (!pred(hi - step)) {
        lo = hi - step + 1;
        break;
      }
      hi -= step;
      step *= 2;
    }
  } else {
    lo = guess + 1;
    while (lo + step - 1 < hi) {
      if (pred(lo + step - 1)) {
        hi = lo + step - 1;
        break;
      }
      lo += step;
      step *= 2;
    }
  }
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

class EllipseTrace {
 public:
  EllipseTrace(int64_t w, int64_t h)
      : a_(w - 1), rows_((h - 1) / 2), last_(a_ / 2), falling_((a_ - 1) / 2) {
    const i128 a = a_, b = h - 1, odd = (h - 1) & 1;
    dx0_ = 4 * (1 - a) * b * b;
    dy0_ = 4 * (odd + 1) * a * a;
    e0_ = dx0_ + dy0_ + odd * a * a;
    stepX_ = 8 * b * b;
    stepY_ = 8 * a * a;
    FindTheTurn(static_cast<double>(a_), static_cast<double>(h - 1));
  }

  // The first column of row m (0 the middle row, rows_ the top), or -1 if
  // the trace does not reach it.
  int64_t RowStart(int64_t m) const {
    if (m >= end_ || m > rows_) {
      return -1;
    }
    if (m <= steepRows_) {
      // The first column, up to the last steep one, whose exit reaches row m.
      if (m == 0) {
        return 0;
      }
      // 2e(k, m - 1) - dx(k) = stepX k^2 + 2 dx0 k + 2 e(0, m - 1) - dx0.
      const int64_t guess = SmallerRoot(stepX_, 2 * dx0_, TwoE(0, m - 1) - dx0_);
      return FirstTrue(0, steepColumns_, guess, [&](int64_t k) { return TwoE(k, m - 1) < Dx(k); });
    }
    if (m - steepRows_ <= static_cast<int64_t>(turn_.size())) {
      return turn_[static_cast<size_t>(m - steepRows_ - 1)];
    }
    // Flat: from where the trace left row m - 1.
    const int64_t k = RowExit(m - 1);
    if (k > last_) {
      return -1;
    }
    const int64_t next = k + (TwoE(k, m - 1) >= Dx(k) ? 1 : 0);
    return next <= last_ ? next : -1;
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
  // Where p k^2 + q k + r first falls to 0 or below, roughly (a guess for
  // the exact search; 0 if it never does).
  static int64_t SmallerRoot(i128 p, i128 q, i128 r) {
    const double pp = ToDouble(p), qq = ToDouble(q), rr = ToDouble(r);
    const double d = qq * qq - 4 * pp * rr;
    if (d < 0) {
      return 0;
    }
    const double root = (-qq - std::sqrt(d)) / (2 * pp);
    return root < 0 ? 0 : root > 1e15 ? int64_t{1} << 50 : static_cast<int64_t>(std::ceil(root));
  }
  static double ToDouble(i128 v) {
    const int64_t high = static_cast<int64_t>(v >> 64);
    const uint64_t low = static_cast<uint64_t>(v);
    return static_cast<double>(high) * 18446744073709551616.0 + static_cast<double>(low);
  }

  // The column where the trace, going left along row m, meets 2e <= dy:
  // 2e falls with every step left up to column (a - 1) / 2, and the step
  // onto the middle column of an odd width may raise it again, so that
  // column is looked at on its own. last_ + 1 if the trace passes the middle
  // first.
  int64_t RowExit(int64_t m) const {
    // 2e(k, m) - dy(m) = stepX k^2 + (2 dx0 + stepX) k + 2 e(0, m) - dy(m).
    const int64_t guess = SmallerRoot(stepX_, 2 * dx0_ + stepX_, TwoE(0, m) - Dy(m));
    const int64_t lo =
        FirstTrue(0, falling_ + 1, guess, [&](int64_t k) { return TwoE(k, m) <= Dy(m); });
    if (lo > falling_ && (lo > last_ || TwoE(lo, m) > Dy(m))) {
      return last_ + 1;
    }
    return lo;
  }
  // The row where the trace, going up column k, meets 2e >= dx (2e rises
  // with every step up); rows_ + 1 if it does not below the top.
  int64_t ColumnExit(int64_t k) const {
    rowGuess_ = FirstTrue(0, rows_ + 1, rowGuess_, [&](int64_t m) { return TwoE(k, m) >= Dx(k); });
    return rowGuess_;
  }

  // Finds the last column of the steep part, and follows the trace from its
  // exit to the first row of the flat part.
  void FindTheTurn(double a, double b) {
    // Safely before the 45-degree point, every column's exit is above the
    // one before; from there, column by column, up to the first that is not.
    const double turn = a / 2 * (1 - a / std::sqrt(a * a + b * b));
    int64_t k = std::clamp<int64_t>(static_cast<int64_t>(turn) - 4 - a_ / 4096, 0, last_);
    int64_t exit = ColumnExit(k);
    while (k < last_ && exit <= rows_) {
      const int64_t next = ColumnExit(k + 1);
      if (next <= exit) {
        break;
      }
      k++;
      exit = next;
    }
    steepColumns_ = k;
    steepRows_ = std::min(exit, rows_);
    if (exit > rows_) {
      return;  // steep all the way up
    }
    // Out of column k at row `exit`, and up too when 2e <= dy there; else
    // on along the row.
    int64_t m = exit;
    int64_t col = k + 1;
    if (TwoE(k, m) > Dy(m)) {
      col = NextRowStart(m, col);
    }
    // Row by row until one is entered at or before its exit: from there on
    // each row starts where the row below left off.
    for (m++; m <= rows_; m++) {
      if (col > last_) {
        end_ = m;
        return;
      }
      turn_.push_back(col);
      if (col <= RowExit(m)) {
        return;
      }
      col = NextRowStart(m, col);
    }
  }

  // Where the trace enters row m + 1, having entered row m at column col;
  // last_ + 1 if it ends first.
  int64_t NextRowStart(int64_t m, int64_t col) const {
    if (col > last_) {
      return last_ + 1;
    }
    int64_t out = col;
    if (TwoE(col, m) > Dy(m)) {
      const int64_t exit = RowExit(m);
      out = exit >= col ? exit : last_ + 1;
    }
    if (out > last_) {
      return last_ + 1;
    }
    return out + (TwoE(out, m) >= Dx(out) ? 1 : 0);
  }

  int64_t a_, rows_, last_, falling_;
  i128 dx0_, dy0_, e0_, stepX_, stepY_;
  int64_t steepColumns_ = 0;
  int64_t steepRows_ = 0;
  std::vector<int64_t> turn_;  // the first columns of rows steepRows_ + 1 ...
  int64_t end_ = INT64_MAX;    // the first row the trace does not reach
  // The last answer, as the guess for the next.
  mutable int64_t rowGuess_ = 0;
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
  const EllipseTrace trace(w, h);
  for (int64_t row = std::max<int64_t>(first, 0); row < std::min(last, h); row++) {
    const int64_t m = row >= lower ? row - lower : upper - row;
    out[row - first] = trace.RowStart(m);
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

namespace {

// One row of a drawn ellipse, in columns from the box's left: the outline's
// left part [left, penLeftEnd) and right part [penRight, right), the
// inside [penLeftEnd, penRight) (empty where the outline meets itself), and
// the whole filled row [left, right). left < 0: the row is empty.
struct EllipseRow {
  int32_t left = -1;
  int32_t penLeftEnd = 0;
  int32_t penRight = 0;
  int32_t right = 0;
};

// The row whose filled part starts at column `here`, between rows starting
// at `above` and `below` (-1 for an empty row), in a box w wide. The outline
// runs from the row's first pixel up to one short of where the wider
// neighbour row starts, so rows touch; a row next to an empty one is outline
// all across.
EllipseRow RowOf(int64_t w, int64_t above, int64_t here, int64_t below) {
  if (here < 0) {
    return EllipseRow{};
  }
  const int64_t end = w - 1 - here;  // last filled column of the row
  int64_t outlineEnd = end;
  if (above >= 0 && below >= 0) {
    outlineEnd = std::clamp(std::max(above, below) - 1, here, end);
  }
  const auto x1 = static_cast<int32_t>(outlineEnd + 1);
  const auto x2 = static_cast<int32_t>(w - 1 - outlineEnd);
  const auto x3 = static_cast<int32_t>(end + 1);
  return EllipseRow{static_cast<int32_t>(here), std::min(x1, x3), std::max(x2, x1), x3};
}

// The rows of the ellipse in a w × h box, for box rows [first, last).
void EllipseRowsOf(int64_t w, int64_t h, int64_t first, int64_t last, EllipseRow* out) {
  thread_local std::vector<int64_t> starts;
  starts.resize(static_cast<size_t>(last - first + 2));
  EllipseRowStarts(w, h, first - 1, last + 1, starts.data());
  for (int64_t j = first; j < last; j++) {
    const size_t i = static_cast<size_t>(j - first);
    out[i] = RowOf(w, starts[i], starts[i + 1], starts[i + 2]);
  }
}

// The rows of a whole ellipse in a w × h box, kept for boxes of up to 512
// each way: bubbles keep their size from frame to frame, and they are
// circles, whose rows are found by an index. nullptr for a larger box.
const EllipseRow* KeptEllipseRows(int64_t w, int64_t h) {
  constexpr int64_t kKept = 512;
  if (w > kKept || h > kKept) {
    return nullptr;
  }
  thread_local std::vector<std::vector<EllipseRow>> circles(kKept + 1);
  thread_local std::unordered_map<int64_t, std::vector<EllipseRow>> others;
  std::vector<EllipseRow>& rows =
      w == h ? circles[static_cast<size_t>(w)] : others[w * (kKept + 1) + h];
  if (rows.empty()) {
    rows.resize(static_cast<size_t>(h));
    EllipseRowsOf(w, h, 0, h, rows.data());
  }
  return rows.data();
}

// Fills [x0, x1) of a row, nothing if empty; spans here are a few pixels.
inline void FillRun(uint32_t* row, int32_t x0, int32_t x1, uint32_t pixel) {
  for (int32_t x = x0; x < x1; x++) {
    row[x] = pixel;
  }
}

}  // namespace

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
  // Only the visible rows are worked out for a box too large to keep.
  const EllipseRow* rows = KeptEllipseRows(w, h);
  int32_t rowsFrom = 0;  // the box row of rows[0]
  thread_local std::vector<EllipseRow> worked;
  if (rows == nullptr) {
    worked.resize(static_cast<size_t>(lastRow - firstRow));
    EllipseRowsOf(w, h, firstRow, lastRow, worked.data());
    rows = worked.data();
    rowsFrom = firstRow;
  }
  // Columns relative to the box's left, clipped to the area.
  const int32_t lo = area.left - box.left;
  const int32_t hi = area.right - box.left;
  auto clipped = [lo, hi](int32_t x) { return std::clamp(x, lo, hi); };
  const bool pen = shape.pen != nullptr;
  const bool brush = shape.brush != nullptr;
  for (int32_t j = firstRow; j < lastRow; j++) {
    const EllipseRow r = rows[j - rowsFrom];
    if (r.left < 0) {
      continue;
    }
    uint32_t* row = dst.Row(box.top + j) + box.left;
    if (pen) {
      FillRun(row, clipped(r.left), clipped(r.penLeftEnd), *shape.pen);
      FillRun(row, clipped(r.penRight), clipped(r.right), *shape.pen);
    }
    if (brush) {
      FillRun(row, clipped(pen ? r.penLeftEnd : r.left), clipped(pen ? r.penRight : r.right),
              *shape.brush);
    }
  }
}

}  // namespace bf
