// A key's message, as the Windows keyboard layer makes it: apart from the
// keysym table, so that a display with no layout of its own (the virtual
// one) needs none of xkbcommon.
#include "keysyms.h"

namespace bf {

MSG KeyMessage(HWND hwnd, const KeyMeaning& meaning, bool press, bool alt, unsigned keycode) {
  const bool system = !meaning.altGr && (meaning.key == VK_MENU || meaning.key == VK_F10 || alt);
  auto lParam = static_cast<uint32_t>(1u | ((keycode & 0xFF) << 16) | (alt ? (1u << 29) : 0u));
  if (!press) {
    lParam |= 0xC0000000u;
  }
  const UINT message =
      press ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  return MSG{hwnd, message, meaning.key, static_cast<LPARAM>(lParam)};
}

}  // namespace bf
