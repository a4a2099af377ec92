/*
 * Fits the outputs' logical rectangles into one screen of saver pixels, and maps upright picture
 * pixels back into an output's own buffer. LayOut sets the factor, origin and size before it makes
 * the regions, because ScreenX and ScreenY read them; UprightSize gives BufferPoint the extent it
 * mirrors against.
 */
#include "wayland_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/core/real_display.h"

namespace bf::wayland {

ScreenLayout LayOut(const std::vector<OutputPlace>& outputs) {
  ScreenLayout layout;
  bool any = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  double factor = 1.0;
  for (const OutputPlace& o : outputs) {
    if (o.width < 1 || o.height < 1) {
      continue;
    }
    left = any ? std::min(left, o.x) : o.x;
    top = any ? std::min(top, o.y) : o.y;
    right = any ? std::max(right, o.x + o.width) : o.x + o.width;
    bottom = any ? std::max(bottom, o.y + o.height) : o.y + o.height;
    factor = std::max(factor, static_cast<double>(o.pixelWidth) / o.width);
    factor = std::max(factor, static_cast<double>(o.pixelHeight) / o.height);
    any = true;
  }
  if (!any) {
    return layout;
  }
  const double spanX = static_cast<double>(right) - left;
  const double spanY = static_cast<double>(bottom) - top;
  // The cap may bring the factor below 1 or below the densest output's: a span of 20000 units at
  // factor 2 gets 32767 / 20000, about 1.638.
  factor = std::min({factor, kLargestSide / spanX, kLargestSide / spanY});
  layout.factor = factor;
  layout.originX = left;
  layout.originY = top;
  layout.width = std::clamp(static_cast<int32_t>(std::lround(spanX * factor)), 1, kLargestSide);
  layout.height = std::clamp(static_cast<int32_t>(std::lround(spanY * factor)), 1, kLargestSide);
  for (const OutputPlace& o : outputs) {
    if (o.width < 1 || o.height < 1) {
      // An empty region keeps the indices in step with the outputs given.
      layout.regions.push_back(Rect{});
      continue;
    }
    Rect r{layout.ScreenX(o.x), layout.ScreenY(o.y), layout.ScreenX(o.x + o.width),
           layout.ScreenY(o.y + o.height)};
    // An output whose own pixels the factor matches shows them one for one.
    if (std::abs(static_cast<double>(o.pixelWidth) - (r.right - r.left)) <= 1 &&
        std::abs(static_cast<double>(o.pixelHeight) - (r.bottom - r.top)) <= 1) {
      // Undoes a pixel of rounding: 2560 pixels over 1707 units at factor 1.5 give 2560.5, rounded
      // to 2561, and the region is cut back to 2560.
      r.right = std::min(r.left + o.pixelWidth, layout.width);
      r.bottom = std::min(r.top + o.pixelHeight, layout.height);
    }
    // A region gets at least one pixel, unless it starts at the screen's far edge.
    r.right = std::max(r.right, std::min(r.left + 1, layout.width));
    r.bottom = std::max(r.bottom, std::min(r.top + 1, layout.height));
    layout.regions.push_back(r);
  }
  return layout;
}

// The upper bound is width itself, not the last pixel, since the result also serves as a region's
// exclusive right edge.
int32_t ScreenLayout::ScreenX(double logicalX) const {
  return std::clamp(static_cast<int32_t>(std::lround((logicalX - originX) * factor)), 0, width);
}

int32_t ScreenLayout::ScreenY(double logicalY) const {
  return std::clamp(static_cast<int32_t>(std::lround((logicalY - originY) * factor)), 0, height);
}

void UprightSize(int32_t transform, int32_t bufferWidth, int32_t bufferHeight, int32_t* width,
                 int32_t* height) {
  const bool quarter = (transform & 1) != 0;
  *width = quarter ? bufferHeight : bufferWidth;
  *height = quarter ? bufferWidth : bufferHeight;
}

void BufferPoint(int32_t transform, int32_t u, int32_t v, int32_t bufferWidth, int32_t bufferHeight,
                 int32_t* x, int32_t* y) {
  int32_t width = 0, height = 0;
  UprightSize(transform, bufferWidth, bufferHeight, &width, &height);
  // The flipped transforms mirror the upright picture left to right first.
  if ((transform & 4) != 0) {
    u = width - 1 - u;
  }
  switch (transform & 3) {
    // With a 1920 × 1080 buffer the upright picture is 1080 × 1920, and its (0, 0) lies at (0,
    // 1079) in the buffer.
    case 1:  // a quarter turn
      *x = v;
      *y = width - 1 - u;
      break;
    case 2:  // a half turn
      *x = width - 1 - u;
      *y = height - 1 - v;
      break;
    case 3:  // three quarters
      *x = height - 1 - v;
      *y = u;
      break;
    default:
      *x = u;
      *y = v;
      break;
  }
}

}  // namespace bf::wayland
