// The raster engine against plain per-pixel references: the clipped fast
// paths must give exactly the pixels that a naive loop over every destination
// pixel gives, for any 16-bit coordinates and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "platform/engine/raster.h"

namespace bf {
namespace {

// A pixel buffer that owns its storage, with rows packed one after another. Copying an Image
// copies its pixels, which the tests rely on to keep an untouched starting picture for the
// reference.
struct Image {
  std::vector<uint32_t> pixels;
  int32_t w, h;
  Image(int32_t width, int32_t height, uint32_t seed)
      : pixels(width * height), w(width), h(height) {
    // The multiplier is odd, so within the low 24 bits no two pixels of one of these small images
    // are equal. A copy from the wrong source position therefore shows up as a wrong value.
    for (size_t i = 0; i < pixels.size(); i++) {
      pixels[i] = (seed + static_cast<uint32_t>(i) * 2654435761u) & 0xFFFFFF;
    }
  }
  // The canvas points into this image's own vector, so drawing through it changes the image, and
  // it must not be used after the image is gone. The width is passed again at the end because the
  // rows have no padding.
  Canvas View() { return Canvas{pixels.data(), w, h, w}; }
  // There is no range check here, so callers test the coordinates first.
  uint32_t& At(int32_t x, int32_t y) { return pixels[y * w + x]; }
};

// The pixels a corner and a signed extent cover, worked out apart from the
// engine's own normalisation: the pixels from the corner on, one per unit of
// the extent, in the extent's direction; the first and one past the last of
// them, lowest first, and whether the direction was backwards.
struct Span {
  int32_t start, end;
  bool flipped;
};
// A backwards extent includes the corner's own pixel: origin 10 and extent -5 give last = 10 - 5 +
// 1 = 6, so the span is 6 up to but not including 11, flipped. An extent of zero gives an empty
// span.
Span Covered(int32_t origin, int32_t extent) {
  if (extent == 0)
    return {origin, origin, false};
  const int32_t step = extent < 0 ? -1 : 1;
  const int32_t first = origin, last = origin + extent - step;
  return {std::min(first, last), std::max(first, last) + 1, extent < 0};
}

// The documented mapping, one destination pixel at a time, over the whole
// destination buffer whatever the size of the rectangle.
void ReferenceStretch(Image& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                      Image src, int32_t xs, int32_t ys, int32_t ws, int32_t hs) {
  if (w == 0 || h == 0 || ws == 0 || hs == 0) {
    return;
  }
  // After this the spans run upwards whatever the signs were, and the direction survives only in
  // the flags. The loops below can then use plain comparisons and offsets from the low edge.
  const auto [dl, dr, dfx] = Covered(x, w);
  const auto [dt, db, dfy] = Covered(y, h);
  const auto [sl, sr, sfx] = Covered(xs, ws);
  const auto [st, sb, sfy] = Covered(ys, hs);
  for (int32_t py = 0; py < dst.h; py++) {
    for (int32_t px = 0; px < dst.w; px++) {
      if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom)
        continue;
      if (px < dl || px >= dr || py < dt || py >= db)
        continue;
      const int64_t n = dr - dl, m = sr - sl, nh = db - dt, mh = sb - st;
      // The source pixel under the centre; on a boundary, the first.
      const double cx = (px - dl + 0.5) * static_cast<double>(m) / n;
      const double cy = (py - dt + 0.5) * static_cast<double>(mh) / nh;
      // Rounding up and subtracting one picks the first pixel when the centre falls on a boundary.
      // Shrinking 2 pixels to 1 gives a centre of 0.5 × 2 / 1 = 1.0, hence index 0, where rounding
      // down would give 1. The centre lies strictly between 0 and m, so the index stays within 0
      // to m - 1.
      int64_t jx = static_cast<int64_t>(std::ceil(cx)) - 1;
      int64_t jy = static_cast<int64_t>(std::ceil(cy)) - 1;
      // Only a difference in direction mirrors the picture; two backwards extents cancel out.
      // Mirroring comes after the choice of pixel, so on a boundary the tie is settled in
      // unmirrored order.
      if (dfx != sfx)
        jx = m - 1 - jx;
      if (dfy != sfy)
        jy = mh - 1 - jy;
      const int64_t sx = sl + jx, sy = st + jy;
      // A destination pixel whose source lies outside the bitmap keeps its old value, and the
      // mapping is still that of the full rectangles. Shortening the source rectangle to fit first
      // would change the scale.
      if (sx < 0 || sy < 0 || sx >= src.w || sy >= src.h)
        continue;
      dst.At(px, py) = src.At(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
    }
  }
}

// The extents only choose which destination pixels are covered. The source always follows at the
// fixed offset xs - x, ys - y, so a negative extent doesn't mirror: x = 10, w = -3 and xs = 5
// cover columns 8 to 10 and read columns 3 to 5 in the same order.
void ReferenceBlit(Image& dst, const Rect& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                   Image src, int32_t xs, int32_t ys, BlitOp op) {
  const int32_t l = Covered(x, w).start, r = Covered(x, w).end;
  const int32_t t = Covered(y, h).start, b = Covered(y, h).end;
  for (int32_t py = 0; py < dst.h; py++) {
    for (int32_t px = 0; px < dst.w; px++) {
      if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom)
        continue;
      if (px < l || px >= r || py < t || py >= b)
        continue;
      const int64_t sx = int64_t(px) + xs - x, sy = int64_t(py) + ys - y;
      if (sx < 0 || sy < 0 || sx >= src.w || sy >= src.h)
        continue;
      const uint32_t s = src.At(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
      // The AND reads the destination's present value, so each pixel must be visited exactly once,
      // as these loops do.
      dst.At(px, py) = op == BlitOp::kCopy ? s : (dst.At(px, py) & s);
    }
  }
}

// The engine's normalisation alone: a corner and a signed extent give the
// pixels from the start up to (not including) the end, and whether the
// extent ran backwards, for the 16-bit extremes too.
TEST(Raster, NormaliseExtentGivesTheCoveredPixelsLowestFirst) {
  const struct {
    int32_t origin, extent;
    int32_t start, end;
    bool flipped;
  } kCases[] = {
      {10, 5, 10, 15, false},
      {10, 1, 10, 11, false},
      {10, 0, 10, 10, false},
      {10, -1, 10, 11, true},  // the corner's own pixel
      {10, -5, 6, 11, true},
      {0, -1, 0, 1, true},
      {0, -3, -2, 1, true},
      {-4, 3, -4, -1, false},
      {-4, -3, -6, -3, true},
      {32767, 32767, 32767, 65534, false},
      {32767, -32768, 0, 32768, true},
      {-32768, -32768, -65535, -32767, true},
      {-32768, 32767, -32768, -1, false},
  };
  for (const auto& c : kCases) {
    int32_t start = -1, end = -1;
    // The flag starts as the opposite of the expected one, so a call that leaves it unwritten
    // fails.
    bool flipped = !c.flipped;
    NormaliseExtent(c.origin, c.extent, &start, &end, &flipped);
    EXPECT_EQ(start, c.start) << c.origin << " " << c.extent;
    EXPECT_EQ(end, c.end) << c.origin << " " << c.extent;
    EXPECT_EQ(flipped, c.flipped) << c.origin << " " << c.extent;
  }
}

// Positions and signed sizes both come from here.
int16_t Coordinate(std::mt19937& rng) {
  // Mostly near the buffers, sometimes anywhere in 16 bits.
  if (rng() % 8 == 0) {
    return static_cast<int16_t>(rng());
  }
  // This gives -40 to 59, so sizes come out zero or negative as well as positive, and positions
  // fall on both sides of the buffer edges.
  return static_cast<int16_t>(static_cast<int>(rng() % 100) - 40);
}

// The fixed seed makes each run draw the same blocks, so the iteration number in a failure message
// is enough to find the block again.
TEST(Raster, StretchMatchesTheReferenceForRandomBlocks) {
  std::mt19937 rng(7);
  for (int iteration = 0; iteration < 3000; iteration++) {
    Image dst(23, 17, 1), src(19, 13, 99);
    // The reference starts from the same pixels as the engine, so comparing whole buffers also
    // catches writes outside the block or the clip.
    Image expected = dst;
    const Rect clip = iteration % 3 == 0 ? Rect{0, 0, 23, 17} : Rect{2, 3, 20, 15};
    // Each variable is drawn in its own initialiser, in order. As arguments of one call the draws
    // could happen in any order, and the blocks would depend on the compiler.
    const int32_t x = Coordinate(rng), y = Coordinate(rng), w = Coordinate(rng),
                  h = Coordinate(rng), xs = Coordinate(rng), ys = Coordinate(rng),
                  ws = Coordinate(rng), hs = Coordinate(rng);
    ReferenceStretch(expected, clip, x, y, w, h, src, xs, ys, ws, hs);
    Stretch(dst.View(), clip, x, y, w, h, src.View(), xs, ys, ws, hs);
    ASSERT_EQ(dst.pixels, expected.pixels)
        << "iteration " << iteration << ": " << x << "," << y << " " << w << "x" << h << " from "
        << xs << "," << ys << " " << ws << "x" << hs;
  }
}

TEST(Raster, TheSaversBlocksStretchedByTwoMatchTheReference) {
  // Every side the shimmer and the bubble erase use, wholly inside both
  // bitmaps (the fast path) and across their edges (the general one).
  std::mt19937 rng(21);
  for (int side = 1; side <= 70; side++) {
    for (int k = 0; k < 12; k++) {
      Image dst(150, 120, 3), src(140, 110, 77);
      Image expected = dst;
      // The block starts between -10 and 149 across and -10 and 119 down, so it can stick out past
      // each edge of the destination.
      const int32_t x = static_cast<int32_t>(rng() % 160) - 10,
                    y = static_cast<int32_t>(rng() % 130) - 10;
      // The source corner always lies inside the bitmap, so the block can overrun only to the
      // right or below: side 70 from column 100 would need columns up to 169 of 140.
      const int32_t xs = static_cast<int32_t>(rng() % 140), ys = static_cast<int32_t>(rng() % 110);
      ReferenceStretch(expected, Rect{0, 0, 150, 120}, x, y, side + 2, side + 2, src, xs, ys, side,
                       side);
      Stretch(dst.View(), Rect{0, 0, 150, 120}, x, y, side + 2, side + 2, src.View(), xs, ys, side,
              side);
      ASSERT_EQ(dst.pixels, expected.pixels) << "side " << side << " at " << x << "," << y;
    }
  }
}

TEST(Raster, StretchWithinOneBufferReadsTheSourceAsItWas) {
  std::mt19937 rng(11);
  for (int iteration = 0; iteration < 500; iteration++) {
    Image buffer(31, 29, 5);
    Image expected = buffer;
    // The sizes run from 1 to 20, neither zero nor mirrored, and the small buffer makes overlaps
    // of source and destination frequent.
    const int32_t x = rng() % 30, y = rng() % 28, w = 1 + rng() % 20, h = 1 + rng() % 20;
    const int32_t xs = rng() % 30, ys = rng() % 28, ws = 1 + rng() % 20, hs = 1 + rng() % 20;
    // The reference takes its source by value, so it reads a snapshot. It has to run before the
    // engine's call, which overwrites the buffer both of them start from.
    ReferenceStretch(expected, Rect{0, 0, 31, 29}, x, y, w, h, buffer, xs, ys, ws, hs);
    Stretch(buffer.View(), Rect{0, 0, 31, 29}, x, y, w, h, buffer.View(), xs, ys, ws, hs);
    ASSERT_EQ(buffer.pixels, expected.pixels) << "iteration " << iteration;
  }
}

TEST(Raster, BlitMatchesTheReferenceForRandomBlocks) {
  std::mt19937 rng(3);
  for (int iteration = 0; iteration < 3000; iteration++) {
    Image dst(23, 17, 1), src(19, 13, 99);
    // Every fifth block is copied within the destination itself, where overlapping areas must
    // still read the pixels as they were before the call.
    const bool same = iteration % 5 == 0;
    Image expected = dst;
    const Rect clip = iteration % 2 ? Rect{0, 0, 23, 17} : Rect{1, 4, 22, 11};
    const BlitOp op = iteration % 4 == 1 ? BlitOp::kAnd : BlitOp::kCopy;
    const int32_t x = Coordinate(rng), y = Coordinate(rng), w = Coordinate(rng),
                  h = Coordinate(rng), xs = Coordinate(rng), ys = Coordinate(rng);
    // The reference must come first, because with a shared buffer the engine's call changes the
    // source too. Passing dst by value here freezes it.
    ReferenceBlit(expected, clip, x, y, w, h, same ? dst : src, xs, ys, op);
    Blit(dst.View(), clip, x, y, w, h, same ? dst.View() : src.View(), xs, ys, op);
    ASSERT_EQ(dst.pixels, expected.pixels) << "iteration " << iteration;
  }
}

// The centres fall at 0.375, 1.125, 1.875, 2.625, 3.375, 4.125, 4.875 and 5.625 in source pixels,
// which select indices 0, 1, 1, 2, 3, 4, 4 and 5.
TEST(Raster, SideOfSixStretchedOntoEightRepeatsTwoInnerPixels) {
  // A shimmer block: every source pixel once, and the two a quarter in from
  // each end twice.
  Image src(6, 1, 0);
  for (int i = 0; i < 6; i++)
    src.At(i, 0) = static_cast<uint32_t>(i + 1);
  Image dst(8, 1, 0);
  Stretch(dst.View(), Rect{0, 0, 8, 1}, 0, 0, 8, 1, src.View(), 0, 0, 6, 1);
  EXPECT_EQ(dst.pixels, (std::vector<uint32_t>{1, 2, 2, 3, 4, 5, 5, 6}));
}

TEST(Raster, TheAndKeepsAllOfBlueAnd9BOfRedAndGreen) {
  const struct {
    uint32_t screen, expected;
  } cases[] = {{0xFFFFFF, 0x9B9BFF}, {0xC0C0C0, 0x8080C0}, {0xFF0000, 0x9B0000},
               {0xFFFF00, 0x9B9B00}, {0x808080, 0x808080}, {0x0000FF, 0x0000FF},
               {0x000000, 0x000000}};
  for (const auto& c : cases) {
    // The mask sits in the destination and the screen colour is the source. For 0xC0 the red and
    // green bytes become 0xC0 & 0x9B = 0x80, while blue, masked with 0xFF, stays 0xC0.
    uint32_t d = 0x9B9BFF, s = c.screen;
    Blit(Canvas{&d, 1, 1, 1}, Rect{0, 0, 1, 1}, 0, 0, 1, 1, Canvas{&s, 1, 1, 1}, 0, 0,
         BlitOp::kAnd);
    EXPECT_EQ(d, c.expected) << std::hex << c.screen;
  }
  // The colour value holds red in its lowest byte and the pixel holds blue there, so the
  // conversion swaps the two.
  EXPECT_EQ(PixelFromColor(0x00FF9B9B), 0x9B9BFFu);  // RGB(155,155,255)
}

// --- shapes ---

std::vector<std::string> Picture(Image& img) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < img.h; y++) {
    std::string row;
    for (int32_t x = 0; x < img.w; x++) {
      row += img.At(x, y) == 1 ? 'X' : img.At(x, y) == 2 ? 'o' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// The constructor fills in its pattern even for seed 0, so the pixels are cleared afterwards.
// Otherwise stray pattern values could be mistaken for drawn ones.
Image Blank(int32_t w, int32_t h) {
  Image img(w, h, 0);
  std::fill(img.pixels.begin(), img.pixels.end(), 0u);
  return img;
}

// The right and bottom edges of a box are exclusive, so {1, 1, 6, 6} touches columns and rows 1 to
// 5. Swapped corners such as {6, 6, 1, 1} give the same picture, and a box with no width draws
// nothing.
TEST(Raster, SmallEllipsesAndRectangles) {
  const uint32_t pen = 1, brush = 2;
  struct Case {
    bool ellipse;
    Rect box;
    bool withBrush;
    std::vector<std::string> picture;
  } cases[] = {
      {true,
       {1, 1, 6, 6},
       false,
       {".......", "..XXX..", ".X...X.", ".X...X.", ".X...X.", "..XXX..", "......."}},
      {true,
       {0, 0, 5, 5},
       true,
       {".XXX...", "XoooX..", "XoooX..", "XoooX..", ".XXX...", ".......", "......."}},
      {true,
       {1, 1, 2, 2},
       false,
       {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
      {true,
       {1, 1, 4, 4},
       true,
       {".......", "..X....", ".XoX...", "..X....", ".......", ".......", "......."}},
      {true,
       {0, 1, 6, 7},
       false,
       {".......", "..XX...", ".X..X..", "X....X.", "X....X.", ".X..X..", "..XX..."}},
      {true,
       {1, 1, 3, 3},
       false,
       {".......", ".XX....", ".XX....", ".......", ".......", ".......", "......."}},
      {true,
       {6, 6, 1, 1},
       false,
       {".......", "..XXX..", ".X...X.", ".X...X.", ".X...X.", "..XXX..", "......."}},
      {true,
       {2, 2, 2, 6},
       false,
       {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
      {false,
       {1, 1, 5, 4},
       true,
       {".......", ".XXXX..", ".XooX..", ".XXXX..", ".......", ".......", "......."}},
      {false,
       {4, 3, 0, 0},
       false,
       {"XXXX...", "X..X...", "XXXX...", ".......", ".......", ".......", "......."}},
  };
  for (const Case& c : cases) {
    Image img = Blank(7, 7);
    // The shape holds pointers to the colours, with null standing for no pen or no brush, so the
    // colour variables must outlive the drawing call.
    Shape shape{&pen, c.withBrush ? &brush : nullptr};
    if (c.ellipse) {
      DrawEllipse(img.View(), Rect{0, 0, 7, 7}, c.box, shape);
    } else {
      DrawRectangle(img.View(), Rect{0, 0, 7, 7}, c.box, shape);
    }
    EXPECT_EQ(Picture(img), c.picture)
        << (c.ellipse ? "ellipse " : "rectangle ") << c.box.left << "," << c.box.top << ","
        << c.box.right << "," << c.box.bottom;
  }
}

// The 4 × 3 box fills only columns 0 to 2 and rows 0 to 1. The last column and row stay blank even
// though no outline is drawn there.
TEST(Raster, RectangleWithoutPenFillsOneLessRightAndBottom) {
  const uint32_t brush = 2;
  Image img = Blank(5, 4);
  DrawRectangle(img.View(), Rect{0, 0, 5, 4}, Rect{0, 0, 4, 3}, Shape{nullptr, &brush});
  EXPECT_EQ(Picture(img), (std::vector<std::string>{"ooo..", "ooo..", ".....", "....."}));
}

// The pixels of one value in an ellipse drawn alone in a w × h box.
std::set<std::pair<int, int>> EllipsePixels(int w, int h, bool withBrush, uint32_t value) {
  // The extra pixel on every side makes drawing just outside the box visible. Coordinates are
  // returned relative to the box, so such a pixel appears as -1, w or h.
  Image img = Blank(w + 2, h + 2);
  const uint32_t pen = 1, brush = 2;
  DrawEllipse(img.View(), img.View().Bounds(), Rect{1, 1, 1 + w, 1 + h},
              Shape{&pen, withBrush ? &brush : nullptr});
  std::set<std::pair<int, int>> set;
  for (int y = 0; y < h + 2; y++)
    for (int x = 0; x < w + 2; x++)
      if (img.At(x, y) == value)
        set.insert({x - 1, y - 1});
  return set;
}
std::set<std::pair<int, int>> Outline(int w, int h) {
  return EllipsePixels(w, h, false, 1);
}

TEST(Raster, EllipseOutlinesAreSymmetricClosedAndInsideTheBox) {
  for (int w = 1; w <= 40; w++) {
    // The step of 3 thins out the heights, with a step of 1 straight after a square box: for w = 4
    // they run 1, 4, 5, 8 and so on.
    for (int h = 1; h <= 40; h += (w == h ? 1 : 3)) {
      const auto outline = Outline(w, h);
      // A 1 × 1 box is a point, and the real GDI draws nothing for it.
      ASSERT_EQ(outline.empty(), w == 1 && h == 1) << w << "x" << h;
      for (const auto& [x, y] : outline) {
        ASSERT_TRUE(x >= 0 && y >= 0 && x < w && y < h) << w << "x" << h;
        ASSERT_TRUE(outline.count({w - 1 - x, y})) << w << "x" << h << " left-right";
        ASSERT_TRUE(outline.count({x, h - 1 - y})) << w << "x" << h << " top-bottom";
      }
      // The same outline with a brush, which fills what it encloses.
      ASSERT_EQ(EllipsePixels(w, h, true, 1), outline) << w << "x" << h;
      const auto inside = EllipsePixels(w, h, true, 2);
      // Closed: a walk from outside the box, 4-connected through non-outline
      // pixels, reaches no pixel that the brush filled.
      std::set<std::pair<int, int>> reached;
      // The walk starts on the blank ring around the box and may use the whole ring, from -1 to w
      // and -1 to h, so it can approach the outline from each side.
      std::vector<std::pair<int, int>> todo = {{-1, -1}};
      while (!todo.empty()) {
        auto p = todo.back();
        todo.pop_back();
        if (p.first < -1 || p.second < -1 || p.first > w || p.second > h)
          continue;
        // A failed insert means the pixel was visited before; skipping it is what lets the walk
        // end.
        if (outline.count(p) || !reached.insert(p).second)
          continue;
        // No diagonal steps are taken, because an outline whose pixels touch only at their corners
        // counts as closed and a diagonal step would slip through it.
        for (auto d : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
          todo.push_back({p.first + d.first, p.second + d.second});
      }
      // With a 1 × 1 box there is no outline and the walk reaches everything, so this also demands
      // that the brush painted nothing.
      for (const auto& p : inside) {
        ASSERT_FALSE(reached.count(p))
            << w << "x" << h << " leaks at " << p.first << "," << p.second;
      }
    }
  }
}

// Clipping must not change the curve: an implementation that fitted the ellipse to the visible
// part of its box would fail here.
TEST(Raster, ClippedEllipseIsTheCropOfTheWholeOne) {
  const uint32_t pen = 1;
  // The boxes cover a screen inside a much larger ellipse, one that overlaps only a corner, a
  // narrow one 50 wide and 3000 high, one slightly larger than the screen, and a single column at
  // the right edge.
  const Rect boxes[] = {{-500, -300, 700, 900},
                        {-2900, -2950, 50, 30},
                        {10, -2000, 60, 1000},
                        {-3, -3, 70, 50},
                        {63, 0, 64, 48}};
  for (const Rect& box : boxes) {
    // Draw on a small screen, and on a big canvas covering the whole box.
    Image small = Blank(64, 48);
    DrawEllipse(small.View(), small.View().Bounds(), box, Shape{&pen, nullptr});
    Image big = Blank(box.Width(), box.Height());
    DrawEllipse(big.View(), big.View().Bounds(), Rect{0, 0, box.Width(), box.Height()},
                Shape{&pen, nullptr});
    for (int y = 0; y < 48; y++) {
      for (int x = 0; x < 64; x++) {
        // Screen coordinates are shifted by the box's corner: with left = -500, screen column 0 is
        // column 500 of the big canvas. Outside the box the screen must still hold its blank 0.
        const int bx = x - box.left, by = y - box.top;
        const uint32_t want =
            bx >= 0 && by >= 0 && bx < box.Width() && by < box.Height() ? big.At(bx, by) : 0;
        ASSERT_EQ(small.At(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(Raster, HugeWrappedShapesStayInsideTheirBuffers) {
  // Under the sanitizers a stray read or write is a failure here.
  const uint32_t pen = 1, brush = 2;
  // Taken three at a time these give empty, reversed and very wide boxes. From -32768 to 32767 the
  // width is 65535, which no longer fits a signed 16-bit value.
  const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  Image img = Blank(9, 7);
  for (int16_t a : extremes)
    for (int16_t b : extremes)
      for (int16_t c : extremes) {
        DrawEllipse(img.View(), img.View().Bounds(), Rect{a, b, c, 5}, Shape{&pen, &brush});
        DrawRectangle(img.View(), img.View().Bounds(), Rect{a, b, c, a}, Shape{&pen, &brush});
        FillRect(img.View(), img.View().Bounds(), Rect{a, b, c, c}, 3);
      }
  // No pixels are compared; the test passes once every call has returned.
  SUCCEED();
}

}  // namespace
}  // namespace bf
