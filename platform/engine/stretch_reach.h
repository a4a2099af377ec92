// Whether a stretch reaches a pixel, as the reference GDI decides what its
// StretchBlt returns. That GDI sets a stretch up axis by axis: each axis's
// visible spans of destination and source are cut down to what maps onto
// the other (a mirrored source that does not fit in its bitmap moves the
// destination instead of flipping it), a destination one pixel across takes
// one source pixel less, and then the axis's mapping is walked as a line
// from (source start, destination start) to (source end, destination end),
// its end included, with the rounding of the stretch: a line with no pixel
// inside the two visible spans fails the call, though nothing is drawn
// either way. A call with nothing visible, or no stretch left on either
// axis, succeeds.
#pragma once

#include <cstdint>

#include "raster.h"

namespace bf {

// The call's rectangles as given (signed sizes), the destination's clip and
// the source bitmap's bounds, all in pixel coordinates.
bool StretchReachesAPixel(const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                          const Rect& bounds, int32_t xs, int32_t ys, int32_t ws, int32_t hs);

}  // namespace bf
