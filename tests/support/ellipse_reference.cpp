// The real GDI's ellipse outlines, decoded from the table measured under
// Wine, and our engine's outline of the same box.
#include "ellipse_reference.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/raster.h"

namespace bf::test {

namespace {
#include "ellipse_reference.inc"

int Decode(char c) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The value is the character's place in the alphabet, from 0 for A to 63 for /, enough for the
  // columns of a box 64 wide.
  return static_cast<int>(kAlphabet.find(c));
}
}  // namespace

std::vector<std::string> MeasuredEllipse(int w, int h) {
  const std::string boxes = kMeasuredEllipses[w - 1];
  size_t at = 0;
  // A width's string holds its heights in turn, two characters for each row of the upper half. For
  // h = 4, heights 1, 2 and 3 take 2 + 2 + 4, so its rows start at 8.
  for (int before = 1; before < h; before++) {
    at += 2 * static_cast<size_t>((before + 1) / 2);
  }
  std::vector<std::string> picture(static_cast<size_t>(h),
                                   std::string(static_cast<size_t>(w), '.'));
  for (int j = 0; j < (h + 1) / 2; j++, at += 2) {
    if (boxes[at] == '-') {
      continue;
    }
    // Both ends of the run are included: with w = 10, "AC" marks columns 0 to 2 and, mirrored, 9
    // to 7, in row j and in row h - 1 - j.
    for (int i = Decode(boxes[at]); i <= Decode(boxes[at + 1]); i++) {
      for (int y : {j, h - 1 - j}) {
        picture[static_cast<size_t>(y)][static_cast<size_t>(i)] = '#';
        picture[static_cast<size_t>(y)][static_cast<size_t>(w - 1 - i)] = '#';
      }
    }
  }
  return picture;
}

std::vector<std::string> OurEllipse(int w, int h) {
  auto bitmap = Bitmap::Create(w, h, 0);
  const uint32_t pen = 0x9BFFFF;
  DrawEllipse(bitmap->View(), bitmap->View().Bounds(), Rect{0, 0, w, h}, Shape{&pen, nullptr});
  std::vector<std::string> picture;
  for (int y = 0; y < h; y++) {
    std::string row;
    for (int x = 0; x < w; x++) {
      row += bitmap->At(x, y) != 0 ? '#' : '.';
    }
    picture.push_back(row);
  }
  return picture;
}

}  // namespace bf::test
