// The shared GDI object model: default and stock objects, selection, and the
// counts that prove a tear-down released what it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/engine/gdi.h"
#include "platform/wrappers/trace.h"

namespace bf {
namespace {

// Drives Gdi only through its public calls: each Gdi test builds its own HandleSpace and Gdi,
// makes contexts and objects, selects and draws, then judges by returned handles, Counts() or
// pixels read back. Target plays the window, a 16 x 8 bitmap filled with 0x123456 so that
// untouched pixels differ from painted black ones. Its clip and ox are public because a test sets
// them before it draws. Selection governs lifetime throughout: a bitmap must be selected out of
// its context before DeleteObject accepts it. The last test covers TraceText alone.
class Target : public DrawTarget {
 public:
  Target() : bitmap_(Bitmap::Create(16, 8, 0x123456)) {}
  Canvas Pixels() override { return bitmap_->View(); }
  Rect Clip() override { return clip; }
  int32_t OriginX() override { return ox; }
  Bitmap& Pixelmap() { return *bitmap_; }
  Rect clip{0, 0, 16, 8};
  int32_t ox = 0;

 private:
  std::unique_ptr<Bitmap> bitmap_;
};

TEST(Gdi, NewContextsHoldTheDefaultObjects) {
  HandleSpace handles;
  Gdi gdi(handles);
  const HDC mem = gdi.CreateCompatibleDC(0);
  ASSERT_NE(mem, 0);
  // The second argument of Selected picks the slot: 0 is the bitmap, 1 the brush, 2 the pen.
  EXPECT_EQ(gdi.Selected(mem, 1), gdi.GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(gdi.Selected(mem, 2), gdi.GetStockObject(BLACK_PEN));
  // A new memory context already holds a 1 x 1 bitmap; the raster operation test relies on this
  // when it blits without selecting one.
  const Bitmap* one = gdi.SelectedBitmap(mem);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Width(), 1);
  EXPECT_EQ(one->Height(), 1);
  EXPECT_EQ(gdi.GetStockObject(NULL_BRUSH), gdi.GetStockObject(NULL_BRUSH));
  EXPECT_EQ(gdi.GetStockObject(9), 0);
  EXPECT_EQ(gdi.GetStockObject(-1), 0);
  // Zero is accepted above as "no reference context", but any other value must name a live
  // context.
  EXPECT_EQ(gdi.CreateCompatibleDC(999), 0) << "not a context";
}

TEST(Gdi, SelectionReturnsWhatItReplacedAndBitmapsGoIntoOneMemoryContext) {
  HandleSpace handles;
  Gdi gdi(handles);
  Target screen;
  const HDC display = gdi.CreateDisplayContext(&screen);
  const HDC a = gdi.CreateCompatibleDC(0);
  const HDC b = gdi.CreateCompatibleDC(display);
  const HBITMAP bm = gdi.CreateCompatibleBitmap(display, 4, 4);
  ASSERT_NE(bm, 0);
  // Kept because selecting the default bitmap back in is how bm is taken out of the context
  // further down.
  const HGDIOBJ defaultBitmap = gdi.Selected(a, 0);
  EXPECT_EQ(gdi.SelectObject(a, bm), defaultBitmap);
  EXPECT_EQ(gdi.SelectObject(b, bm), 0) << "already in a";
  EXPECT_EQ(gdi.SelectObject(display, bm), 0) << "a display context takes no bitmap";
  EXPECT_EQ(gdi.DeleteObject(bm), FALSE) << "still selected";
  EXPECT_EQ(gdi.Counts().selectedDeletes, 1);
  // SelectObject hands back bm, which is now in no context, so the same DeleteObject that failed
  // above succeeds next.
  EXPECT_EQ(gdi.SelectObject(a, defaultBitmap), bm);
  EXPECT_EQ(gdi.DeleteObject(bm), TRUE);
  EXPECT_EQ(gdi.DeleteObject(bm), FALSE) << "gone";
  EXPECT_EQ(gdi.DeleteObject(gdi.GetStockObject(NULL_BRUSH)), TRUE);
  EXPECT_EQ(gdi.Counts().stockDeletes, 1) << "a stock delete is counted, and ignored";
  EXPECT_EQ(gdi.SelectObject(a, 0), 0);
  // An empty or negative width yields handle 0, not a bitmap without pixels.
  EXPECT_EQ(gdi.CreateCompatibleBitmap(display, 0, 5), 0);
  EXPECT_EQ(gdi.CreateCompatibleBitmap(display, -3, 5), 0);
}

TEST(Gdi, CountsShowWhatIsLeftAndDirtyReleases) {
  HandleSpace handles;
  Gdi gdi(handles);
  Target screen;
  const HDC display = gdi.CreateDisplayContext(&screen);
  const HDC mem = gdi.CreateCompatibleDC(0);
  const HBRUSH brush = gdi.CreateSolidBrush(0x00FF9B9B);
  const HPEN pen = gdi.CreatePen(PS_SOLID, 1, 0x00FFFF9B);
  EXPECT_EQ(gdi.Counts().contexts, 2);
  // One, although each context also starts with a brush: default objects are not counted, so zero
  // at the end means the test's own objects are gone.
  EXPECT_EQ(gdi.Counts().brushes, 1);
  EXPECT_EQ(gdi.Counts().pens, 1);
  gdi.SelectObject(mem, brush);
  gdi.SelectObject(display, pen);
  // Deleting a context that still holds the brush succeeds; it is recorded as a dirty release and
  // the brush is let go, not deleted.
  EXPECT_TRUE(gdi.DeleteDC(mem));
  EXPECT_TRUE(gdi.ReleaseDisplayContext(display, &screen));
  EXPECT_EQ(gdi.Counts().dirtyReleases, 2) << "both went holding objects of their own";
  EXPECT_TRUE(gdi.DeleteObject(brush)) << "free once its context is gone";
  EXPECT_TRUE(gdi.DeleteObject(pen));
  EXPECT_EQ(gdi.Counts().contexts, 0);
  EXPECT_EQ(gdi.Counts().brushes, 0);
  EXPECT_EQ(gdi.Counts().pens, 0);
}

TEST(Gdi, DisplayContextsDrawWithinTheirTargetsClipAtTheirOrigin) {
  HandleSpace handles;
  Gdi gdi(handles);
  Target window;
  window.clip = Rect{4, 0, 12, 8};
  window.ox = 4;
  const HDC hdc = gdi.CreateDisplayContext(&window);
  gdi.SelectObject(hdc, gdi.GetStockObject(BLACK_BRUSH));
  gdi.SelectObject(hdc, gdi.GetStockObject(NULL_PEN));
  // The rectangle reaches far past the clip on both sides, so the clip alone decides which columns
  // turn black.
  EXPECT_TRUE(gdi.Rectangle(hdc, -10, 0, 100, 9));
  for (int x = 0; x < 16; x++) {
    // The clip's right edge is exclusive: columns 4 to 11 are black, 12 keeps the background.
    EXPECT_EQ(window.Pixelmap().At(x, 3), x >= 4 && x < 12 ? 0u : 0x123456u) << x;
  }
  // Once its window is gone a context draws nothing but stays valid.
  gdi.DetachTarget(&window);
  EXPECT_TRUE(gdi.Ellipse(hdc, 0, 0, 5, 5));
  // The detached context has no target left, so it is released with nullptr where a live one is
  // released with its own target.
  EXPECT_TRUE(gdi.ReleaseDisplayContext(hdc, nullptr));
  // The handle died with the release, so even a copy that was valid before now fails.
  EXPECT_EQ(gdi.BitBlt(hdc, 0, 0, 1, 1, hdc, 0, 0, SRCCOPY), FALSE);
}

TEST(Gdi, OnlyTheRasterOperationsItKnows) {
  HandleSpace handles;
  Gdi gdi(handles);
  const HDC a = gdi.CreateCompatibleDC(0);
  EXPECT_TRUE(gdi.BitBlt(a, 0, 0, 1, 1, a, 0, 0, SRCCOPY));
  EXPECT_TRUE(gdi.BitBlt(a, 0, 0, 1, 1, a, 0, 0, SRCAND));
  EXPECT_FALSE(gdi.BitBlt(a, 0, 0, 1, 1, a, 0, 0, 0x00EE0086));
  EXPECT_TRUE(gdi.StretchBlt(a, 0, 0, 1, 1, a, 0, 0, 1, 1, SRCCOPY));
  // StretchBlt takes fewer operations than BitBlt: SRCAND passes there and is refused here.
  EXPECT_FALSE(gdi.StretchBlt(a, 0, 0, 1, 1, a, 0, 0, 1, 1, SRCAND));
  EXPECT_FALSE(gdi.CreatePen(2, 1, 0)) << "only solid and null pens";
}

// A large fill is kept pending and taken in by the AND that follows; every
// other way of reaching the pixels sees them filled.
// A stretch onto one pixel across fails where its mapping reaches no pixel
// of the destination and the source bitmap, as the reference GDI's does
// (these calls as measured under Wine, whose every one-pixel case
// tests/system/test_gdi_wine.cpp sweeps), and draws nothing then; a source
// hanging off the right or bottom edge still reaches the bitmap's last pixel.
TEST(Gdi, AStretchOntoOnePixelFailsWhereItsMappingReachesNoPixel) {
  // Neighbouring rows differ in one number on purpose: from source x -2, width 3 fails and width 4
  // succeeds, while width 3 succeeds again once the destination width is -1. Signs therefore
  // matter and must not be normalised away.
  const struct {
    int16_t x, y, cx, cy, xs, ys, cxs, cys;
    BOOL result;
  } cases[] = {
      // Measured: one pixel wide, from a 6 x 5 bitmap.
      {0, 0, 1, 6, -2, 0, 3, 5, FALSE},
      {0, 0, 1, 6, 0, 0, -3, 5, FALSE},
      {0, 0, 1, 6, 0, 0, -2, 5, FALSE},
      {0, 0, 1, 6, -3, 0, 5, 5, TRUE},
      {0, 0, 1, 6, -2, 0, 4, 5, TRUE},
      {0, 0, 1, 6, 1, 0, -2, 5, TRUE},
      {0, 0, 1, 6, 4, 0, 3, 5, TRUE},
      {0, 0, -1, 6, -2, 0, 3, 5, TRUE},
      // One pixel high.
      {0, 0, 6, 1, 0, -2, 5, 3, FALSE},
      {0, 0, 6, 1, 0, 0, 5, -3, FALSE},
      {0, 0, 6, 1, 0, -2, 5, -3, TRUE},
      {0, 0, 6, 1, 0, 3, 5, 3, TRUE},
      {0, 0, 6, 1, 0, 4, 5, 3, TRUE},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no case sees pixels drawn by the one before.
    HandleSpace handles;
    Gdi gdi(handles);
    Target screen;
    const HDC display = gdi.CreateDisplayContext(&screen);
    const HDC mem = gdi.CreateCompatibleDC(display);
    const HBITMAP bm = gdi.CreateCompatibleBitmap(display, 6, 5);
    ASSERT_NE(gdi.SelectObject(mem, bm), 0);
    // Copied before the call, as the comparison below needs the screen's earlier state; 16 * 8 is
    // the size of Target's bitmap.
    const std::vector<uint32_t> before(screen.Pixelmap().Pixels(),
                                       screen.Pixelmap().Pixels() + 16 * 8);
    EXPECT_EQ(gdi.StretchBlt(display, c.x, c.y, c.cx, c.cy, mem, c.xs, c.ys, c.cxs, c.cys, SRCCOPY),
              c.result)
        << c.x << " " << c.y << " " << c.cx << " " << c.cy << " from " << c.xs << " " << c.ys << " "
        << c.cxs << " " << c.cys;
    if (!c.result) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), screen.Pixelmap().Pixels()))
          << "a failed stretch draws nothing";
    }
  }
}

