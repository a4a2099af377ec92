#include "damage_list.h"

#include <algorithm>

namespace bf {
namespace {

int64_t AreaOf(const Rect& r) {
  return r.Empty() ? 0 : static_cast<int64_t>(r.Width()) * r.Height();
}

// Whether a and b are better sent as their bounding box: it covers at most
// a quarter more than the two do (their overlap counted once), so that
// touching and overlapping drawings (a bubble erased and drawn one step up)
// become one, and scattered ones stay apart.
bool WorthMerging(const Rect& a, const Rect& b) {
  const int64_t covered = AreaOf(a) + AreaOf(b) - AreaOf(a.Intersect(b));
  return AreaOf(a.Union(b)) * 4 <= covered * 5;
}

}  // namespace

void DamageList::AddFirst(const Rect& r) {
  if (r.Empty()) {
    return;
  }
  rects_.insert(rects_.begin(), Absorb(r));
  if (rects_.size() > kMostRects) {
    MergeDownTo(kMostRects);
  }
}

Rect DamageList::Absorb(const Rect& r) {
  Rect added = r;
  // A merge can make a box worth merging with another: go on until none is.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < rects_.size(); i++) {
      if (WorthMerging(rects_[i], added)) {
        added = rects_[i].Union(added);
        rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(i));
        merged = true;
        break;
      }
    }
  }
  return added;
}

void DamageList::Add(const Rect& r) {
  if (r.Empty()) {
    return;
  }
  const Rect added = Absorb(r);
  if (rects_.size() < kMostRects) {
    rects_.push_back(added);
    return;
  }
  size_t best = 0;
  int64_t growth = -1;
  for (size_t i = 0; i < rects_.size(); i++) {
    const int64_t g = AreaOf(rects_[i].Union(added)) - AreaOf(rects_[i]);
    if (growth < 0 || g < growth) {
      growth = g;
      best = i;
    }
  }
  rects_[best] = rects_[best].Union(added);
}

std::vector<Rect> DamageList::Take(size_t most) {
  const size_t n = std::min(most, rects_.size());
  std::vector<Rect> taken(rects_.begin(), rects_.begin() + static_cast<std::ptrdiff_t>(n));
  rects_.erase(rects_.begin(), rects_.begin() + static_cast<std::ptrdiff_t>(n));
  return taken;
}

void DamageList::MergeDownTo(size_t most) {
  while (rects_.size() > std::max<size_t>(most, 1)) {
    size_t a = 0, b = 1;
    int64_t growth = -1;
    for (size_t i = 0; i < rects_.size(); i++) {
      for (size_t j = i + 1; j < rects_.size(); j++) {
        const int64_t g =
            AreaOf(rects_[i].Union(rects_[j])) - AreaOf(rects_[i]) - AreaOf(rects_[j]);
        if (growth < 0 || g < growth) {
          growth = g;
          a = i;
          b = j;
        }
      }
    }
    rects_[a] = rects_[a].Union(rects_[b]);
    rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(b));
  }
}

int64_t DamageList::Area() const {
  int64_t area = 0;
  for (const Rect& r : rects_) {
    area += AreaOf(r);
  }
  return area;
}

}  // namespace bf
