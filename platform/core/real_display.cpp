/*
 * Reads the monotonic clock, finds embedded images by resource id, enlarges cursors and keeps the
 * saver's pointer. Keep stores each cursor already scaled; for a frame, DrawInto paints the
 * current one and marks the damage, and TakeOut restores the pixels after the frame is presented.
 */
#include "real_display.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/system/machine_speed.h"

namespace bf {

uint64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

std::optional<IconImage> InstanceImage(HINSTANCE instance, HINSTANCE hInstance, LPCSTR name,
                                       ResourceKind kind) {
  // A text name is a real pointer, so it is turned away before the cast below would cut it to 16
  // bits.
  if (hInstance != instance || !IS_INTRESOURCE(name)) {
    return std::nullopt;
  }
  const auto id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  return EmbeddedImage(kind, id);
}

int32_t CursorScaleForSize(int32_t size) {
  // Adding half of 32 rounds to the nearest factor: 47 gives 63 / 32 = 1, 48 gives 64 / 32 = 2.
  return std::max<int32_t>(1, (size + 16) / 32);
}

std::optional<IconImage> ScaledCursor(const IconImage& cursor, int32_t factor) {
  if (factor <= 1) {
    return cursor;
  }
  IconImage big;
  big.width = cursor.width * factor;
  big.height = cursor.height * factor;
  big.hotX = cursor.hotX * factor;
  big.hotY = cursor.hotY * factor;
  big.bitCount = cursor.bitCount;
  big.palette = cursor.palette;
  const size_t count = static_cast<size_t>(big.width) * static_cast<size_t>(big.height);
  try {
    big.mask.resize(count);
    big.xorPixel.resize(count);
    if (!cursor.index.empty()) {
      big.index.resize(count);
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  for (int32_t y = 0; y < big.height; y++) {
    for (int32_t x = 0; x < big.width; x++) {
      // Whole division repeats each source pixel: at factor 2, columns 0 and 1 both read column 0.
      const size_t from = cursor.At(x / factor, y / factor);
      const size_t to = big.At(x, y);
      big.mask[to] = cursor.mask[from];
      big.xorPixel[to] = cursor.xorPixel[from];
      if (!cursor.index.empty()) {
        big.index[to] = cursor.index[from];
      }
    }
  }
  return big;
}

void SaverPointer::Bound(int32_t width, int32_t height, POINT start) {
  // At least 1, so that width_ - 1 is never below 0, and at most kLargestSide, so that positions
  // fit int16_t.
  width_ = std::clamp(width, 1, kLargestSide);
  height_ = std::clamp(height, 1, kLargestSide);
  at_ = POINT{static_cast<int16_t>(std::clamp<int32_t>(start.x, 0, width_ - 1)),
              static_cast<int16_t>(std::clamp<int32_t>(start.y, 0, height_ - 1))};
}

bool SaverPointer::MoveTo(int32_t x, int32_t y) {
  const POINT to{static_cast<int16_t>(std::clamp(x, 0, width_ - 1)),
                 static_cast<int16_t>(std::clamp(y, 0, height_ - 1))};
  // Compared after clamping: on a width of 640, a pointer at 639 moved by 5 stays at 639 and
  // reports no move.
  if (to.x == at_.x && to.y == at_.y) {
    return false;
  }
  at_ = to;
  return true;
}

bool SaverPointer::Keep(HCURSOR handle, const IconImage& image) {
  // Scaled once, here: a later SetScale leaves the pictures already kept as they are.
  auto scaled = ScaledCursor(image, scale_);
  if (!scaled) {
    return false;
  }
  pictures_[handle] = std::move(*scaled);
  return true;
}

bool SaverPointer::Forget(HCURSOR handle) {
  return pictures_.erase(handle) > 0;
}

const IconImage* SaverPointer::Picture(HCURSOR handle) const {
  auto it = pictures_.find(handle);
  return it == pictures_.end() ? nullptr : &it->second;
}

void SaverPointer::DrawInto(DrawTarget& frame, HCURSOR current) {
  const Canvas canvas = frame.Pixels();
  const IconImage* picture = Picture(current);
  // Stays empty without a canvas or a picture, so a cursor shown before still has its old area
  // marked.
  Rect drawn;
  if (canvas.pixels != nullptr && picture != nullptr) {
    drawn = overlay_.Draw(canvas, *picture, at_.x, at_.y);
  }
  if (drawn == shown_ && current == shownCursor_) {
    return;  // shown as it was: the damage under it, if any, brings it along
  }
  // Where the cursor was shown gets the saver's pixels back, and where it
  // is now shows it; in one piece where they meet, so that no frame shows
  // it twice or cut.
  if (!shown_.Empty() && !drawn.Empty() && !shown_.Intersect(drawn).Empty()) {
    frame.DamagedFirst(shown_.Union(drawn));
  } else {
    if (!shown_.Empty()) {
      frame.DamagedFirst(shown_);
    }
    if (!drawn.Empty()) {
      frame.DamagedFirst(drawn);
    }
  }
  // Remembered past TakeOut, which restores only the canvas: the presented frame still shows the
  // cursor there, and the next DrawInto must mark that area.
  shown_ = drawn;
  shownCursor_ = current;
}

void SaverPointer::TakeOut(DrawTarget& frame) {
  const Canvas canvas = frame.Pixels();
  if (canvas.pixels != nullptr) {
    overlay_.Restore(canvas);
  }
}

uint32_t RealDisplayFps() {
  return FramesPerSecondSetting(std::getenv("BUBBLEFISH_FPS"));
}

}  // namespace bf
