// The built-in desktop: the picture a display shows when it has none of its
// own (the virtual display always, the web page when the visitor gives none).
#pragma once

#include "raster.h"

namespace bf {

// Draws the built-in desktop: a desktop of the period with a few windows,
// title bars, icons and white areas, scaled to the bitmap's size.
void DrawBuiltInDesktop(Bitmap& desktop);

}  // namespace bf
