// PNG files of bitmaps, through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/raster.h"
#include "platform/system/output_file.h"

namespace bf {

// Writes the bitmap as an 8-bit RGB PNG. The file appears only when it is
// complete (written beside the target, then renamed); on failure nothing is
// left behind and *error says why.
bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error);

// Writes the bitmap as a PNG into an open output and closes it, leaving the
// commit to the caller.
bool WritePng(const Bitmap& bitmap, OutputFile& out, std::string* error);

// Decides, once a picture's size is known and before any of its pixels are
// had, whether it may be decoded: `bytes` is what decoding it will hold.
// Returns false with the reason in *error to refuse it.
using PngSizeCheck =
    std::function<bool(int32_t width, int32_t height, uint64_t bytes, std::string* error)>;

// What decoding a picture of width × height holds at its peak.
uint64_t PngDecodeBytes(int32_t width, int32_t height);

// Reads a PNG of any of its forms (1 to 16 bits, palette, grey, with or
// without alpha; alpha is composited on black) into a bitmap. The signature
// is checked first and the rest is read as it is decoded, never whole.
// Pictures larger than 32767 pixels either way, files too short for the size
// their header declares, and pictures that `check` refuses (by default: that
// do not fit in the memory available now) are refused before their pixels are
// allocated. On failure returns nullptr and *error names the file and what is
// wrong.
std::unique_ptr<Bitmap> ReadPng(const std::string& path, std::string* error,
                                const PngSizeCheck& check = nullptr);

// The same from bytes in memory; `name` is used in the messages.
std::unique_ptr<Bitmap> DecodePng(const uint8_t* data, size_t size, const std::string& name,
                                  std::string* error, const PngSizeCheck& check = nullptr);

}  // namespace bf
