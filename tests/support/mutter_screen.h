// What the GNOME tests see of the saver on a headless Mutter's monitors:
// the desktop tinted, the desktop as it was, the saver's ring. Mutter shows
// what a client draws through one more linear filtering, so each compares
// a pixel with the 3 x 3 pixels around it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "desktop_session.h"

namespace bf::test {

constexpr uint32_t kTint = 0x9B9BFF;

// How much of `shown` is `desktop` tinted. Mutter's headless monitors pass
// what they show through one more linear filtering (its copy of the saver's
// picture is exact, what it shows of it is not): a pixel counts where each
// of its channels lies between the least and the most of that channel over
// the tinted desktop's 3 × 3 pixels around it, which the untinted desktop
// never does. The shimmer, bubbles and fish change a few.
inline double TintedShare(const DesktopShot& shown, const DesktopShot& desktop) {
  if (shown.width != desktop.width || shown.height != desktop.height || shown.pixels.empty())
    return 0;
  size_t same = 0, all = 0;
  for (int32_t y = 1; y + 1 < shown.height; y++) {
    for (int32_t x = 1; x + 1 < shown.width; x++) {
      bool inside = true;
      for (int shift : {0, 8, 16}) {
        uint32_t least = 255, most = 0;
        for (int32_t dy = -1; dy <= 1; dy++) {
          for (int32_t dx = -1; dx <= 1; dx++) {
            const uint32_t c = ((desktop.At(x + dx, y + dy) & kTint) >> shift) & 0xFF;
            least = std::min(least, c);
            most = std::max(most, c);
          }
        }
        const uint32_t c = (shown.At(x, y) >> shift) & 0xFF;
        inside = inside && c >= least && c <= most;
      }
      same += inside;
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

// Whether a shown pixel is the desktop's, as Mutter shows it: each channel
// between the least and the most of the desktop's 3 × 3 pixels around it
// (edges clamped), give or take the two steps by which Mutter's dithered
// background differs from one drawing of it to the next.
inline bool ShowsDesktopAt(const DesktopShot& shown, const DesktopShot& desktop, int32_t x,
                           int32_t y) {
  for (int shift : {0, 8, 16}) {
    uint32_t least = 255, most = 0;
    for (int32_t dy = -1; dy <= 1; dy++) {
      for (int32_t dx = -1; dx <= 1; dx++) {
        const int32_t nx = std::clamp(x + dx, 0, desktop.width - 1);
        const int32_t ny = std::clamp(y + dy, 0, desktop.height - 1);
        const uint32_t c = (desktop.At(nx, ny) >> shift) & 0xFF;
        least = std::min(least, c);
        most = std::max(most, c);
      }
    }
    const uint32_t c = (shown.At(x, y) >> shift) & 0xFF;
    if (c + 2 < least || c > most + 2)
      return false;
  }
  return true;
}

// The saver shows on a monitor: its ring, black, along its top row (the
// monitors stand side by side, in the order Mutter gives them, their tops
// on the screen's); the shimmer takes some of it away as it runs.
inline bool Ringed(const DesktopShot& s) {
  if (s.pixels.empty())
    return false;
  int ring = 0;
  for (int32_t x = 0; x < s.width; x++)
    ring += s.At(x, 0) == 0;
  return ring > s.width / 2;
}

}  // namespace bf::test
