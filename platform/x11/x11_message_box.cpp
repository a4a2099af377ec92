// The message box: a small window of its own with the style's icon, the
// text and an OK button, its colours allocated for the screen's visual.
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <sstream>
#include <vector>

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

 private:
  x11::Connection& x_;
  std::vector<unsigned long> allocated_;
};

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
  std::vector<std::string> lines;
  {
    std::istringstream in(text != nullptr ? text : "");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  const int lineHeight = font ? font->ascent + font->descent + 2 : 15;
  int textWidth = 200;
  for (const std::string& l : lines) {
    const int lw = font ? XTextWidth(font, l.c_str(), static_cast<int>(l.size()))
                        : static_cast<int>(l.size()) * 7;
    textWidth = std::max(textWidth, lw);
  }
  const int icon = 40, margin = 16, buttonW = 80, buttonH = 26;
  const int w = margin * 3 + icon + textWidth;
  const int h = margin * 3 + std::max(icon, lineHeight * static_cast<int>(lines.size())) + buttonH;
  // Centred on the part of the screen that 16-bit coordinates reach.
  const int left = (std::min(x_->width, kLargestSide) - w) / 2;
  const int top = (std::min(x_->height, kLargestSide) - h) / 2;
  Palette palette(*x_);
  const unsigned long grey = palette.Pixel(0xC0C0C0), black = palette.Pixel(0x000000),
                      white = palette.Pixel(0xFFFFFF), red = palette.Pixel(0xFF0000),
                      yellow = palette.Pixel(0xFFFF00);
  XSetWindowAttributes a{};
  a.background_pixel = grey;
  a.border_pixel = black;
  a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
  ::Window box = XCreateWindow(d, x_->root, left, top, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 1, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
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
  GC gc = XCreateGC(d, box, 0, nullptr);
  if (font)
    XSetFont(d, gc, font->fid);
  XMapRaised(d, box);
  const int bx = (w - buttonW) / 2, by = h - margin - buttonH;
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
      case Expose: {
        if (e.xexpose.count != 0)
          break;
        // The style's icon, drawn simply: a stop sign or an exclamation mark.
        const bool stop = (style & 0x70) == MB_ICONHAND;
        XSetForeground(d, gc, stop ? red : yellow);
        XFillArc(d, box, gc, margin, margin, icon, icon, 0, 360 * 64);
        XSetForeground(d, gc, black);
        XDrawArc(d, box, gc, margin, margin, icon, icon, 0, 360 * 64);
        if (stop) {
          XSetForeground(d, gc, white);
          XFillRectangle(d, box, gc, margin + 8, margin + icon / 2 - 4, icon - 16, 8);
        } else {
          XFillRectangle(d, box, gc, margin + icon / 2 - 2, margin + 8, 5, 16);
          XFillRectangle(d, box, gc, margin + icon / 2 - 2, margin + 28, 5, 5);
        }
        XSetForeground(d, gc, black);
        int y = margin + (font ? font->ascent : 12);
        for (const std::string& l : lines) {
          XDrawString(d, box, gc, margin * 2 + icon, y, l.c_str(), static_cast<int>(l.size()));
          y += lineHeight;
        }
        XSetForeground(d, gc, white);
        XFillRectangle(d, box, gc, bx, by, buttonW, buttonH);
        XSetForeground(d, gc, black);
        XDrawRectangle(d, box, gc, bx, by, buttonW, buttonH);
        XDrawString(d, box, gc, bx + buttonW / 2 - 6, by + buttonH / 2 + 4, "OK", 2);
        break;
      }
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space || sym == XK_Escape) {
          open = false;
        }
        break;
      }
      case ButtonPress:
        if (e.xbutton.x >= bx && e.xbutton.x < bx + buttonW && e.xbutton.y >= by &&
            e.xbutton.y < by + buttonH) {
          open = false;
        }
        break;
      default:
        break;
    }
  }
  XFreeGC(d, gc);
  if (font)
    XFreeFont(d, font);
  XDestroyWindow(d, box);
  XSync(d, False);
  return IDOK;
}

}  // namespace bf
