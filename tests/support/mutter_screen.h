// What the GNOME tests see of the saver on a headless Mutter's monitors:
// the desktop tinted, the desktop as it was, the saver's ring, the fish.
// Mutter passes what its virtual monitors show through one more linear
// filtering (its copy of a client's picture is exact, what it shows of it
// is not): a shown pixel mixes the picture's pixel with its neighbours'. So
// a pixel is taken to show a picture where each of its channels lies
// between the least and the most of that channel over the picture's 3 × 3
// pixels around it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "desktop_session.h"
#include "fish.h"

namespace bf::test {

constexpr uint32_t kTint = 0x9B9BFF;

// Whether `shown` is what Mutter shows at (x, y) of a picture of width ×
// height whose pixels `picture(x, y)` gives (its edges clamped), give or
// take `slack` steps in each channel.
template <typename Picture>
bool FilteredAt(uint32_t shown, const Picture& picture, int32_t x, int32_t y, int32_t width,
                int32_t height, uint32_t slack = 0) {
  for (int shift : {0, 8, 16}) {
    uint32_t least = 255, most = 0;
    for (int32_t dy = -1; dy <= 1; dy++) {
      for (int32_t dx = -1; dx <= 1; dx++) {
        const uint32_t c =
            (picture(std::clamp(x + dx, 0, width - 1), std::clamp(y + dy, 0, height - 1)) >>
             shift) &
            0xFF;
        least = std::min(least, c);
        most = std::max(most, c);
      }
    }
    const uint32_t c = (shown >> shift) & 0xFF;
    if (c + slack < least || c > most + slack)
      return false;
  }
  return true;
}

// How much of `shown` (its pixels inside its outermost ring) is `desktop`
// tinted, as Mutter shows it; the untinted desktop never is. The shimmer,
// bubbles and fish change a few.
inline double TintedShare(const DesktopShot& shown, const DesktopShot& desktop) {
  if (shown.width != desktop.width || shown.height != desktop.height || shown.pixels.empty())
    return 0;
  const auto tinted = [&](int32_t x, int32_t y) { return desktop.At(x, y) & kTint; };
  size_t same = 0, all = 0;
  for (int32_t y = 1; y + 1 < shown.height; y++) {
    for (int32_t x = 1; x + 1 < shown.width; x++) {
      same += FilteredAt(shown.At(x, y), tinted, x, y, shown.width, shown.height);
      all++;
    }
  }
  return static_cast<double>(same) / all;
}

// As TintedShare, where Mutter may have drawn its dithered background
// again since `desktop` was taken (a window came and went, such as the
// portal's question): each channel of the desktop's 3 × 3 pixels may be
// two steps off, and the tint of any value in that range counts. The
// untinted desktop still fails it: the tint takes bits out of red and
// green that two steps do not put back.
inline double TintedShareRedrawn(const DesktopShot& shown, const DesktopShot& desktop) {
  if (shown.width != desktop.width || shown.height != desktop.height || shown.pixels.empty())
    return 0;
  size_t same = 0, all = 0;
  for (int32_t y = 1; y + 1 < shown.height; y++) {
    for (int32_t x = 1; x + 1 < shown.width; x++) {
      bool inside = true;
      for (int shift : {0, 8, 16}) {
        int least = 255, most = 0;
        for (int32_t dy = -1; dy <= 1; dy++) {
          for (int32_t dx = -1; dx <= 1; dx++) {
            const int c = (desktop.At(x + dx, y + dy) >> shift) & 0xFF;
            least = std::min(least, c);
            most = std::max(most, c);
          }
        }
        const int mask = (kTint >> shift) & 0xFF;
        int lo = 255, hi = 0;
        for (int v = std::max(0, least - 2); v <= std::min(255, most + 2); v++) {
          lo = std::min(lo, v & mask);
          hi = std::max(hi, v & mask);
        }
        const int c = (shown.At(x, y) >> shift) & 0xFF;
        inside = inside && c >= lo && c <= hi;
      }
      same += inside;
      all++;
    }
  }
  return static_cast<double>(same) / all;
}

// Whether a shown pixel is the desktop's, as Mutter shows it, give or take
// the two steps by which Mutter's dithered background differs from one
// drawing of it to the next (it draws it again once a window maps).
inline bool ShowsDesktopAt(const DesktopShot& shown, const DesktopShot& desktop, int32_t x,
                           int32_t y) {
  return FilteredAt(
      shown.At(x, y), [&](int32_t px, int32_t py) { return desktop.At(px, py); }, x, y,
      desktop.width, desktop.height, 2);
}

// The saver shows on a monitor: its ring, black, along its top row; the
// shimmer takes some of it away as it runs.
inline bool Ringed(const DesktopShot& s) {
  if (s.pixels.empty())
    return false;
  int ring = 0;
  for (int32_t x = 0; x < s.width; x++)
    ring += s.At(x, 0) == 0;
  return ring > s.width / 2;
}

// The fish, whole, where Mutter shows it: at each point of a sprite whose
// 3 × 3 pixels around are all the sprite's own, each channel lies between
// the least and the most of that channel there; the points at the sprite's
// edge, which mix with what is behind it, are not looked at.
inline std::optional<FishAt> FilteredFish(const DesktopShot& shown) {
  struct Inner {
    const Sprite* sprite;
    std::vector<std::pair<int, int>> points;
    std::vector<uint32_t> least, most;  // 0x00RRGGBB of each channel's bound
  };
  static const std::vector<Sprite> sprites = FishSprites();
  static const std::vector<Inner> inners = [] {
    std::vector<Inner> all;
    for (const Sprite& s : sprites) {
      Inner in{&s, {}, {}, {}};
      for (const auto& [x, y] : s.points) {
        uint32_t least = 0, most = 0;
        bool whole = true;
        for (int shift : {0, 8, 16}) {
          uint32_t lo = 255, hi = 0;
          for (int dy = -1; dy <= 1 && whole; dy++) {
            for (int dx = -1; dx <= 1 && whole; dx++) {
              const auto at =
                  std::find(s.points.begin(), s.points.end(), std::pair<int, int>{x + dx, y + dy});
              whole = at != s.points.end();
              if (whole) {
                const uint32_t c = (s.colours[at - s.points.begin()] >> shift) & 0xFF;
                lo = std::min(lo, c);
                hi = std::max(hi, c);
              }
            }
          }
          least |= lo << shift;
          most |= hi << shift;
        }
        if (whole) {
          in.points.emplace_back(x, y);
          in.least.push_back(least);
          in.most.push_back(most);
        }
      }
      all.push_back(std::move(in));
    }
    return all;
  }();
  for (const Inner& in : inners) {
    const Sprite& s = *in.sprite;
    if (in.points.size() < 20)
      continue;
    for (int32_t y = 0; y + s.height <= shown.height; y++) {
      for (int32_t x = 0; x + s.width <= shown.width; x++) {
        bool all = true;
        for (size_t i = 0; i < in.points.size() && all; i++) {
          const uint32_t c = shown.At(x + in.points[i].first, y + in.points[i].second);
          for (int shift : {0, 8, 16}) {
            const uint32_t v = (c >> shift) & 0xFF;
            all =
                all && v >= ((in.least[i] >> shift) & 0xFF) && v <= ((in.most[i] >> shift) & 0xFF);
          }
        }
        if (all)
          return FishAt{x, y, x + s.hotX, y + s.hotY, &s};
      }
    }
  }
  return std::nullopt;
}

}  // namespace bf::test
