// The mouse's buttons as the saver's messages know them, one table for
// every backend: each button's number in each source of input (X, evdev as
// Wayland gives it, the browser's, a recorded MK_ flag), its MK_ flag and
// its messages. It uses only the interface's types.
#pragma once

#include <cstdint>

#include "shell/win16.h"

namespace bf {

struct MouseButton {
  unsigned x;       // X's button number (Button1 ...)
  uint32_t evdev;   // the kernel's code (BTN_LEFT ...)
  int32_t browser;  // MouseEvent.button
  WPARAM flag;      // MK_LBUTTON ...
  UINT down;
  UINT up;

  UINT Message(bool press) const { return press ? down : up; }
};

// Left, middle and right; a mouse's other buttons have no message.
inline constexpr MouseButton kMouseButtons[] = {
    {1, 0x110, 0, MK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP},
    {2, 0x112, 1, MK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP},
    {3, 0x111, 2, MK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP},
};

// The button of a number in one source, nullptr for none of the three:
// ButtonWhere(&MouseButton::evdev, code).
template <class Number>
const MouseButton* ButtonWhere(Number MouseButton::*source, Number number) {
  for (const MouseButton& b : kMouseButtons) {
    if (b.*source == number) {
      return &b;
    }
  }
  return nullptr;
}

}  // namespace bf
