// PNG files of bitmaps, through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "output_file.h"
#include "raster.h"

namespace bf {

// Writes the bitmap as an 8-bit RGB PNG. The file appears only when it is
// complete (written beside the target, then renamed); on failure nothing is
// left behind and *error says why.
bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error);

// Writes the bitmap as a PNG into an open output and closes it, leaving the
// commit to the caller.
bool WritePng(const Bitmap& bitmap, OutputFile& out, std::string* error);

// Reads a PNG of any of its forms (1 to 16 bits, palette, grey, with or
// without alpha; alpha is composited on black) into a bitmap. Pictures larger
// than 32767 pixels either way, or whose pixels do not fit in memory, are
// refused before their pixels are allocated. On failure returns nullptr and
// *error names the file and what is wrong.
std::unique_ptr<Bitmap> ReadPng(const std::string& path, std::string* error);

// The same from bytes in memory; `name` is used in the messages.
std::unique_ptr<Bitmap> DecodePng(const uint8_t* data, size_t size, const std::string& name,
                                  std::string* error);

}  // namespace bf
