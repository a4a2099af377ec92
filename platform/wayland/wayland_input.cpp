// The seat's keyboard (through xkbcommon) and pointer, as the saver's
// messages: the same keys, flags and positions as on X11.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/keys/keysyms.h"
#include "platform/keys/mouse_buttons.h"
#include "wayland_internal.h"

namespace bf::wayland {
namespace {

// How long Mutter takes to grow a new window onto the screen (a quarter
// of a second), and more.
constexpr uint32_t kWindowGrowsMs = 500;

Input* Of(void* data) {
  return static_cast<Input*>(data);
}

const wl_keyboard_listener kKeyboard = {
    [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
      Of(data)->OnKeymap(format, fd, size);
    },
    [](void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { Of(data)->OnKeyboardEnter(); },
    [](void* data, wl_keyboard*, uint32_t, wl_surface*) { Of(data)->OnKeyboardLeave(); },
    [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
      Of(data)->OnKey(key, state);
    },
    [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
       uint32_t group) { Of(data)->OnModifiers(depressed, latched, locked, group); },
    [](void*, wl_keyboard*, int32_t, int32_t) {},
};

const wl_pointer_listener kPointer = {
    [](void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
      Of(data)->OnPointerEnter(serial, surface, x, y);
    },
    [](void* data, wl_pointer*, uint32_t, wl_surface*) { Of(data)->OnPointerLeave(); },
    [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) { Of(data)->OnMotion(x, y); },
    [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
      Of(data)->OnButton(button, state);
    },
    [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const zwp_relative_pointer_v1_listener kRelative = {
    [](void* data, zwp_relative_pointer_v1*, uint32_t, uint32_t, wl_fixed_t dx, wl_fixed_t dy,
       wl_fixed_t, wl_fixed_t) { Of(data)->OnRelativeMotion(dx, dy); },
};

}  // namespace

Input::Input(Connection& w, MessageQueue& queue, SaverPointer& pointer)
    : w_(w), queue_(queue), saver_(pointer) {
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  w_.input = this;
  OnCapabilities(w_.seatCapabilities);
}

Input::~Input() {
  w_.input = nullptr;
  StopLooking();
  Unlock();
  if (relative_ != nullptr) {
    zwp_relative_pointer_v1_destroy(relative_);
  }
  if (keyboard_ != nullptr) {
    wl_keyboard_destroy(keyboard_);
  }
  if (pointer_ != nullptr) {
    wl_pointer_destroy(pointer_);
  }
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

// A device that goes away leaves its object inert: it is let go, and a new
// one asked for when the seat has such a device again.
void Input::OnCapabilities(uint32_t caps) {
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0 && keyboard_ != nullptr) {
    wl_keyboard_destroy(keyboard_);
    keyboard_ = nullptr;
    // Where the focus is, a keyboard that comes again is told at once.
    StopLooking();
    focused_ = false;
    elsewhere_ = false;
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) == 0 && pointer_ != nullptr) {
    Unlock();
    if (relative_ != nullptr) {
      zwp_relative_pointer_v1_destroy(relative_);
      relative_ = nullptr;
    }
    wl_pointer_destroy(pointer_);
    pointer_ = nullptr;
    inside_ = false;
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && keyboard_ == nullptr) {
    keyboard_ = wl_seat_get_keyboard(w_.seat);
    wl_keyboard_add_listener(keyboard_, &kKeyboard, this);
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) != 0 && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(w_.seat);
    wl_pointer_add_listener(pointer_, &kPointer, this);
    if (w_.relativePointers != nullptr) {
      relative_ =
          zwp_relative_pointer_manager_v1_get_relative_pointer(w_.relativePointers, pointer_);
      zwp_relative_pointer_v1_add_listener(relative_, &kRelative, this);
    }
  }
}

// The keyboard's focus. The compositor gives it to one surface of one
// client; where another client holds it while the saver shows (a second
// saver, which the compositor gave it to, a locker, a launcher), the user's
// key goes there, and the saver never sees it. The keyboard that comes to
// the saver from such a surface is that key's doing (another saver that
// ended on it, a lock the user opened): the saver ends too, as on X11,
// where both savers see the key. A focus that only moves from one of the
// saver's surfaces to another (a leave and an enter sent together) is
// told apart by a round trip after the leave.
void Input::OnKeyboardEnter() {
  StopLooking();
  focused_ = true;
  if (elsewhere_ && hwnd_ != 0) {
    cameBack_ = true;
  }
  elsewhere_ = false;
}

void Input::OnKeyboardLeave() {
  focused_ = false;
  if (keyboard_ == nullptr || look_ != nullptr) {
    return;
  }
  static const wl_callback_listener kLooked = {[](void* data, wl_callback*, uint32_t) {
    Input* input = Of(data);
    input->StopLooking();
    input->elsewhere_ = !input->focused_ && input->keyboard_ != nullptr;
  }};
  look_ = wl_display_sync(w_.display);
  wl_callback_add_listener(look_, &kLooked, this);
}

// A surface's first frame is shown once the compositor has mapped it, and
// given the keyboard to it there if it gives it at all.
void Input::OnFrameShown(uint32_t ms, bool first) {
  if (first && !focused_ && keyboard_ != nullptr) {
    elsewhere_ = true;
  }
  if (!w_.Windowed()) {
    return;
  }
  // The compositor's clock, in ms, wrapping: each window's first frame puts
  // the time the windows have grown onto the screen later.
  const uint32_t grown = ms + kWindowGrowsMs;
  if (first && (!growing_ || static_cast<int32_t>(grown - grownMs_) > 0)) {
    grownMs_ = grown;
    growing_ = true;
    grown_ = false;
  } else if (growing_ && static_cast<int32_t>(ms - grownMs_) >= 0) {
    grown_ = true;
    if (inside_) {
      Lock();
    }
  }
}

bool Input::KeyboardCameBack() {
  const bool came = cameBack_;
  cameBack_ = false;
  return came;
}

void Input::StopLooking() {
  if (look_ != nullptr) {
    wl_callback_destroy(look_);
    look_ = nullptr;
  }
}

void Input::OnKeymap(uint32_t format, int fd, uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && context_ != nullptr && size > 0) {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      xkb_keymap* keymap =
          xkb_keymap_new_from_buffer(context_, static_cast<const char*>(text), size - 1,
                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(text, size);
      if (keymap != nullptr) {
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        keymap_ = keymap;
        state_ = xkb_state_new(keymap_);
      }
    }
  }
  close(fd);
}

void Input::OnModifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  if (state_ != nullptr) {
    xkb_state_update_mask(state_, depressed, latched, locked, 0, 0, group);
  }
}

