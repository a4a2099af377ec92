// The message box, drawn by the core (message_box.h) and shown in a small
// window of its own as its background, its colours allocated for the
// screen's visual, its text in the server's "fixed" font.
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "platform/core/message_box.h"
#include "x11_internal.h"

namespace bf {
namespace {

// The box's colours as pixels of the default colormap: exact on TrueColor
// screens, the nearest cell on the others; black or white where the
// colormap is full.
class Palette {
 public:
  explicit Palette(x11::Connection& x) : x_(x) {}
  ~Palette() {
    if (!allocated_.empty()) {
      x11::ErrorTrap trap(x_.display);  // static visuals have nothing to free
      XFreeColors(x_.display, DefaultColormap(x_.display, x_.screen), allocated_.data(),
                  static_cast<int>(allocated_.size()), 0);
    }
  }
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;

  unsigned long Pixel(uint32_t rgb) {
    if (auto known = pixels_.find(rgb); known != pixels_.end()) {
      return known->second;
    }
    return pixels_[rgb] = Allocate(rgb);
  }

 private:
  unsigned long Allocate(uint32_t rgb) {
    XColor c{};
    c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101);
    c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101);
    c.blue = static_cast<unsigned short>((rgb & 0xFF) * 0x101);
    c.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(x_.display, DefaultColormap(x_.display, x_.screen), &c)) {
      allocated_.push_back(c.pixel);
      return c.pixel;
    }
    const uint32_t light = ((rgb >> 16) & 0xFF) * 3 + ((rgb >> 8) & 0xFF) * 6 + (rgb & 0xFF);
    return light >= 128 * 10 ? WhitePixel(x_.display, x_.screen)
                             : BlackPixel(x_.display, x_.screen);
  }

  x11::Connection& x_;
  std::map<uint32_t, unsigned long> pixels_;
  std::vector<unsigned long> allocated_;
};

// The "fixed" core font (where the server lacks it, its default font at a
// guessed size), its glyphs read back from a one-bit pixmap they are drawn
// into.
class CoreFont final : public BoxFont {
 public:
  explicit CoreFont(x11::Connection& x) : x_(x), font_(XLoadQueryFont(x.display, "fixed")) {}
  ~CoreFont() override {
    if (font_ != nullptr)
      XFreeFont(x_.display, font_);
  }
  CoreFont(const CoreFont&) = delete;
  CoreFont& operator=(const CoreFont&) = delete;

  int32_t Ascent() const override { return font_ ? font_->ascent : 12; }
  int32_t LineHeight() const override { return font_ ? font_->ascent + font_->descent + 2 : 15; }
  int32_t Width(const std::string& text) override {
    return font_ ? XTextWidth(font_, text.c_str(), static_cast<int>(text.size()))
                 : static_cast<int32_t>(text.size()) * 7;
  }
  // The whole run at once: a core font's glyphs are all ink or none.
  void Glyphs(const std::string& text,
              const std::function<void(const GlyphCoverage&)>& ink) override {
    if (text.empty())
      return;
    Display* d = x_.display;
    const int n = static_cast<int>(text.size());
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct all{};
    if (font_ != nullptr) {
      XTextExtents(font_, text.c_str(), n, &direction, &ascent, &descent, &all);
    } else {
      all = XCharStruct{0, static_cast<short>(Width(text) + 8), 0, 16, 8, 0};
    }
    const int width = std::max(1, all.rbearing - all.lbearing);
    const int height = std::max(1, all.ascent + all.descent);
    const Pixmap bits =
        XCreatePixmap(d, x_.root, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
    GC gc = XCreateGC(d, bits, 0, nullptr);
    if (font_ != nullptr)
      XSetFont(d, gc, font_->fid);
    XSetForeground(d, gc, 0);
    XFillRectangle(d, bits, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetForeground(d, gc, 1);
    XDrawString(d, bits, gc, -all.lbearing, all.ascent, text.c_str(), n);
    XImage* image = XGetImage(d, bits, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), 1, XYPixmap);
    XFreeGC(d, gc);
    XFreePixmap(d, bits);
    if (image == nullptr)
      return;
    std::vector<uint8_t> coverage(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        coverage[static_cast<size_t>(y) * width + x] = XGetPixel(image, x, y) != 0 ? 255 : 0;
      }
    }
    XDestroyImage(image);
    ink(GlyphCoverage{all.lbearing, all.ascent, width, height, width, coverage.data()});
  }

 private:
  x11::Connection& x_;
  XFontStruct* font_;
};

