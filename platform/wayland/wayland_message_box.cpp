// The message box, drawn by the core (message_box.h) and shown on a surface
// of its own in the middle of the output, its text drawn with FreeType from
// the sans-serif font fontconfig finds.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "platform/core/message_box.h"
#include "wayland_internal.h"

namespace bf {
namespace {

// The handle the box's own input is posted to: no window of the saver's.
constexpr HWND kBox = 0xFFFF;

// A font face at one pixel size, or none (then no text shows).
class Font final : public BoxFont {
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
  ~Font() override {
    if (face_ != nullptr)
      FT_Done_Face(face_);
    if (library_ != nullptr)
      FT_Done_FreeType(library_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int32_t Ascent() const override {
    return face_ ? static_cast<int32_t>(face_->size->metrics.ascender >> 6) : 10;
  }
  int32_t LineHeight() const override {
    return face_ ? static_cast<int32_t>(face_->size->metrics.height >> 6) : 14;
  }
  int32_t Width(const std::string& text) override {
    int32_t width = 0;
    for (unsigned char c : text) {
      if (face_ != nullptr && FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) {
        width += static_cast<int32_t>(face_->glyph->advance.x >> 6);
      }
    }
    return width;
  }
  // Each character's rendered glyph, its pen moved on by the advance.
  void Glyphs(const std::string& text,
              const std::function<void(const GlyphCoverage&)>& ink) override {
    if (face_ == nullptr)
      return;
    int32_t pen = 0;
    for (unsigned char c : text) {
      if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0)
        continue;
      const FT_GlyphSlot g = face_->glyph;
      ink(GlyphCoverage{pen + g->bitmap_left, g->bitmap_top, static_cast<int32_t>(g->bitmap.width),
                        static_cast<int32_t>(g->bitmap.rows), g->bitmap.pitch, g->bitmap.buffer});
      pen += static_cast<int32_t>(g->advance.x >> 6);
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

}  // namespace

int16_t WaylandDisplay::MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT style) {
  const std::string title = caption != nullptr ? caption : "Error";
  Font font(13);
  // No window manager frames a layer surface: the box draws its own.
  BoxLook look;
  look.font = &font;
  look.ownFrame = true;
  look.outline = Outline::kInside;
  look.largestWidth = std::max(1, w_->width);
  look.largestHeight = std::max(1, w_->height);
  MessageBoxPicture picture = DrawMessageBox(text != nullptr ? text : "", title, style, look);
  wayland::Output* on = w_->FirstOutput();
  std::optional<wayland::OutputSurface> box;
  // While it shows, the pointer is read on the box alone.
  const std::vector<const wayland::OutputSurface*> shown = w_->surfaces;
  w_->surfaces.clear();
  if (picture.pixels && on != nullptr) {
    const int32_t w = picture.pixels->Width(), h = picture.pixels->Height();
    box.emplace(w_.get(), on, picture.pixels.get(), Rect{0, 0, w, h});
    if (!box->Map(w, h)) {
      box.reset();
    }
  }
  if (!box) {
    w_->surfaces = shown;
    std::printf("[%s]\n%s\n", title.c_str(), text != nullptr ? text : "");
    std::fflush(stdout);
    return IDOK;
  }
  box->DamageAll();
  box->Present();

  // The box has the keyboard and the pointer while it shows.
  const HWND previous = input_->Target();
  input_->Attach(kBox);
  bool open = true;
  while (open && !box->Closed()) {
    CheckSignal();
    Pump(100);
    box->Present();
    MSG msg{};
    while (queue_.Take(&msg, kBox, 0, 0, true)) {
      if (msg.message == WM_KEYDOWN &&
          (msg.wParam == VK_RETURN || msg.wParam == VK_SPACE || msg.wParam == VK_ESCAPE)) {
        open = false;
      } else if (msg.message == WM_LBUTTONDOWN) {
        const int32_t x = static_cast<int16_t>(LOWORD(msg.lParam)),
                      y = static_cast<int16_t>(HIWORD(msg.lParam));
        open = !picture.OnButton(x, y);
      }
    }
  }
  input_->Detach();
  if (previous != 0)
    input_->Attach(previous);
  box.reset();
  w_->surfaces = shown;
  w_->Roundtrip();
  return IDOK;
}

}  // namespace bf
