#include "x11_input.h"

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdio>

#include "platform/keys/keysyms.h"
#include "platform/keys/mouse_buttons.h"

namespace bf::x11 {
namespace {

constexpr uint64_t kRetryNs = 100000000ull;  // a missing grab is tried every 100 ms
constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

WPARAM MouseFlags(unsigned state) {
  WPARAM flags = 0;
  if (state & Button1Mask)
    flags |= MK_LBUTTON;
  if (state & Button3Mask)
    flags |= MK_RBUTTON;
  if (state & Button2Mask)
    flags |= MK_MBUTTON;
  if (state & ShiftMask)
    flags |= MK_SHIFT;
  if (state & ControlMask)
    flags |= MK_CONTROL;
  return flags;
}

LPARAM Where(POINT p) {
  return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

}  // namespace

void Input::Attach(::Window window, HWND hwnd) {
  window_ = window;
  hwnd_ = hwnd;
  shown_ = false;
  grabs_[kKeyboard].held = grabs_[kPointer].held = false;
  motionWaiting_ = false;
  if (x_.xiOpcode < 0) {
    real_ = RealPointer();
    return;
  }
  LoadModifiers();
  // The keys and buttons held now, and the locks' state, to start from.
  char keys[32] = {};
  XQueryKeymap(x_.display, keys);
  pressed_.reset();
  for (int k = 0; k < 256; k++) {
    pressed_[k] = (keys[k / 8] >> (k % 8)) & 1;
  }
  unsigned mask = 0;
  real_ = RealPointer(&mask);
  stepX_ = stepY_ = 0;
  absoluteMoved_ = false;
  locked_ = mask & lockBits_;
  buttons_ = mask & kButtons;
  SelectRaw(true);
}

void Input::Shown() {
  shown_ = true;
  TryGrabs();
}

void Input::Detach() {
  if (window_ == 0) {
    return;
  }
  if (grabs_[kKeyboard].held)
    XUngrabKeyboard(x_.display, CurrentTime);
  if (grabs_[kPointer].held)
    XUngrabPointer(x_.display, CurrentTime);
  grabs_[kKeyboard].held = grabs_[kPointer].held = false;
  if (rawSelected_)
    SelectRaw(false);
  window_ = 0;
  hwnd_ = 0;
  shown_ = false;
  motionWaiting_ = false;
}

uint64_t Input::RetryDueNs() const {
  if (!shown_ || (grabs_[kKeyboard].held && grabs_[kPointer].held)) {
    return 0;
  }
  return nextTryNs_;
}

void Input::Idle() {
  FlushMotion();
  const uint64_t due = RetryDueNs();
  if (due != 0 && MonotonicNs() >= due) {
    TryGrabs();
  }
}

void Input::TryGrabs() {
  Display* d = x_.display;
  for (Device device : {kKeyboard, kPointer}) {
    Grab& g = grabs_[device];
    if (g.held) {
      continue;
    }
    const unsigned long serial = NextRequest(d);
    const int result =
        device == kKeyboard
            ? XGrabKeyboard(d, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime)
            : XGrabPointer(d, window_, False,
                           ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                           GrabModeAsync, None, None, CurrentTime);
    if (result == GrabSuccess) {
      g.held = true;
      g.since = serial;
    } else if (!g.told) {
      g.told = true;
      const char* what = device == kKeyboard ? "keyboard" : "pointer";
      if (x_.xiOpcode >= 0) {
        std::fprintf(stderr,
                     "bubblefish: another client holds the %s; its input is read from XInput 2 "
                     "raw events until the grab can be had\n",
                     what);
      } else {
        std::fprintf(stderr,
                     "bubblefish: another client holds the %s, and without XInput 2 its input "
                     "may not reach the saver until the grab can be had\n",
                     what);
      }
    }
  }
  nextTryNs_ = MonotonicNs() + kRetryNs;
}

void Input::SelectRaw(bool on) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(x_.display, x_.root, &mask, 1);
  XFlush(x_.display);
  rawSelected_ = on;
}

void Input::LoadModifiers() {
  for (unsigned& m : modifierOf_) {
    m = 0;
  }
  lockBits_ = LockMask;
  XModifierKeymap* map = XGetModifierMapping(x_.display);
  if (map == nullptr) {
    return;
  }
  const KeyCode numLock = XKeysymToKeycode(x_.display, XK_Num_Lock);
  for (int modifier = 0; modifier < 8; modifier++) {
    for (int i = 0; i < map->max_keypermod; i++) {
      const KeyCode k = map->modifiermap[modifier * map->max_keypermod + i];
      if (k != 0) {
        modifierOf_[k] |= 1u << modifier;
        if (k == numLock)
          lockBits_ |= 1u << modifier;
      }
    }
  }
  XFreeModifiermap(map);
}

unsigned Input::RawState() const {
  unsigned state = locked_ | buttons_;
  for (int k = 0; k < 256; k++) {
    if (pressed_[k])
      state |= modifierOf_[k] & ~lockBits_;
  }
  return state;
}

bool Input::Core(Device device, unsigned long serial) const {
  if (x_.xiOpcode < 0) {
    return true;  // no raw events: the core ones are all there is
  }
  const Grab& g = grabs_[device];
  return g.held && serial >= g.since;
}

bool Input::Handle(XEvent& e) {
  if (window_ == 0) {
    return false;
  }
  switch (e.type) {
    case KeyPress:
    case KeyRelease:
      if (e.xkey.window != window_)
        return false;
      if (Core(kKeyboard, e.xkey.serial)) {
        FlushMotion();
        Key(e.xkey);
      }
      return true;
    case ButtonPress:
    case ButtonRelease:
      if (e.xbutton.window != window_)
        return false;
      if (Core(kPointer, e.xbutton.serial)) {
        FlushMotion();
        Button(e.type == ButtonPress, e.xbutton.button, e.xbutton.state);
      }
      return true;
    case MotionNotify:
      if (e.xmotion.window != window_)
        return false;
      // With XInput 2 the motion comes raw; without, the real pointer's
      // steps move the saver's.
      if (x_.xiOpcode < 0) {
        const POINT to{static_cast<int16_t>(e.xmotion.x_root),
                       static_cast<int16_t>(e.xmotion.y_root)};
        pointer_.MoveBy(to.x - real_.x, to.y - real_.y);
        real_ = to;
        queue_.PostMouseMove(hwnd_, MouseFlags(e.xmotion.state), Where(pointer_.Position()));
      }
      return true;
    case MappingNotify:
      XRefreshKeyboardMapping(&e.xmapping);
      if (x_.xiOpcode >= 0)
        LoadModifiers();
      return true;
    case GenericEvent:
      if (e.xcookie.extension != x_.xiOpcode)
        return false;
      if (XGetEventData(x_.display, &e.xcookie)) {
        HandleRaw(e.xcookie);
        XFreeEventData(x_.display, &e.xcookie);
      }
      return true;
    default:
      return false;
  }
}

void Input::HandleRaw(const XGenericEventCookie& cookie) {
  const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
  switch (cookie.evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease: {
      const bool press = cookie.evtype == XI_RawKeyPress;
      const int keycode = raw->detail & 0xFF;
      FlushMotion();  // the motion before it, with the state before it
      if (!Core(kKeyboard, cookie.serial)) {
        // The event the grab would have brought, its state from before it.
        XKeyEvent k{};
        k.type = press ? KeyPress : KeyRelease;
        k.serial = cookie.serial;
        k.display = x_.display;
        k.window = window_;
        k.root = x_.root;
        k.time = raw->time;
        k.state = RawState();
        k.keycode = static_cast<unsigned>(keycode);
        k.same_screen = True;
        Key(k);
      }
      if (press && !pressed_[keycode]) {
        locked_ ^= modifierOf_[keycode] & lockBits_;
      }
      pressed_[keycode] = press;
      break;
    }
    case XI_RawButtonPress:
    case XI_RawButtonRelease: {
      const bool press = cookie.evtype == XI_RawButtonPress;
      const unsigned button = static_cast<unsigned>(raw->detail);
      if (button < 1 || button > 5) {
        break;
      }
      FlushMotion();
      if (!Core(kPointer, cookie.serial)) {
        Button(press, button, RawState());
      }
      const unsigned bit = Button1Mask << (button - 1);
      buttons_ = press ? (buttons_ | bit) : (buttons_ & ~bit);
      break;
    }
    case XI_RawMotion:
      RawMotion(*raw);
      break;
    default:
      break;
  }
}

bool Input::Absolute(int device) {
  auto it = absolute_.find(device);
  if (it != absolute_.end()) {
    return it->second;
  }
  bool absolute = false;
  int count = 0;
  if (XIDeviceInfo* info = XIQueryDevice(x_.display, device, &count)) {
    for (int c = 0; c < info->num_classes; c++) {
      const auto* v = reinterpret_cast<const XIValuatorClassInfo*>(info->classes[c]);
      if (v->type == XIValuatorClass && v->number <= 1 && v->mode == XIModeAbsolute) {
        absolute = true;
      }
    }
    XIFreeDeviceInfo(info);
  }
  absolute_.emplace(device, absolute);
  return absolute;
}

// A move of the pointer (not of a scroll axis alone); moves in a row become
// one, applied before the next input or when the queue is empty.
void Input::RawMotion(const XIRawEvent& raw) {
  double step[2] = {0, 0};
  bool moved = false;
  const double* value = raw.valuators.values;
  for (int axis = 0; axis < raw.valuators.mask_len * 8; axis++) {
    if (!XIMaskIsSet(raw.valuators.mask, axis)) {
      continue;
    }
    if (axis <= 1) {
      step[axis] = *value;
      moved = true;
    }
    value++;
  }
  if (!moved) {
    return;
  }
  motionWaiting_ = true;
  if (Absolute(raw.sourceid)) {
    absoluteMoved_ = true;  // where it went is read from the real pointer
  } else {
    stepX_ += step[0];
    stepY_ += step[1];
  }
}

void Input::FlushMotion() {
  if (!motionWaiting_) {
    return;
  }
  motionWaiting_ = false;
  const POINT real = RealPointer();
  // Whole pixels move the pointer; what is left of a fraction stays for
  // the next motion.
  const double dx = absoluteMoved_ ? real.x - real_.x : std::trunc(stepX_);
  const double dy = absoluteMoved_ ? real.y - real_.y : std::trunc(stepY_);
  stepX_ = absoluteMoved_ ? 0 : stepX_ - dx;
  stepY_ = absoluteMoved_ ? 0 : stepY_ - dy;
  absoluteMoved_ = false;
  real_ = real;
  if (dx == 0 && dy == 0) {
    return;
  }
  pointer_.MoveBy(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
  queue_.PostMouseMove(hwnd_, MouseFlags(RawState()), Where(pointer_.Position()));
}

POINT Input::RealPointer(unsigned* state) const {
  ::Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(x_.display, x_.root, &root, &child, &rx, &ry, &wx, &wy, &mask);
  if (state != nullptr) {
    *state = mask;
  }
  return POINT{static_cast<int16_t>(rx), static_cast<int16_t>(ry)};
}

WPARAM Input::Flags() const {
  if (x_.xiOpcode >= 0 && window_ != 0) {
    return MouseFlags(RawState());
  }
  unsigned state = 0;
  RealPointer(&state);
  return MouseFlags(state);
}

void Input::Key(XKeyEvent& e) {
  char text[8];
  KeySym sym = 0;
  XLookupString(&e, text, sizeof text, &sym, nullptr);
  // X keycodes are evdev codes and 8 (the letters' are so on every server).
  const unsigned place = e.keycode >= 8 ? e.keycode - 8 : 0;
  const KeyMeaning meaning =
      MeaningOfKeysym(static_cast<uint32_t>(sym), (e.state & ControlMask) != 0, place);
  if (meaning.key == 0) {
    return;  // no key of a PC keyboard: no message
  }
  const bool press = e.type == KeyPress;
  const bool alt = (e.state & Mod1Mask) != 0;
  const unsigned keycode = e.keycode & 0xFF;
  if (press) {
    characterOfKeycode_[keycode] = static_cast<uint8_t>(meaning.character);
  }
  queue_.Post(KeyMessage(hwnd_, meaning, press, alt, keycode));
}

WPARAM Input::CharacterOf(LPARAM lParam) const {
  return characterOfKeycode_[(static_cast<uint32_t>(lParam) >> 16) & 0xFF];
}

void Input::Button(bool press, unsigned button, unsigned state) {
  static_assert(Button1 == 1 && Button2 == 2 && Button3 == 3);
  if (const MouseButton* b = ButtonWhere(&MouseButton::x, button)) {
    // The state is before the event: the button itself is added or taken
    // away.
    const unsigned bit = Button1Mask << (button - Button1);
    const unsigned after = press ? (state | bit) : (state & ~bit);
    queue_.Post(MSG{hwnd_, b->Message(press), MouseFlags(after), Where(pointer_.Position())});
  }
}

}  // namespace bf::x11
