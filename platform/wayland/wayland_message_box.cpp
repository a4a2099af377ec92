// The message box: a surface of its own in the middle of the output with the
// style's icon, the text and an OK button, the text drawn with FreeType from
// the sans-serif font fontconfig finds.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "wayland_internal.h"

namespace bf {
namespace {

// The handle the box's own input is posted to: no window of the saver's.
constexpr HWND kBox = 0xFFFF;

// A font face at one pixel size, or none (then no text shows).
class Font {
 public:
  explicit Font(int pixels) {
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    const std::string path = Path();
    if (path.empty() || FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
  }
  ~Font() {
    if (face_ != nullptr)
      FT_Done_Face(face_);
    if (library_ != nullptr)
      FT_Done_FreeType(library_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // FreeType gives these metrics in 64ths of a pixel, so the shift by 6 leaves whole pixels.
  int Ascent() const { return face_ ? static_cast<int>(face_->size->metrics.ascender >> 6) : 10; }
  int LineHeight() const { return face_ ? static_cast<int>(face_->size->metrics.height >> 6) : 14; }
  int Width(const std::string& text) {
    int width = 0;
    for (unsigned char c : text) {
      if (face_ != nullptr && FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) {
        width += static_cast<int>(face_->glyph->advance.x >> 6);
      }
    }
    return width;
  }
  // Draws text with its baseline at y, in black, blended by coverage.
  void Draw(Bitmap& on, int x, int y, const std::string& text) {
    if (face_ == nullptr)
      return;
    for (unsigned char c : text) {
      if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0)
        continue;
      const FT_GlyphSlot g = face_->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; row++) {
        for (unsigned col = 0; col < g->bitmap.width; col++) {
          const int px = x + g->bitmap_left + static_cast<int>(col);
          // bitmap_top counts upward from the baseline while rows count downward, hence the
          // subtraction.
          const int py = y - g->bitmap_top + static_cast<int>(row);
          if (px < 0 || py < 0 || px >= on.Width() || py >= on.Height())
            continue;
          const uint32_t a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          uint32_t& p = on.Pixels()[static_cast<size_t>(py) * on.Width() + px];
          uint32_t out = 0;
          // Each channel keeps (255 - a) / 255 of its value: coverage 0 leaves the pixel's colour,
          // 255 makes it black, and 128 turns a white channel into 127.
          for (int shift : {0, 8, 16}) {
            const uint32_t v = (p >> shift) & 0xFF;
            out |= ((v * (255 - a)) / 255) << shift;
          }
          p = out;
        }
      }
      x += static_cast<int>(g->advance.x >> 6);
    }
  }

 private:
  // Asks fontconfig for the best match and copies the file name out, since the string belongs to
  // the match and goes with it. An empty path means no font was found.
  static std::string Path() {
    std::string path;
    if (FcInit() == FcFalse)
      return path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      path = reinterpret_cast<const char*>(file);
    }
    if (match != nullptr)
      FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcFini();  // the font's file is all that is needed
    return path;
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Clips to the bitmap, so callers may pass rectangles that reach past it, as happens when the box
// was cut down to a small screen; a size of zero or less paints nothing.
void Fill(Bitmap& b, int left, int top, int width, int height, uint32_t colour) {
  for (int y = std::max(0, top); y < std::min(b.Height(), top + height); y++) {
    for (int x = std::max(0, left); x < std::min(b.Width(), left + width); x++) {
      b.Pixels()[static_cast<size_t>(y) * b.Width() + x] = colour;
    }
  }
}

void Frame(Bitmap& b, int left, int top, int width, int height, uint32_t colour) {
  Fill(b, left, top, width, 1, colour);
  Fill(b, left, top + height - 1, width, 1, colour);
  Fill(b, left, top, 1, height, colour);
  Fill(b, left + width - 1, top, 1, height, colour);
}

// The outermost ring is black and the rest takes the fill: at size 40 the radius is 20, so squared
// distances from 361 to 400 are the rim.
void Disc(Bitmap& b, int left, int top, int size, uint32_t fill) {
  const int r = size / 2;
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      const int dx = x - r, dy = y - r;
      const int d = dx * dx + dy * dy;
      if (d <= r * r) {
        Fill(b, left + x, top + y, 1, 1, d >= (r - 1) * (r - 1) ? 0 : fill);
      }
    }
  }
}

}  // namespace

// Shows the box and runs a loop of its own until it is answered or the compositor closes it, so
// the caller is held meanwhile. The result is IDOK even when the text could only be printed.
int16_t WaylandDisplay::MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT style) {
  std::vector<std::string> lines;
  {
    std::istringstream in(text != nullptr ? text : "");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  const std::string title = caption != nullptr ? caption : "Error";
  Font font(13);
  const int lineHeight = font.LineHeight();
  int textWidth = std::max(200, font.Width(title));
  for (const std::string& l : lines)
    textWidth = std::max(textWidth, font.Width(l));
  const int icon = 40, margin = 16, buttonW = 80, buttonH = 26, bar = lineHeight + 8;
  // With text 200 pixels wide this is 48 + 40 + 200 = 288, unless the screen is narrower; the
  // lower bound of 1 keeps the size positive when the screen has none.
  const int w = std::min(margin * 3 + icon + textWidth, std::max(1, w_->width));
  const int h = std::min(
      bar + margin * 3 + std::max(icon, lineHeight * static_cast<int>(lines.size())) + buttonH,
      std::max(1, w_->height));

  auto picture = Bitmap::Create(w, h, 0);
  wayland::Output* on = w_->FirstOutput();
  std::optional<wayland::OutputSurface> box;
  // While it shows, the pointer is read on the box alone.
  const std::vector<const wayland::OutputSurface*> shown = w_->surfaces;
  // Emptied before Map, which adds the box to this list; both ways out put the saved list back.
  w_->surfaces.clear();
  if (picture && on != nullptr) {
    // The surface keeps a plain pointer to the picture, so the picture is declared first and
    // outlives it.
    box.emplace(w_.get(), on, picture.get(), Rect{0, 0, w, h});
  }
  // Without a picture, an output or a surface, the message goes to standard output instead,
  // flushed so that it appears at once.
  if (!box || !box->Map(w, h)) {
    box.reset();
    w_->surfaces = shown;
    std::printf("[%s]\n%s\n", title.c_str(), text != nullptr ? text : "");
    std::fflush(stdout);
    return IDOK;
  }
  Bitmap& b = *picture;
  const int bw = b.Width(), bh = b.Height();
  Fill(b, 0, 0, bw, bh, 0xC0C0C0);
  Frame(b, 0, 0, bw, bh, 0x000000);
  Fill(b, 1, 1, bw - 2, bar, 0x000080);
  font.Draw(b, margin / 2, 4 + font.Ascent(), title);
  // The caption in white: drawn black, then turned.
  for (int y = 1; y < 1 + bar; y++) {
    for (int x = 1; x < bw - 1; x++) {
      uint32_t& p = b.Pixels()[static_cast<size_t>(y) * bw + x];
      if (p != 0x000080) {
        const uint32_t dark = 0x80 - std::min<uint32_t>(p & 0xFF, 0x80);
        const uint32_t v = 0xFF - dark * 2;
        p = (v << 16) | (v << 8) | std::max<uint32_t>(v, 0x80);
      }
    }
  }
  const int top = bar + margin;
  // The icon is a field of several bits within the style, so it is masked out and compared whole.
  // Other icons get the yellow disc with an exclamation mark.
  const bool stop = (style & 0x70) == MB_ICONHAND;
  Disc(b, margin, top, icon, stop ? 0xFF0000 : 0xFFFF00);
  if (stop) {
    Fill(b, margin + 8, top + icon / 2 - 4, icon - 16, 8, 0xFFFFFF);
  } else {
    Fill(b, margin + icon / 2 - 2, top + 8, 5, 16, 0x000000);
    Fill(b, margin + icon / 2 - 2, top + 28, 5, 5, 0x000000);
  }
  // Draw takes a baseline, so the first line starts one ascent below the icon's top.
  int y = top + font.Ascent();
  for (const std::string& l : lines) {
    font.Draw(b, margin * 2 + icon, y, l);
    y += lineHeight;
  }
  // The click test below uses these same corners. For one line of height 14 in a box 288 wide, the
  // height is 22 + 48 + 40 + 26 = 136, which puts the button at (104, 94).
  const int bx = (bw - buttonW) / 2, by = bh - margin - buttonH;
  Fill(b, bx, by, buttonW, buttonH, 0xFFFFFF);
  Frame(b, bx, by, buttonW, buttonH, 0x000000);
  font.Draw(b, bx + (buttonW - font.Width("OK")) / 2, by + (buttonH + font.Ascent()) / 2 - 1, "OK");
  box->DamageAll();
  box->Present();

  // The box has the keyboard and the pointer while it shows.
  const HWND previous = input_->Target();
  input_->Attach(kBox);
  bool open = true;
  while (open && !box->Closed()) {
    CheckSignal();
    Pump(100);
    // Present does nothing while the last commit is unshown or both buffers are held, and keeps
    // the damage, so it is tried again on each turn.
    box->Present();
    MSG msg{};
    while (queue_.Take(&msg, kBox, 0, 0, true)) {
      if (msg.message == WM_KEYDOWN &&
          (msg.wParam == VK_RETURN || msg.wParam == VK_SPACE || msg.wParam == VK_ESCAPE)) {
        open = false;
      } else if (msg.message == WM_LBUTTONDOWN) {
        // The halves of lParam are unsigned words; the cast gives them their sign back, so 0xFFFF
        // reads as -1 and not 65535.
        const int x = static_cast<int16_t>(LOWORD(msg.lParam)),
                  yy = static_cast<int16_t>(HIWORD(msg.lParam));
        open = !(x >= bx && x < bx + buttonW && yy >= by && yy < by + buttonH);
      }
    }
  }
  // The input lets go of the box while its surface still exists; only then is the surface
  // destroyed and the earlier list of surfaces restored.
  input_->Detach();
  if (previous != 0)
    input_->Attach(previous);
  box.reset();
  w_->surfaces = shown;
  // Waits until the compositor has handled the box's removal before the caller goes on.
  w_->Roundtrip();
  return IDOK;
}

}  // namespace bf
