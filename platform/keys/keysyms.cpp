#include "keysyms.h"

#include <X11/keysym.h>

namespace bf {
namespace {

struct Entry {
  uint32_t keysym;
  WPARAM key;
  WPARAM character;
};

// The keys of a 101/102-key PC keyboard that are not characters of Latin-1.
constexpr Entry kSpecialKeys[] = {
    {XK_BackSpace, VK_BACK, 0x08},
    {XK_Tab, VK_TAB, 0x09},
    {XK_ISO_Left_Tab, VK_TAB, 0x09},  // Shift+Tab
    {XK_Return, VK_RETURN, 0x0D},
    {XK_KP_Enter, VK_RETURN, 0x0D},
    {XK_Escape, VK_ESCAPE, 0x1B},
    {XK_Break, VK_CANCEL, 0x03},  // Ctrl+Pause
    {XK_Pause, VK_PAUSE, 0},
    {XK_Print, VK_SNAPSHOT, 0},
    {XK_Sys_Req, VK_SNAPSHOT, 0},  // Alt+Print
    {XK_Scroll_Lock, VK_SCROLL, 0},
    {XK_Num_Lock, VK_NUMLOCK, 0},
    {XK_Caps_Lock, VK_CAPITAL, 0},
    {XK_Shift_L, VK_SHIFT, 0},
    {XK_Shift_R, VK_SHIFT, 0},
    {XK_Control_L, VK_CONTROL, 0},
    {XK_Control_R, VK_CONTROL, 0},
    {XK_Alt_L, VK_MENU, 0},
    {XK_Alt_R, VK_MENU, 0},
    {XK_Meta_L, VK_MENU, 0},
    {XK_Meta_R, VK_MENU, 0},
    {XK_Insert, VK_INSERT, 0},
    {XK_Delete, VK_DELETE, 0},
    {XK_Home, VK_HOME, 0},
    {XK_End, VK_END, 0},
    {XK_Prior, VK_PRIOR, 0},
    {XK_Next, VK_NEXT, 0},
    {XK_Left, VK_LEFT, 0},
    {XK_Up, VK_UP, 0},
    {XK_Right, VK_RIGHT, 0},
    {XK_Down, VK_DOWN, 0},
    // The keypad without Num Lock.
    {XK_KP_Insert, VK_INSERT, 0},
    {XK_KP_Delete, VK_DELETE, 0},
    {XK_KP_Home, VK_HOME, 0},
    {XK_KP_End, VK_END, 0},
    {XK_KP_Prior, VK_PRIOR, 0},
    {XK_KP_Next, VK_NEXT, 0},
    {XK_KP_Left, VK_LEFT, 0},
    {XK_KP_Up, VK_UP, 0},
    {XK_KP_Right, VK_RIGHT, 0},
    {XK_KP_Down, VK_DOWN, 0},
    {XK_KP_Begin, VK_CLEAR, 0},
    // The keypad's characters.
    {XK_KP_Multiply, VK_MULTIPLY, '*'},
    {XK_KP_Add, VK_ADD, '+'},
    {XK_KP_Separator, VK_SEPARATOR, ','},
    {XK_KP_Subtract, VK_SUBTRACT, '-'},
    {XK_KP_Decimal, VK_DECIMAL, '.'},
    {XK_KP_Divide, VK_DIVIDE, '/'},
};

// The key of each printable ASCII character that is not a letter or a
// digit, on the US layout.
WPARAM KeyOfPunctuation(uint32_t c) {
  switch (c) {
    case ' ':
      return VK_SPACE;
    case ')':
      return '0';
    case '!':
      return '1';
    case '@':
      return '2';
    case '#':
      return '3';
    case '$':
      return '4';
    case '%':
      return '5';
    case '^':
      return '6';
    case '&':
      return '7';
    case '*':
      return '8';
    case '(':
      return '9';
    case ';':
    case ':':
      return VK_OEM_1;
    case '=':
    case '+':
      return VK_OEM_PLUS;
    case ',':
    case '<':
      return VK_OEM_COMMA;
    case '-':
    case '_':
      return VK_OEM_MINUS;
    case '.':
    case '>':
      return VK_OEM_PERIOD;
    case '/':
    case '?':
      return VK_OEM_2;
    case '`':
    case '~':
      return VK_OEM_3;
    case '[':
    case '{':
      return VK_OEM_4;
    case '\\':
    case '|':
      return VK_OEM_5;
    case ']':
    case '}':
      return VK_OEM_6;
    case '\'':
    case '"':
      return VK_OEM_7;
    default:
      return 0;
  }
}

// Windows-1252's characters from 0x80 to 0x9F, by their code points (0:
// none there); from 0xA0 up it is Latin-1.
constexpr uint16_t kCodePage80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// A character the code page lacks becomes this, as the Windows keyboard layer
// makes it.
constexpr WPARAM kStandIn = '?';

bool DeadKey(uint32_t sym) {
  // Every dead key of xkb's keysyms (dead_grave up to dead_longsolidusoverlay,
  // the Greek dead keys and the dead currencies included).
  return sym >= XK_dead_grave && sym <= 0xFE9F;
}

// The printable character a keysym makes on any layout, as the saver's code
// page holds it: 0 for none (a control character, a dead key, no character).
WPARAM CharacterOfAnyLayout(uint32_t sym) {
  if (DeadKey(sym)) {
    return 0;
  }
  const uint32_t c = KeysymCharacter(sym);
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    return 0;
  }
  if (c < 0x100) {
    return c;
  }
  for (unsigned i = 0; i < 32; i++) {
    if (kCodePage80[i] == c) {
      return 0x80 + i;
    }
  }
  return kStandIn;
}

// The letter of the US layout on the key at this place of a PC keyboard
// (its evdev code), or 0 for a key that is no letter there.
WPARAM LetterAtPlace(unsigned place) {
  static constexpr struct {
    unsigned first;
    const char* letters;
  } kRows[] = {{16, "QWERTYUIOP"}, {30, "ASDFGHJKL"}, {44, "ZXCVBNM"}};
  for (const auto& row : kRows) {
    for (unsigned i = 0; row.letters[i] != '\0'; i++) {
      if (row.first + i == place) {
        return static_cast<WPARAM>(row.letters[i]);
      }
    }
  }
  return 0;
}

KeyMeaning Plain(uint32_t sym) {
  if (sym >= XK_a && sym <= XK_z)
    return {static_cast<WPARAM>('A' + (sym - XK_a)), static_cast<WPARAM>(sym)};
  if (sym >= XK_A && sym <= XK_Z)
    return {static_cast<WPARAM>(sym), static_cast<WPARAM>(sym)};
  if (sym >= XK_0 && sym <= XK_9)
    return {static_cast<WPARAM>(sym), static_cast<WPARAM>(sym)};
  if (sym >= XK_space && sym <= XK_asciitilde)
    return {KeyOfPunctuation(sym), static_cast<WPARAM>(sym)};
  // Latin-1's letters and signs are the same characters in the ANSI code page.
  if (sym >= XK_nobreakspace && sym <= XK_ydiaeresis)
    return {VK_OEM_8, static_cast<WPARAM>(sym)};
  if (sym >= XK_KP_0 && sym <= XK_KP_9)
    return {static_cast<WPARAM>(VK_NUMPAD0 + (sym - XK_KP_0)),
            static_cast<WPARAM>('0' + (sym - XK_KP_0))};
  if (sym >= XK_F1 && sym <= XK_F12)
    return {static_cast<WPARAM>(VK_F1 + (sym - XK_F1)), 0};
  for (const Entry& e : kSpecialKeys) {
    if (e.keysym == sym)
      return {e.key, e.character};
  }
  // AltGr is the right Alt as Windows makes it, with Ctrl held: its
  // messages are no system key's.
  if (sym == XK_ISO_Level3_Shift)
    return {VK_MENU, 0, true};
  // A character of another layout (Cyrillic, Greek, the Euro sign...): the
  // key of the other letters, and the character in the code page.
  if (const WPARAM c = CharacterOfAnyLayout(sym))
    return {VK_OEM_8, c};
  return {};
}

// What Ctrl makes of a key's character.
WPARAM WithControl(uint32_t sym) {
  if ((sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z))
    return static_cast<WPARAM>(sym & 0x1F);
  switch (sym) {
    case XK_bracketleft:
    case XK_backslash:
    case XK_bracketright:
    case XK_asciicircum:
    case XK_underscore:
      return static_cast<WPARAM>(sym & 0x1F);
    case XK_BackSpace:
      return 0x7F;
    case XK_Return:
    case XK_KP_Enter:
      return 0x0A;
    case XK_Escape:
      return 0x1B;
    case XK_space:
      return ' ';
    case XK_Break:
      return 0x03;
    default:
      return 0;
  }
}

}  // namespace

KeyMeaning MeaningOfKeysym(uint32_t keysym, bool control, unsigned place) {
  KeyMeaning m = Plain(keysym);
  // A character beyond Latin-1 (another script's letter, the Euro sign) on
  // a key of the Latin letters has that letter's virtual key, and with Ctrl
  // its control character, as on Windows (Ctrl+ф on a Russian layout is
  // Ctrl+A).
  const WPARAM letter =
      m.key == VK_OEM_8 && KeysymCharacter(keysym) > 0xFF ? LetterAtPlace(place) : 0;
  if (letter != 0) {
    m.key = letter;
  }
  if (control && m.key != 0)
    m.character = letter != 0 ? letter & 0x1F : WithControl(keysym);
  return m;
}

}  // namespace bf
