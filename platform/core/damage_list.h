// The rectangles of a surface that changed since it was last shown, as a
// compositor or server should get them: each drawing's own rectangle, and
// two merged into their bounding box only where that box is hardly larger
// than what the two cover, so that a frame's scattered small drawings never
// become one rectangle over the whole screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/engine/raster.h"

namespace bf {

class DamageList {
 public:
  // More rectangles than a frame of the saver makes many times over; past
  // it, a new one joins the rectangle it grows least.
  static constexpr size_t kMostRects = 1024;

  // Adds r, empty ones ignored.
  void Add(const Rect& r);
  // Adds r ahead of all the others, to be taken first; those it is worth
  // merging with go into it.
  void AddFirst(const Rect& r);
  void Add(const DamageList& other) {
    for (const Rect& r : other.rects_) {
      Add(r);
    }
  }
  void Clear() { rects_.clear(); }
  // Takes out up to `most` of the rectangles, the oldest first.
  std::vector<Rect> Take(size_t most);
  // Takes out, the oldest first, each rectangle that `accept` takes (it is
  // asked of each in turn, and may keep account of what it took); the rest
  // stay in their order.
  template <typename Accept>
  std::vector<Rect> TakeAccepted(Accept accept) {
    std::vector<Rect> taken, kept;
    for (const Rect& r : rects_) {
      (accept(r) ? taken : kept).push_back(r);
    }
    rects_ = std::move(kept);
    return taken;
  }
  // Merges the two whose bounding box grows least over them, until at most
  // `most` are left.
  void MergeDownTo(size_t most);
  bool Empty() const { return rects_.empty(); }
  const std::vector<Rect>& Rects() const { return rects_; }
  // The rectangles' areas summed (an overlap left unmerged counts twice).
  int64_t Area() const;

 private:
  // Takes out those worth merging with r and gives their box with r.
  Rect Absorb(const Rect& r);

  std::vector<Rect> rects_;
};

}  // namespace bf
