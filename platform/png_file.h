// PNG files of bitmaps, through libpng.
#pragma once

#include <string>

#include "raster.h"

namespace bf {

// Writes the bitmap as an 8-bit RGB PNG. The file appears only when it is
// complete (written beside the target, then renamed); on failure nothing is
// left behind and *error says why.
bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error);

}  // namespace bf
