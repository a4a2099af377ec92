#include "stretch_reach.h"

#include <algorithm>

namespace bf {
namespace {

// One axis of a stretch: where the destination and source start and their
// signed lengths, and the visible spans [start, end) of each.
struct Axis {
  int64_t dst = 0, dstLength = 0, src = 0, srcLength = 0;
  int64_t dstStart = 0, dstEnd = 0, srcStart = 0, srcEnd = 0;
};

// The span [start, end) of a corner and a signed length, cut to [low, high).
void Visible(int32_t origin, int32_t length, int32_t low, int32_t high, int64_t* start,
             int64_t* end) {
  int32_t s = 0, e = 0;
  bool flipped = false;
  NormaliseExtent(origin, length, &s, &e, &flipped);
  *start = std::max(s, low);
  *end = std::min(e, high);
}

bool Cut(int64_t* start, int64_t* end, int64_t a, int64_t b) {
  *start = std::max(*start, std::min(a, b));
  *end = std::min(*end, std::max(a, b));
  return *start < *end;
}

// Each visible span cut to what maps onto the other's, one pixel of slack on
// each side; false when nothing is left. A mirrored source that does not fit
// in its bitmap moves the destination rather than flipping it.
bool Fit(Axis& a) {
  const int64_t srcBack = a.srcLength < 0 ? 1 : 0;
  int64_t low = (a.srcStart - a.src - srcBack) * a.dstLength / a.srcLength;
  int64_t high = (a.srcEnd - a.src - srcBack) * a.dstLength / a.srcLength;
  if (low > high) {
    std::swap(low, high);
  }
  if (a.srcLength < 0 && a.dstLength > 0 &&
      (a.src + a.srcLength + 1 < a.srcStart || a.src > a.srcEnd)) {
    a.dst += a.dstLength - high - low;
  } else if (a.srcLength > 0 && a.dstLength < 0 &&
             (a.src < a.srcStart || a.src + a.srcLength > a.srcEnd)) {
    a.dst -= high - (a.dstLength - low);
  }
  if (!Cut(&a.dstStart, &a.dstEnd, a.dst + low - 1, a.dst + high + 1)) {
    return false;
  }
  const int64_t dstBack = a.dstLength < 0 ? 1 : 0;
  const int64_t from = a.src + (a.dstStart - a.dst - dstBack) * a.srcLength / a.dstLength;
  const int64_t to = a.src + (a.dstEnd - a.dst - dstBack) * a.srcLength / a.dstLength;
  return Cut(&a.srcStart, &a.srcEnd, std::min(from, to) - 1, std::max(from, to) + 1);
}

// The steps k in [0, steps] at which start + direction × k lies in
// [low, high); false if none.
bool StepsInside(int64_t start, int64_t direction, int64_t steps, int64_t low, int64_t high,
                 int64_t* first, int64_t* last) {
  *first = direction > 0 ? low - start : start - (high - 1);
  *last = direction > 0 ? high - 1 - start : start - low;
  *first = std::max<int64_t>(*first, 0);
  *last = std::min(*last, steps);
  return *first <= *last;
}

// Whether the axis's line from (src, dst) to (src + srcLength, dst +
// dstLength), its end included, has a pixel inside both visible spans. The
// line steps along its longer side; at step k the other side has moved
// (2k × shorter + shorter − 1) / (2 × longer) − the stretch's rounding, and
// never by more than one a step, so the pixels of a run of steps cover every
// place between those of its ends.
bool LineHasAPixelInside(const Axis& a) {
  const int64_t srcSteps = a.srcLength < 0 ? -a.srcLength : a.srcLength;
  const int64_t dstSteps = a.dstLength < 0 ? -a.dstLength : a.dstLength;
  const int64_t srcDirection = a.srcLength < 0 ? -1 : 1;
  const int64_t dstDirection = a.dstLength < 0 ? -1 : 1;
  const bool alongSource = srcSteps > dstSteps;
  const int64_t longer = alongSource ? srcSteps : dstSteps;
  const int64_t shorter = alongSource ? dstSteps : srcSteps;
  int64_t first = 0, last = 0;
  const bool some =
      alongSource ? StepsInside(a.src, srcDirection, longer, a.srcStart, a.srcEnd, &first, &last)
                  : StepsInside(a.dst, dstDirection, longer, a.dstStart, a.dstEnd, &first, &last);
  if (!some) {
    return false;
  }
  auto across = [&](int64_t k) { return (2 * k * shorter + shorter - 1) / (2 * longer); };
  const int64_t origin = alongSource ? a.dst : a.src;
  const int64_t direction = alongSource ? dstDirection : srcDirection;
  const int64_t p = origin + direction * across(first), q = origin + direction * across(last);
  const int64_t low = alongSource ? a.dstStart : a.srcStart;
  const int64_t high = alongSource ? a.dstEnd : a.srcEnd;
  return std::max(std::min(p, q), low) <= std::min(std::max(p, q), high - 1);
}

}  // namespace

bool StretchReachesAPixel(const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                          const Rect& bounds, int32_t xs, int32_t ys, int32_t ws, int32_t hs) {
  Axis axes[2] = {{x, w, xs, ws}, {y, h, ys, hs}};
  Axis& across = axes[0];
  Axis& down = axes[1];
  Visible(x, w, clip.left, clip.right, &across.dstStart, &across.dstEnd);
  Visible(y, h, clip.top, clip.bottom, &down.dstStart, &down.dstEnd);
  Visible(xs, ws, bounds.left, bounds.right, &across.srcStart, &across.srcEnd);
  Visible(ys, hs, bounds.top, bounds.bottom, &down.srcStart, &down.srcEnd);
  for (const Axis& a : axes) {
    if (a.dstStart >= a.dstEnd || a.srcStart >= a.srcEnd) {
      return true;  // nothing visible: nothing to do
    }
  }
  if (w == ws && h == hs) {
    return true;  // a copy
  }
  for (Axis& a : axes) {
    if (!Fit(a)) {
      return true;
    }
    if (a.dstLength == 1 && a.srcLength > 1) {
      a.srcLength--;
    }
  }
  if (across.dstLength == across.srcLength && down.dstLength == down.srcLength) {
    return true;  // a copy after all
  }
  return LineHasAPixelInside(down) && LineHasAPixelInside(across);
}

}  // namespace bf
