// A lossless WebP writer for pictures of few colours, such as a recording's
// frames after the first: the changed blocks of a tinted desktop, the fish
// and its bubbles, and around them the transparent pixels of what did not
// change. It indexes the colours (packing 2, 4 or 8 pixels into one where
// there are at most 16, 4 or 2), and codes the indices as literals and
// copies of the pixels on the left or above, under prefix codes of the
// picture's own. A rectangle of which most pixels are transparent costs
// little more than a pass over it: long runs of one index are a copy each.
#pragma once

#include <cstdint>
#include <vector>

namespace bf {

// Appends to `out` a whole .webp file (a RIFF holding a lossless VP8L
// bitstream) of the width × height ARGB pixels at `argb` (rows `width`
// apart), exact to every bit, transparent pixels included; false, with
// `out` unchanged, when the picture has more than 256 colours. The bytes
// depend on the pixels only. Sides of 1 to 16384.
bool EncodeWebpOfFewColours(const uint32_t* argb, int32_t width, int32_t height,
                            std::vector<uint8_t>* out);

}  // namespace bf
