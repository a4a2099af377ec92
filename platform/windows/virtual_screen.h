// The saver's screen on a machine with several monitors: the whole virtual
// screen, whose top-left corner may lie at negative coordinates (a monitor
// left of or above the primary one). The saver counts from 0; the real API
// counts from the primary monitor's corner. Sizes past 32767, which no 16-bit
// coordinate reaches, are cut to 32767 from the top-left corner: the rest of
// the virtual screen lies outside the saver's screen.
#pragma once

#include <algorithm>
#include <cstdint>

namespace bf {

class VirtualScreen {
 public:
  static constexpr int32_t kLargest = INT16_MAX;

  VirtualScreen() = default;
  VirtualScreen(int32_t x, int32_t y, int32_t width, int32_t height)
      : x_(x), y_(y), width_(Cut(width)), height_(Cut(height)) {}

  // Where the saver's (0, 0) is on the real screen, and the size of the
  // saver's screen, at most 32767 each way.
  int32_t Left() const { return x_; }
  int32_t Top() const { return y_; }
  int16_t Width() const { return static_cast<int16_t>(width_); }
  int16_t Height() const { return static_cast<int16_t>(height_); }

  // Saver to real: always representable.
  int32_t RealX(int16_t x) const { return x_ + x; }
  int32_t RealY(int16_t y) const { return y_ + y; }
  // Real to saver: a point past the 16-bit range is held at its end.
  int16_t SaverX(int32_t x) const { return Narrow(int64_t{x} - x_); }
  int16_t SaverY(int32_t y) const { return Narrow(int64_t{y} - y_); }

  // A message's lParam holding a point in screen coordinates, two signed
  // 16-bit halves, as the saver sees it. (-1, -1), a keyboard's context menu
  // rather than a point, stays as it is.
  uint32_t SaverPointParam(intptr_t lParam) const {
    const auto bits = static_cast<uint32_t>(lParam);
    if (bits == 0xFFFFFFFFu) {
      return bits;
    }
    const int16_t x = SaverX(static_cast<int16_t>(bits & 0xFFFF));
    const int16_t y = SaverY(static_cast<int16_t>(bits >> 16));
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
           static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16;
  }

 private:
  static int32_t Cut(int32_t size) { return std::clamp(size, int32_t{0}, kLargest); }
  static int16_t Narrow(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
  }

  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Whether a message's lParam is a point in screen coordinates rather than in
// the window's own: the hit test, the non-client mouse messages, the wheels
// and the context menu.
constexpr bool CarriesScreenPoint(uint32_t message) {
  return message == 0x0084                            // WM_NCHITTEST
         || (message >= 0x00A0 && message <= 0x00AD)  // WM_NCMOUSEMOVE..WM_NCXBUTTONDBLCLK
         || message == 0x007B                         // WM_CONTEXTMENU
         || message == 0x020A                         // WM_MOUSEWHEEL
         || message == 0x020E                         // WM_MOUSEHWHEEL
         || message == 0x02A0;                        // WM_NCMOUSEHOVER
}

}  // namespace bf
