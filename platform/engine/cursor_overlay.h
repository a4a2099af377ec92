// A cursor drawn into a screen's pixels, as a display shows it: the AND mask
// keeps the pixel below, which the XOR colour then changes; where the mask
// is clear the XOR colour is the pixel. The hot spot lands on the pointer's
// position. One drawing for every place that shows the cursor in pixels:
// the virtual display's captures and the X11 hack mode's framebuffer.
#pragma once

#include <cstdint>
#include <vector>

#include "raster.h"
#include "resources.h"

namespace bf {

// The pixels the cursor covers with its hot spot at (x, y), within the
// canvas (empty when it lies wholly outside).
Rect CursorArea(const Canvas& canvas, const IconImage& cursor, int32_t x, int32_t y);

// Draws the cursor with its hot spot at (x, y), clipped to the canvas.
void DrawCursor(const Canvas& canvas, const IconImage& cursor, int32_t x, int32_t y);

// A cursor drawn into pixels that others own, and taken out again: what lay
// under it is kept while it is drawn, and put back by Restore.
class CursorOverlay {
 public:
  // Draws the cursor and keeps what it covers; returns the area (empty when
  // nothing was drawn, or the pixels under it could not be kept). A cursor
  // still drawn is taken out first.
  Rect Draw(const Canvas& canvas, const IconImage& cursor, int32_t x, int32_t y);
  // Puts back what the cursor covered; returns that area (empty if none).
  Rect Restore(const Canvas& canvas);
  bool Drawn() const { return !area_.Empty(); }

 private:
  Rect area_;
  std::vector<uint32_t> under_;
};

}  // namespace bf