void Input::OnKey(uint32_t key, uint32_t state) {
  if (state_ == nullptr || hwnd_ == 0) {
    return;
  }
  const xkb_keycode_t code = key + 8;  // evdev codes are X keycodes less 8
  const bool control =
      xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
  const bool alt =
      xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
  const KeyMeaning meaning = MeaningOfKeysym(xkb_state_key_get_one_sym(state_, code), control, key);
  if (meaning.key == 0) {
    return;  // no key of a PC keyboard: no message
  }
  const bool press = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  const unsigned keycode = code & 0xFF;
  if (press) {
    characterOfKeycode_[keycode] = static_cast<uint8_t>(meaning.character);
  }
  queue_.Post(KeyMessage(hwnd_, meaning, press, alt, keycode));
}

WPARAM Input::CharacterOf(LPARAM lParam) const {
  return characterOfKeycode_[(static_cast<uint32_t>(lParam) >> 16) & 0xFF];
}

WPARAM Input::Flags() const {
  WPARAM flags = buttons_;
  if (state_ != nullptr) {
    if (xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0) {
      flags |= MK_SHIFT;
    }
    if (xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0) {
      flags |= MK_CONTROL;
    }
  }
  return flags;
}

LPARAM Input::Where() const {
  const POINT p = saver_.Position();
  return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

void Input::OnPointerEnter(uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  enterSerial_ = serial;
  entered_ = surface;
  POINT at{};
  inside_ = w_.ToScreen(surface, x, y, &at);
  last_ = at;
  if (inside_) {
    wl_pointer_set_cursor(pointer_, serial, nullptr, 0, 0);  // the fish is drawn instead
    if (!w_.Windowed() || grown_) {
      Lock();
    }
  }
}

void Input::OnPointerLeave() {
  inside_ = false;
}

// Without relative motion, the hand's motion is the pointer's on the
// surface (which stops at the output's edge).
void Input::OnMotion(wl_fixed_t x, wl_fixed_t y) {
  POINT to{};
  if (!inside_ || !w_.ToScreen(entered_, x, y, &to)) {
    return;
  }
  const int32_t dx = to.x - last_.x, dy = to.y - last_.y;
  last_ = to;
  if (relative_ == nullptr) {
    Moved(dx, dy);
  }
}

// Relative motion is in the layout's logical units.
void Input::OnRelativeMotion(wl_fixed_t dx, wl_fixed_t dy) {
  if (inside_) {
    Moved(wl_fixed_to_double(dx) * w_.layout.factor, wl_fixed_to_double(dy) * w_.layout.factor);
  }
}

void Input::Moved(double dx, double dy) {
  restX_ += dx;
  restY_ += dy;
  const double x = std::trunc(restX_), y = std::trunc(restY_);
  restX_ -= x;
  restY_ -= y;
  if ((x != 0 || y != 0) && hwnd_ != 0) {
    Lock();  // the hand moves: a pointer Mutter moves now is no news
    saver_.MoveBy(static_cast<int32_t>(x), static_cast<int32_t>(y));
    queue_.PostMouseMove(hwnd_, Flags(), Where());
  }
}

void Input::Lock() {
  if (w_.pointerConstraints == nullptr || locked_ != nullptr || pointer_ == nullptr ||
      entered_ == nullptr) {
    return;
  }
  locked_ =
      zwp_pointer_constraints_v1_lock_pointer(w_.pointerConstraints, entered_, pointer_, nullptr,
                                              ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
  lockedOn_ = entered_;
}

// The compositor puts the real pointer at the hint as the lock goes.
void Input::Unlock(bool placePointer) {
  if (locked_ == nullptr) {
    return;
  }
  for (const OutputSurface* surface : w_.surfaces) {
    if (!placePointer || surface->Surface() != lockedOn_ || lockedOn_ == nullptr) {
      continue;
    }
    // The saver's point in the surface's own logical units.
    const POINT p = saver_.Position();
    const double factor = w_.layout.factor > 0 ? w_.layout.factor : 1.0;
    const double x = p.x / factor + w_.layout.originX - surface->On()->x;
    const double y = p.y / factor + w_.layout.originY - surface->On()->y;
    zwp_locked_pointer_v1_set_cursor_position_hint(locked_, wl_fixed_from_double(x),
                                                   wl_fixed_from_double(y));
    wl_surface_commit(lockedOn_);
  }
  zwp_locked_pointer_v1_destroy(locked_);
  locked_ = nullptr;
  lockedOn_ = nullptr;
}

void Input::OnButton(uint32_t button, uint32_t state) {
  static_assert(BTN_LEFT == 0x110 && BTN_RIGHT == 0x111 && BTN_MIDDLE == 0x112);
  const MouseButton* b = ButtonWhere(&MouseButton::evdev, button);
  if (b == nullptr) {
    return;
  }
  const bool press = state == WL_POINTER_BUTTON_STATE_PRESSED;
  buttons_ =
      press ? static_cast<WPARAM>(buttons_ | b->flag) : static_cast<WPARAM>(buttons_ & ~b->flag);
  if (hwnd_ != 0 && inside_) {
    queue_.Post(MSG{hwnd_, b->Message(press), Flags(), Where()});
  }
}

void Input::Attach(HWND hwnd) {
  hwnd_ = hwnd;
}

void Input::Detach(bool placePointer) {
  Unlock(placePointer);
  hwnd_ = 0;
}

}  // namespace bf::wayland