// The picture as a pixmap of the screen's depth, in the palette's pixels;
// None when it cannot be had.
Pixmap PictureToPixmap(x11::Connection& x, Palette& palette, const Bitmap& picture) {
  Display* d = x.display;
  const int depth = DefaultDepth(d, x.screen);
  const auto w = static_cast<unsigned>(picture.Width()),
             h = static_cast<unsigned>(picture.Height());
  XImage* image = XCreateImage(d, DefaultVisual(d, x.screen), static_cast<unsigned>(depth), ZPixmap,
                               0, nullptr, w, h, 32, 0);
  if (image == nullptr)
    return None;
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * h));
  if (image->data == nullptr) {
    XDestroyImage(image);
    return None;
  }
  for (int32_t y = 0; y < picture.Height(); y++) {
    for (int32_t x0 = 0; x0 < picture.Width(); x0++) {
      XPutPixel(image, x0, y, palette.Pixel(picture.At(x0, y)));
    }
  }
  const Pixmap pixmap = XCreatePixmap(d, x.root, w, h, static_cast<unsigned>(depth));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, w, h);
  XFreeGC(d, gc);
  XDestroyImage(image);
  return pixmap;
}

}  // namespace

int16_t X11Display::MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT style) {
  if (hack_) {
    // A hack reads no input to close a box with: the daemon shows its
    // stderr instead.
    std::string said = text != nullptr ? text : "";
    std::replace(said.begin(), said.end(), '\n', ' ');
    std::fprintf(stderr, "bubblefish: [%s] %s\n", caption != nullptr ? caption : "", said.c_str());
    return IDOK;
  }
  Display* d = x_->display;
  CoreFont font(*x_);
  // The window manager gives the window its title; the server its border.
  BoxLook look;
  look.font = &font;
  look.ownFrame = false;
  look.outline = Outline::kOnTheEdge;
  const MessageBoxPicture picture =
      DrawMessageBox(text != nullptr ? text : "", caption != nullptr ? caption : "", style, look);
  Palette palette(*x_);
  // The box's colours first, in this order, each then the cell it always had.
  for (const uint32_t rgb : {0xC0C0C0u, 0x000000u, 0xFFFFFFu, 0xFF0000u, 0xFFFF00u})
    palette.Pixel(rgb);
  const Pixmap face = picture.pixels ? PictureToPixmap(*x_, palette, *picture.pixels) : None;
  ::Window box = 0;
  const int w = picture.pixels ? picture.pixels->Width() : 0;
  const int h = picture.pixels ? picture.pixels->Height() : 0;
  // Centred on the part of the screen that 16-bit coordinates reach.
  const int left = (std::min(x_->width, kLargestSide) - w) / 2;
  const int top = (std::min(x_->height, kLargestSide) - h) / 2;
  XSetWindowAttributes a{};
  a.background_pixmap = face;
  a.border_pixel = palette.Pixel(0x000000);
  a.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
  if (face != None) {
    box = XCreateWindow(d, x_->root, left, top, static_cast<unsigned>(w), static_cast<unsigned>(h),
                        1, CopyFromParent, InputOutput, CopyFromParent,
                        CWBackPixmap | CWBorderPixel | CWEventMask, &a);
    XFreePixmap(d, face);  // the window keeps it
  }
  if (box == 0) {
    std::printf("[%s]\n%s\n", caption ? caption : "", text ? text : "");
    std::fflush(stdout);
    return IDOK;
  }
  XStoreName(d, box, caption != nullptr ? caption : "Error");
  XSizeHints hints{};
  hints.flags = PPosition | PMinSize | PMaxSize;
  hints.x = left;
  hints.y = top;
  hints.min_width = hints.max_width = w;
  hints.min_height = hints.max_height = h;
  XSetWMNormalHints(d, box, &hints);
  XMapRaised(d, box);
  bool open = true;
  while (open) {
    if (SignalOrError()) {
      XDestroyWindow(d, box);
      CheckSignal();
    }
    XEvent e;
    if (!XCheckWindowEvent(d, box, a.event_mask, &e)) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 100);
      continue;
    }
    switch (e.type) {
      case MapNotify:
        XSetInputFocus(d, box, RevertToParent, CurrentTime);
        break;
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space || sym == XK_Escape) {
          open = false;
        }
        break;
      }
      case ButtonPress:
        if (picture.OnButton(e.xbutton.x, e.xbutton.y)) {
          open = false;
        }
        break;
      default:
        break;
    }
  }
  XDestroyWindow(d, box);
  XSync(d, False);
  return IDOK;
}

}  // namespace bf
