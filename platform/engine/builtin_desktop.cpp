// The built-in desktop: a desktop of the period drawn from
// rectangles, with two windows, their title bars and menus, white working
// areas with lines of "text", program icons and minimised icons, so that the
// tint and the shimmer have something to show. It scales with the screen.
#include <algorithm>

#include "builtin_desktop.h"

namespace bf {
namespace {

constexpr uint32_t kTeal = 0x008080;
constexpr uint32_t kMortar = 0x00C0C0;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kLightGrey = 0xC0C0C0;
constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kIconColours[] = {0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF,
                                     0xFF00FF, 0x00FFFF, 0x800000, 0x008000};

class Painter {
 public:
  explicit Painter(Bitmap& b) : canvas_(b.View()), w_(b.Width()), h_(b.Height()) {
    unit_ = std::max(1, std::min(w_ / 640, h_ / 480));
  }
  int32_t W() const { return w_; }
  int32_t H() const { return h_; }
  int32_t U() const { return unit_; }
  void Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    FillRect(canvas_, canvas_.Bounds(), Rect{l, t, r, b}, c);
  }
  void Frame(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    Fill(l, t, r, t + 1, c);
    Fill(l, b - 1, r, b, c);
    Fill(l, t, l + 1, b, c);
    Fill(r - 1, t, r, b, c);
  }
  // A line of "text": words of varying length, as short bars.
  void Text(int32_t x, int32_t y, int32_t limit, uint32_t seed, uint32_t c) {
    const int32_t height = 2 * unit_ + 1;
    while (x < limit) {
      seed = seed * 1103515245u + 12345u;
      const int32_t word = (3 + static_cast<int32_t>((seed >> 16) % 9)) * 2 * unit_;
      Fill(x, y, std::min(x + word, limit), y + height, c);
      x += word + 3 * unit_;
    }
  }

 private:
  Canvas canvas_;
  int32_t w_;
  int32_t h_;
  int32_t unit_;
};

// A program icon: a framed square with a picture in it and a label below.
void Icon(Painter& p, int32_t x, int32_t y, int i, uint32_t label) {
  const int32_t s = 32 * p.U();
  p.Fill(x, y, x + s, y + s, kWhite);
  p.Frame(x, y, x + s, y + s, kBlack);
  const uint32_t c = kIconColours[i % 8];
  const int32_t m = 6 * p.U();
  p.Fill(x + m, y + m, x + s - m, y + s - m, c);
  p.Fill(x + m + 4 * p.U(), y + m + 4 * p.U(), x + s / 2, y + s / 2, kBlack);
  p.Text(x - 4 * p.U(), y + s + 4 * p.U(), x + s + 4 * p.U(), 7u * i + 1, label);
}

// A window with a frame, a title bar, a menu bar and a white client area;
// returns the client rectangle.
Rect Window(Painter& p, int32_t l, int32_t t, int32_t r, int32_t b, bool active) {
  const int32_t u = p.U();
  const int32_t title = 18 * u;
  p.Fill(l, t, r, b, kLightGrey);
  p.Frame(l, t, r, b, kBlack);
  p.Frame(l + 3 * u, t + 3 * u, r - 3 * u, b - 3 * u, kBlack);
  const int32_t in = 4 * u;
  p.Fill(l + in, t + in, r - in, t + in + title, active ? kNavy : kWhite);
  p.Fill(l + in, t + in, l + in + title, t + in + title, kLightGrey);  // system menu box
  p.Fill(l + in + 4 * u, t + in + 8 * u, l + in + title - 4 * u, t + in + 10 * u, kBlack);
  p.Fill(r - in - 2 * title, t + in, r - in, t + in + title, kLightGrey);  // size boxes
  p.Frame(r - in - 2 * title, t + in, r - in - title, t + in + title, kBlack);
  p.Frame(r - in - title, t + in, r - in, t + in + title, kBlack);
  const int32_t mid = (l + r) / 2;
  p.Text(mid - 40 * u, t + in + 7 * u, mid + 40 * u, 99, active ? kWhite : kBlack);
  const int32_t menuTop = t + in + title;
  p.Fill(l + in, menuTop, r - in, menuTop + title, kWhite);
  p.Fill(l + in, menuTop + title - 1, r - in, menuTop + title, kBlack);
  p.Text(l + in + 6 * u, menuTop + 7 * u, std::min(r - in, l + in + 200 * u), 5, kBlack);
  return Rect{l + in, menuTop + title, r - in, b - in};
}

}  // namespace

void DrawBuiltInDesktop(Bitmap& desktop) {
  Painter p(desktop);
  const int32_t W = p.W();
  const int32_t H = p.H();
  const int32_t u = p.U();
  p.Fill(0, 0, W, H, kTeal);
  // A brick wallpaper, so that the shimmer shows on the desktop too.
  const int32_t brickH = 8 * u;
  const int32_t brickW = 24 * u;
  for (int32_t row = 0; row * brickH < H; row++) {
    const int32_t y = row * brickH;
    p.Fill(0, y, W, y + 1, kMortar);
    for (int32_t x = (row % 2) * (brickW / 2); x < W; x += brickW) {
      p.Fill(x, y, x + 1, y + brickH, kMortar);
    }
  }

  // A program manager with groups of icons.
  const Rect pm = Window(p, W * 4 / 100, H * 5 / 100, W * 60 / 100, H * 68 / 100, true);
  int icon = 0;
  for (int32_t y = pm.top + 14 * u; y + 60 * u < pm.bottom; y += 64 * u) {
    for (int32_t x = pm.left + 16 * u; x + 40 * u < pm.right; x += 72 * u) {
      Icon(p, x, y, icon++, kBlack);
    }
  }

  // An editor with lines of text and a scroll bar.
  const Rect ed = Window(p, W * 42 / 100, H * 30 / 100, W * 95 / 100, H * 86 / 100, false);
  const int32_t bar = 17 * u;
  p.Fill(ed.right - bar, ed.top, ed.right, ed.bottom, kLightGrey);
  p.Frame(ed.right - bar, ed.top, ed.right, ed.top + bar, kBlack);
  p.Frame(ed.right - bar, ed.bottom - bar, ed.right, ed.bottom, kBlack);
  p.Fill(ed.right - bar, ed.top + bar + 10 * u, ed.right, ed.top + 2 * bar + 10 * u, kGrey);
  uint32_t line = 1;
  for (int32_t y = ed.top + 8 * u; y + 6 * u < ed.bottom; y += 12 * u, line++) {
    if (line % 6 == 0) {
      continue;  // a blank line between paragraphs
    }
    const int32_t end = ed.right - bar - 8 * u - static_cast<int32_t>((line * 37) % 90) * u;
    p.Text(ed.left + 8 * u, y, end, line * 13, kBlack);
  }

  // Minimised programs along the bottom of the desktop.
  for (int i = 0; i < 5; i++) {
    const int32_t x = 24 * u + i * 80 * u;
    const int32_t y = H - 60 * u;
    if (x + 40 * u < W && y > 0) {
      Icon(p, x, y, i + 3, kWhite);
    }
  }
}

}  // namespace bf
