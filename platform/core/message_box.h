// The message box of a real desktop, laid out and drawn here into pixels
// that a backend only presents (and reads its own input for): the style's
// icon, the text and an OK button on a grey face. What differs between
// desktops is handed in: the font the text is drawn with, whether the box
// draws its own frame and caption (no window manager gives it any), and how
// its outlines lie.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/raster.h"

namespace bf {

// One glyph (or a run of them) of a line of text as coverage: 0 leaves the
// pixel as it is, 255 makes it all ink. It stands `left` pixels right of
// the line's start and `top` pixels above its baseline.
struct GlyphCoverage {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;  // bytes from one row to the next
  const uint8_t* coverage = nullptr;
};

// The font a backend draws the box's text with.
class BoxFont {
 public:
  virtual ~BoxFont() = default;
  // From the top of a line to its baseline, and from one baseline to the
  // next, in pixels.
  virtual int32_t Ascent() const = 0;
  virtual int32_t LineHeight() const = 0;
  virtual int32_t Width(const std::string& text) = 0;
  // Calls `ink` with the glyphs of `text` in the order they are laid down;
  // each darkens what the ones before it left.
  virtual void Glyphs(const std::string& text,
                      const std::function<void(const GlyphCoverage&)>& ink) = 0;
};

// How outlines lie on the shapes they go round.
enum class Outline {
  // On the shape's edge, one pixel past its fill to the right and below, as
  // X's core protocol draws a rectangle's or an arc's outline.
  kOnTheEdge,
  // Inside the shape, its outermost pixels.
  kInside,
};

struct BoxLook {
  BoxFont* font = nullptr;
  // The box draws its own frame and a caption bar above its face; else the
  // system gives it a border and a title.
  bool ownFrame = false;
  Outline outline = Outline::kInside;
  // The largest box, in pixels (0: any size): a larger one is cut.
  int32_t largestWidth = 0;
  int32_t largestHeight = 0;
};

struct MessageBoxPicture {
  std::unique_ptr<Bitmap> pixels;  // nullptr when the memory cannot be had
  Rect button;                     // a press here closes the box

  bool OnButton(int32_t x, int32_t y) const {
    return x >= button.left && x < button.right && y >= button.top && y < button.bottom;
  }
};

// The text's lines, as the box shows them one under the other.
std::vector<std::string> MessageBoxLines(const std::string& text);

// The box showing `text` with `caption` and the icon of `style` (a stop
// sign for MB_ICONHAND, else an exclamation mark).
MessageBoxPicture DrawMessageBox(const std::string& text, const std::string& caption,
                                 uint32_t style, const BoxLook& look);

}  // namespace bf
