// Our ellipses against the real GDI's: the outlines measured under Wine for
// every box up to 64 x 64 (kept as data, so this runs anywhere), and, for
// boxes of any 16-bit size, against the trace done literally step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ellipse_reference.h"
#include "platform/engine/raster.h"
#include "platform/record/png_file.h"

namespace bf::test {

namespace {

std::string Pictures(const std::vector<std::string>& ours, const std::vector<std::string>& real) {
  std::string out = "ours | real GDI\n";
  for (size_t i = 0; i < ours.size(); i++) {
    out += ours[i] + " | " + real[i] + "\n";
  }
  return out;
}

TEST(Ellipse, EveryBoxUpTo64By64IsTheRealGdisOutline) {
  int differing = 0;
  int smallestW = 0, smallestH = 0;
  for (int w = 1; w <= 64; w++) {
    for (int h = 1; h <= 64; h++) {
      if (OurEllipse(w, h) != MeasuredEllipse(w, h)) {
        differing++;
        if (smallestW == 0 || w * h < smallestW * smallestH) {
          smallestW = w;
          smallestH = h;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0) << "of 4096 boxes; the smallest, " << smallestW << " x " << smallestH
                          << ":\n"
                          << (differing > 0 ? Pictures(OurEllipse(smallestW, smallestH),
                                                       MeasuredEllipse(smallestW, smallestH))
                                            : "");
}

// The trace as the published loop does it, one step at a time: the traced
// pixels of each row from the middle outwards, mirrored, make the row's span
// of the filled ellipse; -1 for a row not reached.
std::vector<int64_t> TracedRowStarts(int64_t w, int64_t h) {
  std::vector<int64_t> start(static_cast<size_t>(h), -1);
  if (w == 1 && h == 1) {
    return start;
  }
  if (w <= 2) {
    std::fill(start.begin(), start.end(), 0);
    return start;
  }
  using i128 = __int128;
  const i128 a = w - 1, b = h - 1, odd = b & 1;
  i128 dx = 4 * (1 - a) * b * b, dy = 4 * (odd + 1) * a * a, err = dx + dy + odd * a * a;
  int64_t x0 = 0, x1 = w - 1, lower = h / 2, upper = (h - 1) / 2;
  while (x0 <= x1) {
    for (int64_t row : {lower, upper}) {
      if (start[static_cast<size_t>(row)] < 0) {
        start[static_cast<size_t>(row)] = x0;
      }
    }
    const i128 e2 = 2 * err;
    if (e2 >= dx) {
      x0++;
      x1--;
      err += dx += 8 * b * b;
    }
    if (e2 <= dy) {
      lower++;
      upper--;
      err += dy += 8 * a * a;
    }
    if (upper < 0) {
      break;
    }
  }
  return start;
}

TEST(Ellipse, BoxesOfAnySizeClippedAnywhereFollowTheTraceStepByStep) {
  // Boxes up to the 16-bit limits, each seen through a 48 x 48 window put
  // on its outline (a side, the top, a corner), with their own left/top.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const uint32_t pen = 1;
  int compared = 0;
  for (int i = 0; i < 300; i++) {
    const int64_t w = i < 100 ? 1 + next(600) : 1 + next(65535);
    const int64_t h = i % 3 == 0 ? 1 + next(40) : i < 150 ? 1 + next(600) : 1 + next(65535);
    const std::vector<int64_t> start = TracedRowStarts(w, h);
    // The window's top-left, relative to the box.
    const int64_t wy = static_cast<int64_t>(next(static_cast<uint32_t>(h + 40))) - 20;
    const int64_t row = std::clamp<int64_t>(wy + 24, 0, h - 1);
    const int64_t wx = (start[static_cast<size_t>(row)] < 0 ? 0 : start[static_cast<size_t>(row)]) -
                       24 + static_cast<int64_t>(next(9)) - 4;
    // The window is the canvas; the box is placed relative to it.
    auto canvas = Bitmap::Create(48, 48, 0);
    const int32_t left = static_cast<int32_t>(-wx), top = static_cast<int32_t>(-wy);
    DrawEllipse(canvas->View(), canvas->View().Bounds(),
                Rect{left, top, static_cast<int32_t>(left + w), static_cast<int32_t>(top + h)},
                Shape{&pen, nullptr});
    auto in = [&](int64_t x, int64_t y) {
      if (y < 0 || y >= h) {
        return false;
      }
      const int64_t s = start[static_cast<size_t>(y)];
      return s >= 0 && x >= s && x <= w - 1 - s;
    };
    for (int y = 0; y < 48; y++) {
      for (int x = 0; x < 48; x++) {
        const int64_t bx = x + wx, by = y + wy;
        const bool outline = in(bx, by) && (!in(bx - 1, by) || !in(bx + 1, by) || !in(bx, by - 1) ||
                                            !in(bx, by + 1));
        ASSERT_EQ(canvas->At(x, y) == pen, outline)
            << w << " x " << h << " box at (" << left << ", " << top << "), pixel (" << x << ", "
            << y << ")";
      }
    }
    compared++;
  }
  EXPECT_EQ(compared, 300);
}

// The saver's bubbles, 5 to 38 across, on the tinted desktop's teal, each
// pixel shown 2 x 2: the picture in docs/architecture.md.
std::unique_ptr<Bitmap> BubblesPicture() {
  constexpr int kScale = 2;
  const int32_t w = 500, h = 72;
  auto small = Bitmap::Create(w, h, 0x008080);
  const uint32_t pen = 0x9BFFFF;
  int32_t x = 4;
  for (int size = 5; size <= 38; size++) {
    if (size == 25) {
      x = 4;
    }
    // Two rows, 5 to 24 and 25 to 38, centred on a line.
    const int32_t y = (size < 25 ? 16 : 51) - size / 2;
    DrawEllipse(small->View(), small->View().Bounds(), Rect{x, y, x + size, y + size},
                Shape{&pen, nullptr});
    x += size + 4;
  }
  auto big = Bitmap::Create(w * kScale, h * kScale);
  for (int32_t yy = 0; yy < h * kScale; yy++) {
    for (int32_t xx = 0; xx < w * kScale; xx++) {
      big->Set(xx, yy, small->At(xx / kScale, yy / kScale));
    }
  }
  return big;
}

TEST(Ellipse, TheReadmePictureOfTheBubblesIsWhatTheEngineDraws) {
  const std::string path = std::string(BF_RESOURCE_DIR) + "/../docs/bubbles.png";
  const auto drawn = BubblesPicture();
  std::string error;
  if (std::getenv("BF_WRITE_DOCS") != nullptr) {
    ASSERT_TRUE(WritePng(*drawn, path, &error)) << error;
  }
  const auto shown = ReadPng(path, &error);
  ASSERT_TRUE(shown) << error << " (BF_WRITE_DOCS=1 writes it)";
  ASSERT_EQ(shown->Width(), drawn->Width());
  ASSERT_EQ(shown->Height(), drawn->Height());
  EXPECT_TRUE(std::equal(drawn->Pixels(), drawn->Pixels() + drawn->Width() * drawn->Height(),
                         shown->Pixels(),
                         [](uint32_t a, uint32_t b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); }));
}

}  // namespace
}  // namespace bf::test
