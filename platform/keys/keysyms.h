// platform/keys: the keyboard shared by the backends whose keys come as
// keysyms (X11, Wayland): virtual keys, characters and key messages. It
// uses only the interface's types.
//
// The keys of a PC keyboard as the saver's platform knows them: an X keysym
// becomes a virtual key and the character the keyboard layer would make of
// it. A pure table, free of Xlib.
#pragma once

#include <cstdint>

#include "shell/win16.h"

namespace bf {

// The virtual keys the X11 display gives besides those of win16.h.
constexpr WPARAM VK_CANCEL = 0x03;
constexpr WPARAM VK_CLEAR = 0x0C;
constexpr WPARAM VK_PAUSE = 0x13;
constexpr WPARAM VK_CAPITAL = 0x14;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_SNAPSHOT = 0x2C;
constexpr WPARAM VK_INSERT = 0x2D;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_NUMPAD0 = 0x60;
constexpr WPARAM VK_MULTIPLY = 0x6A;
constexpr WPARAM VK_ADD = 0x6B;
constexpr WPARAM VK_SEPARATOR = 0x6C;
constexpr WPARAM VK_SUBTRACT = 0x6D;
constexpr WPARAM VK_DECIMAL = 0x6E;
constexpr WPARAM VK_DIVIDE = 0x6F;
constexpr WPARAM VK_F12 = 0x7B;
constexpr WPARAM VK_NUMLOCK = 0x90;
constexpr WPARAM VK_SCROLL = 0x91;
// The punctuation keys, as the US layout places the characters on them.
constexpr WPARAM VK_OEM_1 = 0xBA;  // ; :
constexpr WPARAM VK_OEM_PLUS = 0xBB;
constexpr WPARAM VK_OEM_COMMA = 0xBC;
constexpr WPARAM VK_OEM_MINUS = 0xBD;
constexpr WPARAM VK_OEM_PERIOD = 0xBE;
constexpr WPARAM VK_OEM_2 = 0xBF;  // / ?
constexpr WPARAM VK_OEM_3 = 0xC0;  // ` ~
constexpr WPARAM VK_OEM_4 = 0xDB;  // [ {
constexpr WPARAM VK_OEM_5 = 0xDC;  // \ |
constexpr WPARAM VK_OEM_6 = 0xDD;  // ] }
constexpr WPARAM VK_OEM_7 = 0xDE;  // ' "
// The other characters: Latin-1's letters and signs, and those of any other
// layout (national layouts place them on various keys).
constexpr WPARAM VK_OEM_8 = 0xDF;

struct KeyMeaning {
  WPARAM key = 0;        // the virtual key; 0: no key of a PC keyboard, no key message
  WPARAM character = 0;  // what TranslateMessage gives for its press; 0: none
  // AltGr (ISO_Level3_Shift): Alt with Ctrl held, as Windows makes it, so
  // its press and release are WM_KEYDOWN and WM_KEYUP, no system key's.
  bool altGr = false;
  bool operator==(const KeyMeaning&) const = default;
};

// The meaning of a key from the keysym of its pressed shift level (as
// XLookupString gives it) and whether Ctrl is held. Characters are those the
// keyboard layer of Windows translates: any printable character of the
// user's layout (xkb's keysym to UTF-32), in the saver's code page
// (Windows-1252; '?' for one it lacks), space, Backspace, Tab, Enter and
// Escape, and with Ctrl the control characters of the letters and of
// [ \ ] ^ _ (Ctrl+Backspace 0x7F, Ctrl+Enter 0x0A); Delete, the cursor keys,
// the function keys, the modifiers and every dead key give none. `place` is
// the key's place on the keyboard, its evdev code (0: not known): a character
// beyond Latin-1 (a Cyrillic or Greek letter...) on a key of the Latin
// letters has that letter's virtual key, and with Ctrl its control character.
KeyMeaning MeaningOfKeysym(uint32_t keysym, bool control, unsigned place = 0);

// The Unicode character a keysym stands for, 0 for none: from xkbcommon's
// tables on X11 and Wayland (keysyms_xkb.cpp); in the browser, whose keys
// come as Latin-1 or Unicode keysyms, from the keysym itself
// (keysyms_unicode.cpp).
uint32_t KeysymCharacter(uint32_t keysym);

// The key message of a press or release of a key with this meaning, as the
// window gets it: WM_SYSKEY* for Alt (not AltGr), F10 and any key with Alt
// held, else
// WM_KEY*; lParam with a repeat of 1, the key code's low byte as the scan
// code, the context bit for Alt, and the previous and transition bits on
// release.
MSG KeyMessage(HWND hwnd, const KeyMeaning& meaning, bool press, bool alt, unsigned keycode);

}  // namespace bf
