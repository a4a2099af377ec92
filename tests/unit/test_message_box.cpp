// The message box as the core lays it out and draws it, with a font of
// known measures: its size round the text, where the button is, how glyphs
// darken the face, and the two ways outlines lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_font.h"
#include "platform/core/message_box.h"
#include "shell/win16.h"

namespace bf {
namespace {

using test::BlankFont;

// Each character's glyph a full-ink column at its left edge, its cell's
// height.
class ColumnFont final : public BlankFont {
 public:
  void Glyphs(const std::string& text,
              const std::function<void(const GlyphCoverage&)>& ink) override {
    static const uint8_t kColumn[13] = {255, 255, 255, 255, 255, 255, 255,
                                        255, 255, 255, 255, 255, 255};
    for (size_t i = 0; i < text.size(); i++) {
      ink(GlyphCoverage{static_cast<int32_t>(i) * 6, 11, 1, 13, 1, kColumn});
    }
  }
};

TEST(MessageBox, IsLaidOutRoundItsTextAndItsButton) {
  const std::string wide(50, 'w');     // 300 pixels
  const std::string caption(60, 'c');  // 360 pixels
  const struct {
    std::string text;
    std::string caption;
    bool ownFrame;
    int32_t largestWidth, largestHeight;
    int32_t width, height;
    Rect button;
  } kCases[] = {
      // The margins (16), the icon (40) and at least 200 for the text; the
      // icon's height or the lines', and the button (26).
      {"one line", "C", false, 0, 0, 288, 114, {104, 72, 184, 98}},
      {"1\n2\n3\n\n5\n" + wide + "\n7", "C", false, 0, 0, 388, 179, {154, 137, 234, 163}},
      // A caption of its own counts, with its bar (a line and 8) on top.
      {"short", caption, true, 0, 0, 448, 137, {184, 95, 264, 121}},
      {"short", caption, false, 0, 0, 288, 114, {104, 72, 184, 98}},
      // A box larger than the screen is cut to it.
      {"short", "C", false, 100, 50, 100, 50, {10, 8, 90, 34}},
  };
  ColumnFont font;
  for (const auto& c : kCases) {
    BoxLook look;
    look.font = &font;
    look.ownFrame = c.ownFrame;
    look.largestWidth = c.largestWidth;
    look.largestHeight = c.largestHeight;
    const MessageBoxPicture box = DrawMessageBox(c.text, c.caption, MB_OK, look);
    ASSERT_NE(box.pixels, nullptr);
    EXPECT_EQ(box.pixels->Width(), c.width) << c.text;
    EXPECT_EQ(box.pixels->Height(), c.height) << c.text;
    EXPECT_EQ(box.button, c.button) << c.text;
    EXPECT_TRUE(box.OnButton(c.button.left, c.button.top));
    EXPECT_FALSE(box.OnButton(c.button.right, c.button.top));
    EXPECT_FALSE(box.OnButton(c.button.left, c.button.bottom));
  }
  EXPECT_EQ(MessageBoxLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(MessageBox, GlyphsDarkenTheFaceByTheirCoverage) {
  // Two glyphs over each other: a half-covered pixel darkens by half, and
  // the second darkens what the first left.
  class HalfFont final : public BlankFont {
   public:
    void Glyphs(const std::string& text,
                const std::function<void(const GlyphCoverage&)>& ink) override {
      static const uint8_t kHalf[1] = {128};
      if (text == "OK")
        return;
      ink(GlyphCoverage{0, 11, 1, 1, 1, kHalf});
      ink(GlyphCoverage{1, 11, 1, 1, 1, kHalf});
      ink(GlyphCoverage{1, 11, 1, 1, 1, kHalf});
    }
  } font;
  BoxLook look;
  look.font = &font;
  const MessageBoxPicture box = DrawMessageBox("x", "", MB_OK, look);
  ASSERT_NE(box.pixels, nullptr);
  // The text starts right of the icon (16 + 40 + 16), at the top margin.
  const uint32_t once = 0xC0 * 127 / 255, twice = once * 127 / 255;
  EXPECT_EQ(box.pixels->At(72, 16), once * 0x010101);
  EXPECT_EQ(box.pixels->At(73, 16), twice * 0x010101);
  EXPECT_EQ(box.pixels->At(74, 16), 0xC0C0C0u);
}

TEST(MessageBox, OutlinesLieOnTheEdgeOrInside) {
  // On the edge, as X draws them: the icon's ring 41 pixels across, the
  // button's outline one pixel past its 80 x 26; inside: 40, and 80 x 26.
  BlankFont font;
  for (const Outline outline : {Outline::kOnTheEdge, Outline::kInside}) {
    BoxLook look;
    look.font = &font;
    look.outline = outline;
    const MessageBoxPicture box = DrawMessageBox("x", "", MB_ICONHAND, look);
    ASSERT_NE(box.pixels, nullptr);
    const Bitmap& b = *box.pixels;
    const int32_t past = outline == Outline::kOnTheEdge ? 1 : 0;
    SCOPED_TRACE(past);
    // The ring's outermost pixels, left, top, right and bottom.
    EXPECT_EQ(b.At(16, 36), 0u);
    EXPECT_EQ(b.At(36, 16), 0u);
    EXPECT_EQ(b.At(55 + past, 36), 0u);
    EXPECT_EQ(b.At(36, 55 + past), 0u);
    EXPECT_EQ(b.At(56 + past, 36), 0xC0C0C0u);
    EXPECT_EQ(b.At(15, 36), 0xC0C0C0u);
    // A stop sign: red, with its white bar.
    EXPECT_EQ(b.At(20, 26), 0xFF0000u);
    EXPECT_EQ(b.At(36, 36), 0xFFFFFFu);
    const Rect& r = box.button;
    EXPECT_EQ(b.At(r.left, r.top), 0u);
    EXPECT_EQ(b.At(r.right - 1 + past, r.bottom - 1 + past), 0u);
    EXPECT_EQ(b.At(r.right + past, r.bottom - 1), 0xC0C0C0u);
    EXPECT_EQ(b.At(r.left + 1, r.top + 1), 0xFFFFFFu);
  }
  // On the edge the ring is the same seen from every side.
  BoxLook look;
  look.font = &font;
  look.outline = Outline::kOnTheEdge;
  const MessageBoxPicture box = DrawMessageBox("x", "", MB_ICONEXCLAMATION, look);
  ASSERT_NE(box.pixels, nullptr);
  for (int32_t y = 0; y <= 40; y++) {
    for (int32_t x = 0; x <= 40; x++) {
      const bool ring = box.pixels->At(16 + x, 16 + y) == 0 && (x < 16 || x > 24);
      const bool mirrored = box.pixels->At(56 - x, 16 + y) == 0;
      const bool turned = box.pixels->At(16 + y, 16 + x) == 0;
      if (ring) {
        EXPECT_TRUE(mirrored && turned) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace bf
