#include "message_box.h"

#include <algorithm>
#include <sstream>

#include "shell/win16.h"

namespace bf {
namespace {

constexpr uint32_t kFace = 0xC0C0C0;
constexpr uint32_t kInk = 0x000000;
constexpr uint32_t kPaper = 0xFFFFFF;
constexpr uint32_t kCaptionBar = 0x000080;
constexpr uint32_t kStop = 0xFF0000;
constexpr uint32_t kWarning = 0xFFFF00;

// The box's measures, in pixels.
constexpr int32_t kIcon = 40;
constexpr int32_t kMargin = 16;
constexpr int32_t kButtonWidth = 80;
constexpr int32_t kButtonHeight = 26;
constexpr int32_t kLeastTextWidth = 200;

void Fill(Bitmap& b, int32_t left, int32_t top, int32_t width, int32_t height, uint32_t colour) {
  for (int32_t y = std::max(0, top); y < std::min(b.Height(), top + height); y++) {
    for (int32_t x = std::max(0, left); x < std::min(b.Width(), left + width); x++) {
      b.Set(x, y, colour);
    }
  }
}

// A one-pixel outline round width × height pixels, on their outermost ones.
void Frame(Bitmap& b, int32_t left, int32_t top, int32_t width, int32_t height, uint32_t colour) {
  Fill(b, left, top, width, 1, colour);
  Fill(b, left, top + height - 1, width, 1, colour);
  Fill(b, left, top, 1, height, colour);
  Fill(b, left + width - 1, top, 1, height, colour);
}

// A rectangle's outline as the look lays it.
void OutlineRect(Bitmap& b, Outline outline, int32_t left, int32_t top, int32_t width,
                 int32_t height, uint32_t colour) {
  const int32_t past = outline == Outline::kOnTheEdge ? 1 : 0;
  Frame(b, left, top, width + past, height + past, colour);
}

// A disc of diameter `size` filled with `fill`, with a black ring.
void Disc(Bitmap& b, Outline outline, int32_t left, int32_t top, int32_t size, uint32_t fill) {
  const int32_t r = size / 2;
  if (outline == Outline::kOnTheEdge) {
    // The ring is the circle through the pixels `r` from the centre (each
    // step of it the pixel nearest the circle), size + 1 pixels across;
    // the fill is what lies within it.
    for (int32_t y = 0; y <= size; y++) {
      for (int32_t x = 0; x <= size; x++) {
        const int32_t dx = std::abs(x - r), dy = std::abs(y - r);
        const int32_t d = dx * dx + dy * dy, m = std::max(dx, dy);
        if (d >= r * r - m && d < r * r + m) {
          Fill(b, left + x, top + y, 1, 1, kInk);
        } else if (d < r * r) {
          Fill(b, left + x, top + y, 1, 1, fill);
        }
      }
    }
    return;
  }
  for (int32_t y = 0; y < size; y++) {
    for (int32_t x = 0; x < size; x++) {
      const int32_t dx = x - r, dy = y - r;
      const int32_t d = dx * dx + dy * dy;
      if (d <= r * r) {
        Fill(b, left + x, top + y, 1, 1, d >= (r - 1) * (r - 1) ? kInk : fill);
      }
    }
  }
}

// Lays a glyph's ink on the picture: each channel darkened by its coverage.
void Ink(Bitmap& on, int32_t x, int32_t baseline, const GlyphCoverage& g) {
  for (int32_t row = 0; row < g.height; row++) {
    for (int32_t col = 0; col < g.width; col++) {
      const int32_t px = x + g.left + col;
      const int32_t py = baseline - g.top + row;
      if (px < 0 || py < 0 || px >= on.Width() || py >= on.Height()) {
        continue;
      }
      const uint32_t a = g.coverage[static_cast<ptrdiff_t>(row) * g.pitch + col];
      const uint32_t p = on.At(px, py);
      uint32_t out = 0;
      for (int shift : {0, 8, 16}) {
        const uint32_t v = (p >> shift) & 0xFF;
        out |= ((v * (255 - a)) / 255) << shift;
      }
      on.Set(px, py, out);
    }
  }
}

// Draws text in black, its baseline at y.
void Text(Bitmap& on, BoxFont& font, int32_t x, int32_t y, const std::string& text) {
  font.Glyphs(text, [&](const GlyphCoverage& g) { Ink(on, x, y, g); });
}

// The caption bar across the top of the box: the caption white on blue,
// drawn black and then turned, its edges' blends with it.
void CaptionBar(Bitmap& b, BoxFont& font, int32_t bar, const std::string& caption) {
  Fill(b, 1, 1, b.Width() - 2, bar, kCaptionBar);
  Text(b, font, kMargin / 2, 4 + font.Ascent(), caption);
  for (int32_t y = 1; y < 1 + bar && y < b.Height(); y++) {
    for (int32_t x = 1; x < b.Width() - 1; x++) {
      const uint32_t p = b.At(x, y);
      if (p != kCaptionBar) {
        const uint32_t dark = 0x80 - std::min<uint32_t>(p & 0xFF, 0x80);
        const uint32_t v = 0xFF - dark * 2;
        b.Set(x, y, (v << 16) | (v << 8) | std::max<uint32_t>(v, 0x80));
      }
    }
  }
}

}  // namespace

std::vector<std::string> MessageBoxLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

MessageBoxPicture DrawMessageBox(const std::string& text, const std::string& caption,
                                 uint32_t style, const BoxLook& look) {
  BoxFont& font = *look.font;
  const std::vector<std::string> lines = MessageBoxLines(text);
  const int32_t lineHeight = font.LineHeight();
  const int32_t bar = look.ownFrame ? lineHeight + 8 : 0;
  int32_t textWidth = kLeastTextWidth;
  if (look.ownFrame) {
    textWidth = std::max(textWidth, font.Width(caption));
  }
  for (const std::string& l : lines) {
    textWidth = std::max(textWidth, font.Width(l));
  }
  int32_t w = kMargin * 3 + kIcon + textWidth;
  int32_t h = bar + kMargin * 3 + std::max(kIcon, lineHeight * static_cast<int32_t>(lines.size())) +
              kButtonHeight;
  if (look.largestWidth > 0) {
    w = std::min(w, look.largestWidth);
  }
  if (look.largestHeight > 0) {
    h = std::min(h, look.largestHeight);
  }
  MessageBoxPicture box;
  const int32_t bx = (w - kButtonWidth) / 2, by = h - kMargin - kButtonHeight;
  box.button = Rect{bx, by, bx + kButtonWidth, by + kButtonHeight};
  box.pixels = Bitmap::Create(w, h, kFace);
  if (!box.pixels) {
    return box;
  }
  Bitmap& b = *box.pixels;
  if (look.ownFrame) {
    Frame(b, 0, 0, w, h, kInk);
    CaptionBar(b, font, bar, caption);
  }
  // The style's icon, drawn simply: a stop sign or an exclamation mark.
  const int32_t top = bar + kMargin;
  const bool stop = (style & 0x70) == MB_ICONHAND;
  Disc(b, look.outline, kMargin, top, kIcon, stop ? kStop : kWarning);
  if (stop) {
    Fill(b, kMargin + 8, top + kIcon / 2 - 4, kIcon - 16, 8, kPaper);
  } else {
    Fill(b, kMargin + kIcon / 2 - 2, top + 8, 5, 16, kInk);
    Fill(b, kMargin + kIcon / 2 - 2, top + 28, 5, 5, kInk);
  }
  int32_t y = top + font.Ascent();
  for (const std::string& l : lines) {
    Text(b, font, kMargin * 2 + kIcon, y, l);
    y += lineHeight;
  }
  Fill(b, bx, by, kButtonWidth, kButtonHeight, kPaper);
  OutlineRect(b, look.outline, bx, by, kButtonWidth, kButtonHeight, kInk);
  Text(b, font, bx + (kButtonWidth - font.Width("OK")) / 2,
       by + (kButtonHeight + font.Ascent()) / 2 - 1, "OK");
  return box;
}

}  // namespace bf
