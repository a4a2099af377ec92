// The WebP palette writer: every picture it takes decodes, through libwebp,
// to exactly its pixels, transparent ones and their colours included; one
// of more than 256 colours is left to libwebp.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/record/webp_palette.h"

namespace bf {
namespace {

struct Picture {
  std::string name;
  int32_t width, height;
  std::vector<uint32_t> argb;
};

// A small generator of the same numbers on every machine.
struct Numbers {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Pixels of `colours` (any of them), chosen by `pick` for each place.
template <typename Pick>
Picture Make(const std::string& name, int32_t width, int32_t height, Pick pick) {
  Picture p{name, width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      p.argb[static_cast<size_t>(y) * width + x] = pick(x, y);
    }
  }
  return p;
}

std::vector<Picture> Pictures() {
  std::vector<Picture> all;
  Numbers n{1};
  const uint32_t two[] = {0x00000000u, 0xFF123456u};
  const uint32_t four[] = {0x00000000u, 0xFF0000FFu, 0xFF00FF00u, 0x00ABCDEFu};
  all.push_back(Make("one pixel", 1, 1, [](int32_t, int32_t) { return 0xFF808080u; }));
  // 2 and 4 colours pack 8 and 4 pixels into one: widths that do not fill
  // the last one, and the colour of a transparent pixel kept.
  all.push_back(
      Make("two colours, odd width", 13, 7, [&](int32_t, int32_t) { return two[n.Next() % 2]; }));
  all.push_back(
      Make("four colours, a column", 1, 37, [&](int32_t, int32_t) { return four[n.Next() % 4]; }));
  all.push_back(Make("four colours", 31, 9, [&](int32_t, int32_t) { return four[n.Next() % 4]; }));
  // A frame as the recorder makes them: transparent but for blocks of a
  // tinted picture magnified by two, each colour two pixels wide and high;
  // rows longer than the longest copy.
  all.push_back(Make("blocks in a wide transparent frame", 5001, 40, [&](int32_t x, int32_t y) {
    const bool block = (x % 700 >= 100 && x % 700 < 164 && y >= 8 && y < 32);
    return block ? 0xFF000040u | ((x / 2 + y / 2) % 9) << 16 : 0u;
  }));
  // 17 to 256 colours: one to a pixel, no packing; noise of all 256.
  all.push_back(Make("256 colours of noise", 64, 48,
                     [&](int32_t, int32_t) { return 0xFF000000u | (n.Next() % 256) * 0x010101u; }));
  // Colours as common as the Fibonacci numbers, shuffled: the plain
  // Huffman code of their literals is deeper than the format's 15 bits.
  {
    std::vector<uint32_t> pixels;
    uint32_t a = 1, b = 1;
    for (uint32_t colour = 0; colour < 26; colour++) {
      pixels.insert(pixels.end(), a, 0xFF000000u | colour * 0x0A0503u);
      const uint32_t c = a + b;
      a = b;
      b = c;
    }
    for (size_t i = pixels.size() - 1; i > 0; i--) {
      std::swap(pixels[i], pixels[n.Next() % (i + 1)]);
    }
    const auto width = static_cast<int32_t>(1000);
    pixels.resize((pixels.size() / width) * width);
    all.push_back(Picture{"colours as common as the Fibonacci numbers", width,
                          static_cast<int32_t>(pixels.size() / width), pixels});
  }
  all.push_back(Make("the widest", 16384, 2, [](int32_t x, int32_t y) {
    return 0xFF000000u | static_cast<uint32_t>((x / 64 + y) % 200);
  }));
  return all;
}

TEST(WebpPalette, EveryPictureDecodesToItsPixels) {
  for (const Picture& p : Pictures()) {
    std::vector<uint8_t> file = {1, 2, 3};  // what is there stays
    ASSERT_TRUE(EncodeWebpOfFewColours(p.argb.data(), p.width, p.height, &file)) << p.name;
    ASSERT_EQ(std::vector<uint8_t>({1, 2, 3}),
              std::vector<uint8_t>(file.begin(), file.begin() + 3));
    int w = 0, h = 0;
    uint8_t* decoded = WebPDecodeBGRA(file.data() + 3, file.size() - 3, &w, &h);
    ASSERT_NE(nullptr, decoded) << p.name;
    EXPECT_EQ(p.width, w) << p.name;
    EXPECT_EQ(p.height, h) << p.name;
    if (w == p.width && h == p.height) {
      EXPECT_EQ(0, std::memcmp(decoded, p.argb.data(), p.argb.size() * 4)) << p.name;
    }
    WebPFree(decoded);
    std::vector<uint8_t> again;
    EncodeWebpOfFewColours(p.argb.data(), p.width, p.height, &again);
    EXPECT_TRUE(std::vector<uint8_t>(file.begin() + 3, file.end()) == again) << p.name;
  }
}

TEST(WebpPalette, MoreThan256ColoursAreLeftAlone) {
  Picture p = Make("257 colours", 257, 1, [](int32_t x, int32_t) { return 0xFF000000u | x; });
  std::vector<uint8_t> file = {9};
  EXPECT_FALSE(EncodeWebpOfFewColours(p.argb.data(), p.width, p.height, &file));
  EXPECT_EQ(std::vector<uint8_t>{9}, file);
  p.argb[256] = p.argb[0];  // now 256
  EXPECT_TRUE(EncodeWebpOfFewColours(p.argb.data(), p.width, p.height, &file));
}

}  // namespace
}  // namespace bf
