// The fish as the saver draws it into its frames, found in a screen's
// pixels: the X11, Wayland and hack-mode tests look for it by its cursor
// pixels, since the real pointer never follows it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/engine/resources.h"

namespace bf::test {

// A fish cursor at a whole scale: where its mask is clear the pixel is its.
struct Sprite {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  std::vector<std::pair<int, int>> points;  // opaque pixels, x and y
  std::vector<uint32_t> colours;
};

inline std::vector<Sprite> FishSprites(int scale = 1) {
  std::vector<Sprite> sprites;
  for (size_t i = 0; i < kEmbeddedResources.count; i++) {
    const EmbeddedResource& r = kEmbeddedResources.entries[i];
    if (r.kind != ResourceKind::kCursor)
      continue;
    auto image = ParseIconFile(r.data, r.size, r.kind);
    if (!image)
      continue;
    Sprite s;
    s.width = image->width * scale;
    s.height = image->height * scale;
    s.hotX = image->hotX * scale;
    s.hotY = image->hotY * scale;
    for (int y = 0; y < s.height; y++) {
      for (int x = 0; x < s.width; x++) {
        const size_t at = image->At(x / scale, y / scale);
        if (image->mask[at] == 0) {
          s.points.emplace_back(x, y);
          s.colours.push_back(image->xorPixel[at]);
        }
      }
    }
    sprites.push_back(std::move(s));
  }
  return sprites;
}

// Where a sprite is drawn whole in pixels of width × height (whose (0, 0)
// is (left, top) of the screen): its top left corner and its hot spot, on
// the screen.
struct FishAt {
  int left = 0, top = 0;
  int x = 0, y = 0;  // the hot spot: the saver's pointer
  const Sprite* sprite = nullptr;
};

inline std::optional<FishAt> FindFish(const std::vector<uint32_t>& p, int width, int height,
                                      const std::vector<Sprite>& sprites, int left = 0,
                                      int top = 0) {
  if (p.size() < static_cast<size_t>(width) * height)
    return std::nullopt;
  for (const Sprite& s : sprites) {
    for (int y = 0; y + s.height <= height; y++) {
      for (int x = 0; x + s.width <= width; x++) {
        bool all = true;
        for (size_t i = 0; i < s.points.size() && all; i++) {
          const int px = x + s.points[i].first, py = y + s.points[i].second;
          all = p[static_cast<size_t>(py) * width + px] == s.colours[i];
        }
        if (all)
          return FishAt{left + x, top + y, left + x + s.hotX, top + y + s.hotY, &s};
      }
    }
  }
  return std::nullopt;
}

}  // namespace bf::test
