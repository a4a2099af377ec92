// How the compositor's outputs make the saver's one screen, apart from the
// protocol: where each output's part of the screen lies, and how an
// output's own pixels (as a screen copy gives them) stand upright.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/raster.h"

namespace bf::wayland {

// An output as the compositor describes it: its place and size in the
// layout's logical coordinates, and its real pixels once turned upright.
struct OutputPlace {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelWidth = 0;
  int32_t pixelHeight = 0;

  bool operator==(const OutputPlace& o) const = default;
};

// The saver's screen: the bounding box of every output in logical
// coordinates, times the factor of the densest output (its real pixels per
// logical unit), so that it is drawn at its real pixels; a layout that would
// pass 32767 saver pixels either way is made smaller to fit, whole.
struct ScreenLayout {
  int32_t width = 0;  // in the saver's pixels
  int32_t height = 0;
  int32_t originX = 0;  // the logical corner of the layout
  int32_t originY = 0;
  double factor = 1.0;        // saver pixels a logical unit
  std::vector<Rect> regions;  // each output's part of the screen, in order

  // Where a logical point falls on the screen, held inside it.
  int32_t ScreenX(double logicalX) const;
  int32_t ScreenY(double logicalY) const;
};

// Empty (width 0) when there is no output with a size.
ScreenLayout LayOut(const std::vector<OutputPlace>& outputs);

// The size of an output's picture upright, from the size of its own buffer
// and its wl_output transform (a quarter turn swaps them).
void UprightSize(int32_t transform, int32_t bufferWidth, int32_t bufferHeight, int32_t* width,
                 int32_t* height);

// Where pixel (u, v) of the upright picture lies in the output's own buffer
// (bufferWidth × bufferHeight, as the screen copy gives it, rows top down).
void BufferPoint(int32_t transform, int32_t u, int32_t v, int32_t bufferWidth, int32_t bufferHeight,
                 int32_t* x, int32_t* y);

}  // namespace bf::wayland
