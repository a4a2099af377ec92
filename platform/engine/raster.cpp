#include "raster.h"

#include <sys/mman.h>
#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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

// Asks for the rows of a block before they are copied: they lie far apart
// in memory, and so their cache misses overlap instead of coming one by one.
// Every line from the first pixel through the last, to be read or (forWrite)
// written.
inline void PrefetchPixels(const uint32_t* first, const uint32_t* last, bool forWrite = false) {
  constexpr uintptr_t kLine = 64;
  const uintptr_t end = reinterpret_cast<uintptr_t>(last);
  for (uintptr_t a = reinterpret_cast<uintptr_t>(first) & ~(kLine - 1); a <= end; a += kLine) {
    if (forWrite) {
      __builtin_prefetch(reinterpret_cast<const void*>(a), 1);
    } else {
      __builtin_prefetch(reinterpret_cast<const void*>(a), 0);
    }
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

// Eight and four pixels as one value each: a move of one is one load or
// store (in the AVX2 forms one 32-byte move; a plain memcpy of 32 bytes would
// be split in two halves there, as the generic tuning asks). Rows are never
// aligned.
typedef uint32_t Pixels8 __attribute__((vector_size(32), aligned(4), may_alias));
typedef uint32_t Pixels4 __attribute__((vector_size(16), aligned(4), may_alias));

inline void Move8(uint32_t* d, const uint32_t* s) {
  *reinterpret_cast<Pixels8*>(d) = *reinterpret_cast<const Pixels8*>(s);
}
inline void Move4(uint32_t* d, const uint32_t* s) {
  *reinterpret_cast<Pixels4*>(d) = *reinterpret_cast<const Pixels4*>(s);
}

// Copies n pixels of one buffer to another; inlined, so that short runs cost
// no call. Eight (or four) pixels at a time, the last eight ending at n even
// where they overlap the ones before: no loop for the tail.
inline void CopyPixels(uint32_t* __restrict d, const uint32_t* __restrict s, int32_t n) {
  if (n >= 8) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      Move8(d + i, s + i);
    }
    if (i < n) {
      Move8(d + n - 8, s + n - 8);
    }
    return;
  }
  if (n < 4) {
    for (int32_t i = 0; i < n; i++) {
      d[i] = s[i];
    }
    return;
  }
  Move4(d, s);
  Move4(d + n - 4, s + n - 4);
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
  // The source and destination rows are asked for 16 rows ahead of the
  // copy, the first 16 before it starts. Chosen by measurement over the
  // saver's frames against none, one row ahead, 2 to 70 rows (every row
  // before the copy) and distances in cache lines: nearer than 12 rows the
  // copy waits for its lines, and every row up front leaves it waiting for
  // free miss buffers. Without the destination's, the stores of a block
  // fill the store buffer while their lines come, and the next calls wait
  // behind them.
  constexpr int32_t kAhead = 16;
  for (int32_t j = 0; j < std::min(kAhead, m); j++) {
    const uint32_t* s = src.Row(st + j) + sl;
    PrefetchPixels(s, s + m - 1);
  }
  for (int32_t j = 0; j < std::min(kAhead, n); j++) {
    const uint32_t* d = dst.Row(dt + j) + dl;
    PrefetchPixels(d, d + n - 1, true);
  }
  // A repeated row is copied again from its source row, not from the row
  // just written: that row's stores may still wait for their lines, and a
  // load across two of them would wait with them.
  int32_t sourceRow = 0;
  const uint32_t* s = nullptr;
  for (int32_t j = 0; j < n; j++) {
    uint32_t* d = dst.Row(dt + j) + dl;
    if (j + kAhead < n) {
      const uint32_t* ahead = dst.Row(dt + j + kAhead) + dl;
      PrefetchPixels(ahead, ahead + n - 1, true);
    }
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

}  // namespace bf