TEST(Gdi, APendingFillLooksExactlyLikeAFillDone) {
  const struct {
    const char* name;
    int16_t x, y, cx, cy;  // the AND blit after the fill; 0 × 0: none
  } cases[] = {{"whole", 0, 0, 400, 300},
               {"more than whole", -5, -5, 420, 320},
               {"part", 10, 10, 200, 100},
               {"none", 0, 0, 0, 0}};
  for (const auto& c : cases) {
    HandleSpace handles;
    Gdi gdi(handles);
    auto picture = Bitmap::Create(400, 300, 0);
    // Gives neighbouring pixels different values, so an AND shifted by one pixel shows. From i =
    // 55222 the product wraps, which is well defined for unsigned; its top byte vanishes in the
    // AND with 0x9B9BFF.
    for (int i = 0; i < 400 * 300; i++)
      picture->Pixels()[i] = static_cast<uint32_t>(i) * 77777u;
    class Source : public DrawTarget {
     public:
      // Borrows the bitmap; picture keeps ownership and outlives source within the loop body.
      explicit Source(Bitmap* b) : b_(b) {}
      Canvas Pixels() override { return b_->View(); }
      Rect Clip() override { return Rect{0, 0, 400, 300}; }

     private:
      Bitmap* b_;
    } source(picture.get());
    const HDC screen = gdi.CreateDisplayContext(&source);
    const HDC mem = gdi.CreateCompatibleDC(0);
    const HBITMAP bm = gdi.CreateCompatibleBitmap(screen, 400, 300);
    gdi.SelectObject(mem, bm);
    // RGB keeps red in the lowest byte while the bitmap keeps it in the highest, so this brush is
    // read back as 0x9B9BFF.
    gdi.SelectObject(mem, gdi.CreateSolidBrush(RGB(155, 155, 255)));
    ASSERT_TRUE(gdi.Rectangle(mem, 0, 0, 400, 300));
    if (c.cx != 0) {
      // Source and destination share x and y, so pixel (x, y) is ANDed with the picture's own (x,
      // y).
      ASSERT_TRUE(gdi.BitBlt(mem, c.x, c.y, c.cx, c.cy, screen, c.x, c.y, SRCAND));
    }
    // With no blit in between ("none"), this read itself has to show the fill completed.
    const Bitmap* result = gdi.SelectedBitmap(mem);
    for (int y = 0; y < 300; y++) {
      for (int x = 0; x < 400; x++) {
        // The default black pen outlines the rectangle one pixel wide; ANDing leaves that ring 0.
        const bool ring = x == 0 || y == 0 || x == 399 || y == 299;
        uint32_t want = ring ? 0u : 0x9B9BFFu;
        // For "part" this holds for x 10 to 209 and y 10 to 109; with cx 0 it is never true.
        const bool anded = x >= c.x && y >= c.y && x < c.x + c.cx && y < c.y + c.cy;
        if (anded)
          want &= picture->At(x, y);
        ASSERT_EQ(result->At(x, y), want) << c.name << " " << x << "," << y;
      }
    }
  }
}

TEST(Trace, TextsAreQuotedEscapedNullOrNumbers) {
  EXPECT_EQ(TraceText(nullptr), "NULL");
  // MAKEINTRESOURCE puts a number in the pointer itself, so TraceText must recognise it before
  // reading any characters.
  EXPECT_EQ(TraceText(MAKEINTRESOURCE(2194)), "2194");
  EXPECT_EQ(TraceText("a\\b\"c\nd"), "\"a\\\\b\\\"c\\nd\"");
  EXPECT_EQ(TraceText(""), "\"\"");
}

}  // namespace
}  // namespace bf
