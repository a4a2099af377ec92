// What the virtual display shows, cursor included, and where that changed:
// the damaged rectangles that drawing, uncovering and the cursor leave, so
// that a recording reads only those.
#include <algorithm>
#include <cstring>

#include "platform/engine/cursor_overlay.h"
#include "virtual_display.h"

namespace bf {

namespace {

uint64_t Area(const Rect& r) {
  return r.Empty() ? 0 : static_cast<uint64_t>(r.Width()) * static_cast<uint64_t>(r.Height());
}

// Past this many rectangles, the list is merged: a saver's frame draws a few
// dozen.
constexpr size_t kMaxDamage = 256;

}  // namespace

void VirtualDisplay::Damage(const Rect& r) {
  if (!trackingDamage_) {
    return;  // nobody has asked: the first TakeDamage gives the whole screen
  }
  const Rect d = r.Intersect(Rect{0, 0, width_, height_});
  if (d.Empty()) {
    return;
  }
  if (!damage_.empty()) {
    // A rectangle inside the last one adds nothing (a bubble drawn where it
    // was just erased); one that holds the last replaces it.
    Rect& last = damage_.back();
    if (d.Intersect(last) == d) {
      return;
    }
    if (d.Intersect(last) == last) {
      last = d;
      return;
    }
  }
  if (damage_.size() >= kMaxDamage) {
    // Pairs of neighbours become their bounding boxes, in order, so that the
    // same drawing always gives the same rectangles.
    std::vector<Rect> merged;
    for (size_t i = 0; i + 1 < damage_.size(); i += 2) {
      merged.push_back(damage_[i].Union(damage_[i + 1]));
    }
    if (damage_.size() % 2 != 0) {
      merged.push_back(damage_.back());
    }
    damage_ = std::move(merged);
  }
  damage_.push_back(d);
}

Rect VirtualDisplay::CursorRect() const {
  const IconImage* image = CursorImage(currentCursor_);
  if (image == nullptr) {
    return Rect{};
  }
  const int32_t left = cursor_.x - image->hotX;
  const int32_t top = cursor_.y - image->hotY;
  return Rect{left, top, left + image->width, top + image->height}.Intersect(
      Rect{0, 0, width_, height_});
}

std::vector<Rect> VirtualDisplay::TakeDamage() {
  if (!trackingDamage_) {
    // Drawing keeps no account of itself until a recording asks: until
    // then, everything may have changed.
    trackingDamage_ = true;
    damage_.assign(1, Rect{0, 0, width_, height_});
  }
  const Rect cursor = CursorRect();
  if (cursor != cursorTaken_ || currentCursor_ != cursorTakenImage_) {
    Damage(cursorTaken_);
    Damage(cursor);
    cursorTaken_ = cursor;
    cursorTakenImage_ = currentCursor_;
  }
  std::vector<Rect> taken;
  taken.swap(damage_);
  // One rectangle for the whole screen rather than many that cover it.
  uint64_t area = 0;
  for (const Rect& r : taken) {
    area += Area(r);
  }
  if (area >= Area(Rect{0, 0, width_, height_})) {
    taken.assign(1, Rect{0, 0, width_, height_});
  }
  return taken;
}
std::unique_ptr<Bitmap> VirtualDisplay::Capture() const {
  auto shot = Bitmap::Create(width_, height_, 0);
  if (shot) {
    CaptureInto(*shot);
  }
  return shot;
}

void VirtualDisplay::CaptureInto(Bitmap& into) const {
  CaptureArea(Rect{0, 0, width_, height_}, into.View());
}

void VirtualDisplay::CaptureArea(const Rect& area, const Canvas& out) const {
  for (int32_t y = area.top; y < area.bottom; y++) {
    std::memcpy(out.Row(y - area.top),
                screen_->Pixels() + static_cast<size_t>(y) * width_ + area.left,
                sizeof(uint32_t) * static_cast<size_t>(area.Width()));
  }
  if (const IconImage* image = CursorImage(currentCursor_)) {
    DrawCursor(Canvas{out.pixels, area.Width(), area.Height(), out.stride}, *image,
               cursor_.x - area.left, cursor_.y - area.top);
  }
}

}  // namespace bf
