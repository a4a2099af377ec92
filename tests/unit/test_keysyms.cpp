// The tables of the keysym backends, pure functions: which keysyms are keys
// of a PC keyboard, their virtual keys, and the characters they give; and
// the mouse's buttons.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include "platform/core/user.h"
#include "platform/keys/keysyms.h"
#include "platform/keys/mouse_buttons.h"

namespace {

using bf::KeyMeaning;
using bf::MeaningOfKeysym;

TEST(X11Keys, KeysymsMeanTheirPcKeysAndCharacters) {
  const struct {
    uint32_t keysym;
    bool control;
    KeyMeaning meaning;
  } kCases[] = {
      // Characters.
      {XK_a, false, {'A', 'a'}},
      {XK_Z, false, {'Z', 'Z'}},
      {XK_7, false, {'7', '7'}},
      {XK_space, false, {VK_SPACE, ' '}},
      {XK_exclam, false, {'1', '!'}},
      {XK_parenright, false, {'0', ')'}},
      {XK_semicolon, false, {bf::VK_OEM_1, ';'}},
      {XK_asciitilde, false, {bf::VK_OEM_3, '~'}},
      {XK_bar, false, {bf::VK_OEM_5, '|'}},
      {XK_udiaeresis, false, {bf::VK_OEM_8, 0xFC}},
      {XK_sterling, false, {bf::VK_OEM_8, 0xA3}},
      {XK_BackSpace, false, {VK_BACK, 0x08}},
      {XK_Tab, false, {VK_TAB, 0x09}},
      {XK_ISO_Left_Tab, false, {VK_TAB, 0x09}},
      {XK_Return, false, {VK_RETURN, 0x0D}},
      {XK_KP_Enter, false, {VK_RETURN, 0x0D}},
      {XK_Escape, false, {VK_ESCAPE, 0x1B}},
      {XK_KP_5, false, {bf::VK_NUMPAD0 + 5, '5'}},
      {XK_KP_Decimal, false, {bf::VK_DECIMAL, '.'}},
      {XK_KP_Divide, false, {bf::VK_DIVIDE, '/'}},
      // Keys that are no character.
      {XK_Delete, false, {bf::VK_DELETE, 0}},
      {XK_KP_Delete, false, {bf::VK_DELETE, 0}},
      {XK_Insert, false, {bf::VK_INSERT, 0}},
      {XK_Left, false, {bf::VK_LEFT, 0}},
      {XK_KP_Begin, false, {bf::VK_CLEAR, 0}},
      {XK_Next, false, {bf::VK_NEXT, 0}},
      {XK_F1, false, {VK_F1, 0}},
      {XK_F10, false, {VK_F10, 0}},
      {XK_F12, false, {bf::VK_F12, 0}},
      {XK_Alt_L, false, {VK_MENU, 0}},
      {XK_Meta_R, false, {VK_MENU, 0}},
      {XK_ISO_Level3_Shift, false, {VK_MENU, 0, true}},
      {XK_Shift_R, false, {VK_SHIFT, 0}},
      {XK_Control_L, false, {VK_CONTROL, 0}},
      {XK_Caps_Lock, false, {bf::VK_CAPITAL, 0}},
      {XK_Pause, false, {bf::VK_PAUSE, 0}},
      {XK_Print, false, {bf::VK_SNAPSHOT, 0}},
      // No key of a PC keyboard: no virtual key at all, whatever the low
      // byte of the keysym (0x12 is Alt's, 0x79 F10's).
      {XF86XK_AudioMute, false, {0, 0}},
      {XF86XK_ScrollDown, false, {0, 0}},
      {XF86XK_AudioRaiseVolume, false, {0, 0}},
      {XK_F13, false, {0, 0}},
      {XK_Super_L, false, {0, 0}},
      {XK_Menu, false, {0, 0}},
      {0, false, {0, 0}},
      // Any layout's characters, in Windows-1252, '?' where it has none.
      {XK_Cyrillic_ef, false, {bf::VK_OEM_8, '?'}},
      {0x1000441, false, {bf::VK_OEM_8, '?'}},  // a Unicode keysym (Cyrillic)
      {XK_Greek_alpha, false, {bf::VK_OEM_8, '?'}},
      {XK_hebrew_aleph, false, {bf::VK_OEM_8, '?'}},
      {XK_Arabic_alef, false, {bf::VK_OEM_8, '?'}},
      {XK_EuroSign, false, {bf::VK_OEM_8, 0x80}},
      {XK_OE, false, {bf::VK_OEM_8, 0x8C}},
      {0x1002014, false, {bf::VK_OEM_8, 0x97}},  // the em dash
      {XK_Ydiaeresis, false, {bf::VK_OEM_8, 0x9F}},
      {0x10000E9, false, {bf::VK_OEM_8, 0xE9}},  // é as a Unicode keysym
      {0x1002122, false, {bf::VK_OEM_8, 0x99}},  // the trade mark sign
      {XK_KP_Equal, false, {bf::VK_OEM_8, '='}},
      {XK_Cyrillic_ef, true, {bf::VK_OEM_8, 0}},
      // Keysyms of control characters are no character of their own.
      {XK_Linefeed, false, {0, 0}},
      {0x1000085, false, {0, 0}},  // a C1 control as a Unicode keysym
      // With Ctrl: the control characters of the letters and of [ \ ] ^ _.
      {XK_a, true, {'A', 0x01}},
      {XK_Z, true, {'Z', 0x1A}},
      {XK_bracketleft, true, {bf::VK_OEM_4, 0x1B}},
      {XK_backslash, true, {bf::VK_OEM_5, 0x1C}},
      {XK_bracketright, true, {bf::VK_OEM_6, 0x1D}},
      {XK_asciicircum, true, {'6', 0x1E}},
      {XK_underscore, true, {bf::VK_OEM_MINUS, 0x1F}},
      {XK_BackSpace, true, {VK_BACK, 0x7F}},
      {XK_Return, true, {VK_RETURN, 0x0A}},
      {XK_Escape, true, {VK_ESCAPE, 0x1B}},
      {XK_space, true, {VK_SPACE, ' '}},
      {XK_Break, true, {bf::VK_CANCEL, 0x03}},
      {XK_1, true, {'1', 0}},
      {XK_Tab, true, {VK_TAB, 0}},
      {XK_KP_5, true, {bf::VK_NUMPAD0 + 5, 0}},
      {XK_Delete, true, {bf::VK_DELETE, 0}},
      {XF86XK_AudioMute, true, {0, 0}},
  };
  for (const auto& c : kCases) {
    const KeyMeaning m = MeaningOfKeysym(c.keysym, c.control);
    EXPECT_EQ(m.key, c.meaning.key) << std::hex << "keysym 0x" << c.keysym << " ctrl " << c.control;
    EXPECT_EQ(m.character, c.meaning.character)
        << std::hex << "keysym 0x" << c.keysym << " ctrl " << c.control;
  }
}

TEST(X11Keys, CharactersBeyondLatin1OnALetterKeyTakeThatLettersKey) {
  // The place is the key's evdev code: 30 is the A key, 16 the Q key, 50
  // the M key, 26 the key of [ and 2 the key of 1.
  const struct {
    uint32_t keysym;
    unsigned place;
    bool control;
    KeyMeaning meaning;
  } kCases[] = {
      // Windows gives a Russian layout's letters the virtual keys of the
      // Latin letters on their keys, and Ctrl+ф is Ctrl+A.
      {XK_Cyrillic_ef, 30, false, {'A', '?'}},
      {XK_Cyrillic_ef, 30, true, {'A', 0x01}},
      {0x1000444, 30, true, {'A', 0x01}},  // ф as a Unicode keysym (the page's)
      {XK_Cyrillic_shorti, 16, true, {'Q', 0x11}},
      {XK_Cyrillic_SOFTSIGN, 50, true, {'M', 0x0D}},
      {XK_Greek_alpha, 30, true, {'A', 0x01}},
      {XK_EuroSign, 18, false, {'E', 0x80}},  // AltGr+E on a German layout
      // Off the letter keys, or with the place not known, as before.
      {XK_Cyrillic_ha, 26, false, {bf::VK_OEM_8, '?'}},
      {XK_Cyrillic_ha, 26, true, {bf::VK_OEM_8, 0}},
      {XK_Cyrillic_ef, 0, true, {bf::VK_OEM_8, 0}},
      // Latin letters keep the keys of their own letters wherever they are
      // (a French layout's A is on the Q key), and Latin-1's stay as they
      // were.
      {XK_a, 16, true, {'A', 0x01}},
      {XK_udiaeresis, 30, false, {bf::VK_OEM_8, 0xFC}},
      {XK_udiaeresis, 30, true, {bf::VK_OEM_8, 0}},
      {XK_F1, 30, true, {VK_F1, 0}},
  };
  for (const auto& c : kCases) {
    const KeyMeaning m = MeaningOfKeysym(c.keysym, c.control, c.place);
    EXPECT_EQ(m, c.meaning) << std::hex << "keysym 0x" << c.keysym << std::dec << " at " << c.place
                            << " ctrl " << c.control << ": key 0x" << std::hex << m.key
                            << " character 0x" << m.character;
  }
}

TEST(X11Keys, NoDeadKeyIsAKeyOrACharacter) {
  for (uint32_t sym = XK_dead_grave; sym <= 0xFE9F; sym++) {
    EXPECT_EQ(MeaningOfKeysym(sym, false), KeyMeaning{}) << std::hex << "keysym 0x" << sym;
    EXPECT_EQ(MeaningOfKeysym(sym, true), KeyMeaning{}) << std::hex << "keysym 0x" << sym;
  }
}

TEST(X11Keys, AltF10AndKeysWithAltAreSystemKeysButAltGrIsNot) {
  // AltGr (the third level of a national layout) is no system key: its
  // release must not end the saver as Alt's does.
  const struct {
    uint32_t keysym;
    bool alt;
    UINT down, up;
  } kCases[] = {
      {XK_Alt_L, false, WM_SYSKEYDOWN, WM_SYSKEYUP},
      {XK_F10, false, WM_SYSKEYDOWN, WM_SYSKEYUP},
      {XK_a, true, WM_SYSKEYDOWN, WM_SYSKEYUP},
      {XK_a, false, WM_KEYDOWN, WM_KEYUP},
      {XK_ISO_Level3_Shift, false, WM_KEYDOWN, WM_KEYUP},
      {XK_ISO_Level3_Shift, true, WM_KEYDOWN, WM_KEYUP},
  };
  for (const auto& c : kCases) {
    const KeyMeaning m = MeaningOfKeysym(c.keysym, false);
    const MSG down = bf::KeyMessage(1, m, true, c.alt, 0x5C);
    const MSG up = bf::KeyMessage(1, m, false, c.alt, 0x5C);
    EXPECT_EQ(down.message, c.down) << std::hex << "keysym 0x" << c.keysym << " alt " << c.alt;
    EXPECT_EQ(up.message, c.up) << std::hex << "keysym 0x" << c.keysym << " alt " << c.alt;
    EXPECT_EQ(static_cast<uint32_t>(up.lParam) >> 30, 3u);
  }
}

TEST(X11Keys, TheKeysOfTheVirtualDisplayMeanTheSame) {
  // Every key the virtual display's scripts can press: the X keysym of that
  // key gives the same virtual key and the character the virtual display
  // gives, unshifted and shifted.
  const struct {
    uint32_t plain, shifted;
    WPARAM key;
  } kKeys[] = {
      {XK_a, XK_A, 'A'},
      {XK_q, XK_Q, 'Q'},
      {XK_z, XK_Z, 'Z'},
      {XK_0, 0, '0'},
      {XK_5, 0, '5'},
      {XK_9, 0, '9'},
      {XK_space, XK_space, VK_SPACE},
      {XK_Return, XK_Return, VK_RETURN},
      {XK_Escape, XK_Escape, VK_ESCAPE},
      {XK_Tab, XK_ISO_Left_Tab, VK_TAB},
      {XK_BackSpace, XK_BackSpace, VK_BACK},
      {XK_Shift_L, XK_Shift_L, VK_SHIFT},
      {XK_Control_L, XK_Control_L, VK_CONTROL},
      {XK_Alt_L, XK_Meta_L, VK_MENU},
  };
  for (const auto& k : kKeys) {
    EXPECT_EQ(MeaningOfKeysym(k.plain, false),
              (KeyMeaning{k.key, bf::CharacterOfKey(k.key, false)}))
        << std::hex << "keysym 0x" << k.plain;
    if (k.shifted != 0) {
      EXPECT_EQ(MeaningOfKeysym(k.shifted, false),
                (KeyMeaning{k.key, bf::CharacterOfKey(k.key, true)}))
          << std::hex << "keysym 0x" << k.shifted;
    }
  }
  for (int n = 1; n <= 12; n++) {
    const WPARAM key = static_cast<WPARAM>(VK_F1 + n - 1);
    EXPECT_EQ(MeaningOfKeysym(static_cast<uint32_t>(XK_F1 + n - 1), false),
              (KeyMeaning{key, bf::CharacterOfKey(key, false)}))
        << "F" << n;
  }
}

// The mouse's buttons by each source's numbers: X's, the kernel's codes as
// Wayland gives them, the browser's, and the MK_ flags of a recording.
TEST(MouseButtons, EverySourceNamesTheSameThreeButtons) {
  const struct {
    unsigned x;
    uint32_t evdev;
    int32_t browser;
    WPARAM flag;
    UINT down, up;
  } kCases[] = {
      {1, BTN_LEFT, 0, MK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP},
      {2, BTN_MIDDLE, 1, MK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP},
      {3, BTN_RIGHT, 2, MK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP},
  };
  for (const auto& c : kCases) {
    const bf::MouseButton* b = bf::ButtonWhere(&bf::MouseButton::x, c.x);
    ASSERT_NE(b, nullptr) << c.x;
    EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::evdev, c.evdev), b) << c.x;
    EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::browser, c.browser), b) << c.x;
    EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::flag, c.flag), b) << c.x;
    EXPECT_EQ(b->flag, c.flag);
    EXPECT_EQ(b->Message(true), c.down);
    EXPECT_EQ(b->Message(false), c.up);
  }
  // The wheel (X's 4 and 5), the side buttons and a chord: no message.
  EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::x, 4u), nullptr);
  EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::x, 0u), nullptr);
  EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::evdev, uint32_t{BTN_SIDE}), nullptr);
  EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::browser, 3), nullptr);
  EXPECT_EQ(bf::ButtonWhere(&bf::MouseButton::flag, WPARAM{MK_LBUTTON | MK_RBUTTON}), nullptr);
}

}  // namespace
