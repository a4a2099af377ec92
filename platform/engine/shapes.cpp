// The engine's shapes: rectangles with a pen's outline and a brush's
// inside, and the ellipse as the real GDI draws it. Only the rows inside the
// clip are drawn, and worked out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "raster.h"

namespace bf {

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

// Eight, four and two pixels as one value each, stored with one move (in
// the AVX2 form eight pixels are one 32-byte store); rows are never aligned.
typedef uint32_t Pixels8 __attribute__((vector_size(32), aligned(4), may_alias));
typedef uint32_t Pixels4 __attribute__((vector_size(16), aligned(4), may_alias));
typedef uint32_t Pixels2 __attribute__((vector_size(8), aligned(4), may_alias));

// Fills [x0, x1) of a row, nothing if empty; spans here are a few pixels.
// The widest stores that fit, the last one ending at x1 even where it
// overlaps the one before, so a run of any length has no loop for its tail.
inline void FillRun(uint32_t* row, int32_t x0, int32_t x1, uint32_t pixel) {
  const int32_t n = x1 - x0;
  uint32_t* d = row + x0;
  if (n >= 8) {
    const Pixels8 eight = Pixels8{} + pixel;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      *reinterpret_cast<Pixels8*>(d + i) = eight;
    }
    if (i < n) {
      *reinterpret_cast<Pixels8*>(d + n - 8) = eight;
    }
  } else if (n >= 4) {
    const Pixels4 four = Pixels4{} + pixel;
    *reinterpret_cast<Pixels4*>(d) = four;
    *reinterpret_cast<Pixels4*>(d + n - 4) = four;
  } else if (n >= 2) {
    const Pixels2 two = Pixels2{} + pixel;
    *reinterpret_cast<Pixels2*>(d) = two;
    *reinterpret_cast<Pixels2*>(d + n - 2) = two;
  } else if (n == 1) {
    d[0] = pixel;
  }
}

// `count` rows of an ellipse from screen row `top` down, whose box's left
// edge is at column `left`, clipped to the columns [lo, hi): each row's
// outline in the pen (if any) and its inside in the brush (if any). It comes
// in an AVX2 form too, chosen when the program starts on a processor that
// has it; WebAssembly has one form.
#if defined(__EMSCRIPTEN__)
#define BF_TARGET_CLONES
#else
#define BF_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#endif
BF_TARGET_CLONES void FillEllipseRows(uint32_t* top, std::ptrdiff_t stride, const EllipseRow* rows,
                                      int32_t count, int32_t left, int32_t lo, int32_t hi,
                                      const uint32_t* pen, const uint32_t* brush) {
  auto clipped = [left, lo, hi](int32_t x) { return std::clamp(left + x, lo, hi); };
  for (int32_t j = 0; j < count; j++) {
    const EllipseRow r = rows[j];
    if (r.left < 0) {
      continue;
    }
    uint32_t* row = top + j * stride;
    if (pen != nullptr) {
      FillRun(row, clipped(r.left), clipped(r.penLeftEnd), *pen);
      FillRun(row, clipped(r.penRight), clipped(r.right), *pen);
    }
    if (brush != nullptr) {
      FillRun(row, clipped(pen != nullptr ? r.penLeftEnd : r.left),
              clipped(pen != nullptr ? r.penRight : r.right), *brush);
    }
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
  FillEllipseRows(dst.Row(area.top), dst.stride, rows + (firstRow - rowsFrom), lastRow - firstRow,
                  box.left, area.left, area.right, shape.pen, shape.brush);
}

}  // namespace bf
