// The message box the core draws for X11 against the X server's own
// drawing of the same shapes: the face, the icon's disc and ring (an arc
// filled and drawn), its mark, and the button (a rectangle filled and
// outlined), pixel for pixel. The text is left out (a font with no glyphs).
#include "xvfb.h"

#include "box_font.h"

#include <string>
#include <vector>

#include "platform/core/message_box.h"
#include "shell/win16.h"

namespace bf::test {
namespace {

// The shapes as the X server draws them, read back as 0xRRGGBB.
std::vector<uint32_t> DrawnByX(Display* d, int w, int h, bool stop, const Rect& button) {
  const ::Window root = DefaultRootWindow(d);
  const Pixmap p = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h), 24);
  GC gc = XCreateGC(d, p, 0, nullptr);
  const auto fill = [&](uint32_t rgb, int x, int y, int width, int height) {
    XSetForeground(d, gc, rgb);
    XFillRectangle(d, p, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  };
  fill(0xC0C0C0, 0, 0, w, h);
  XSetForeground(d, gc, stop ? 0xFF0000 : 0xFFFF00);
  XFillArc(d, p, gc, 16, 16, 40, 40, 0, 360 * 64);
  XSetForeground(d, gc, 0);
  XDrawArc(d, p, gc, 16, 16, 40, 40, 0, 360 * 64);
  if (stop) {
    fill(0xFFFFFF, 24, 32, 24, 8);
  } else {
    fill(0, 34, 24, 5, 16);
    fill(0, 34, 44, 5, 5);
  }
  fill(0xFFFFFF, button.left, button.top, button.Width(), button.Height());
  XSetForeground(d, gc, 0);
  XDrawRectangle(d, p, gc, button.left, button.top, static_cast<unsigned>(button.Width()),
                 static_cast<unsigned>(button.Height()));
  XFreeGC(d, gc);
  std::vector<uint32_t> pixels = WindowPixels(d, p, 0, 0, w, h);
  XFreePixmap(d, p);
  return pixels;
}

TEST(MessageBoxOnX, TheCoresOutlinesAreTheOnesXDraws) {
  if (!Installed("Xvfb")) {
    GTEST_SKIP() << "Xvfb is not installed (the bootstrap script installs it)";
  }
  Xvfb server("640x480x24");
  ASSERT_TRUE(server.Running()) << server.Error();
  BlankFont font;
  BoxLook look;
  look.font = &font;
  look.outline = Outline::kOnTheEdge;
  for (const UINT style : {MB_ICONHAND, MB_ICONEXCLAMATION}) {
    const MessageBoxPicture box = DrawMessageBox("a line\nand another", "", style, look);
    ASSERT_NE(box.pixels, nullptr);
    const int w = box.pixels->Width(), h = box.pixels->Height();
    const std::vector<uint32_t> x =
        DrawnByX(server.Connection(), w, h, style == MB_ICONHAND, box.button);
    ASSERT_EQ(x.size(), static_cast<size_t>(w) * h);
    int differ = 0;
    std::string first;
    for (int y = 0; y < h; y++) {
      for (int i = 0; i < w; i++) {
        if (x[static_cast<size_t>(y) * w + i] != box.pixels->At(i, y) && differ++ == 0) {
          first = std::to_string(i) + ", " + std::to_string(y);
        }
      }
    }
    EXPECT_EQ(differ, 0) << "style " << style << ", first at " << first;
  }
}

}  // namespace
}  // namespace bf::test
