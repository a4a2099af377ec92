// The saver's input. While the saver holds the keyboard and pointer grabs,
// the core events of its window are its input. A grab that another client
// holds (or another saver) is tried again every 100 ms, and until it is had
// that device's input comes from XInput 2 raw events on the root window,
// which the server delivers whatever grabs others hold, turned into the same
// messages. Which events are the saver's is decided by the request serial
// the server had reached when it made them: those made before the grab
// request come raw, the rest come core, so none is lost or doubled.
//
// The pointer's motion always comes raw: it moves the saver's own pointer
// by the amount the hand moved (the real pointer, hidden over the saver,
// may stand at an edge meanwhile). Without XInput 2 it is the real
// pointer's own motion.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>

#include "platform/core/user.h"
#include "x11_internal.h"

#include <X11/extensions/XInput2.h>

namespace bf::x11 {

class Input {
 public:
  Input(Connection& x, MessageQueue& queue, SaverPointer& pointer)
      : x_(x), queue_(queue), pointer_(pointer) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Input goes to window (hwnd) from now; called before it is mapped, so
  // that the raw events are selected before anything shows.
  void Attach(::Window window, HWND hwnd);
  // The window shows: the grabs are tried now, and later again while one is
  // missing.
  void Shown();
  // Lets the grabs go and stops the raw events (the window is hidden or
  // gone).
  void Detach();
  // The window input goes to (0: none).
  HWND Target() const { return hwnd_; }

  // Takes an event if it is input, turning it into messages: true if it
  // was.
  bool Handle(XEvent& e);
  // The connection's queue is empty: a waiting raw motion becomes a move,
  // and a missing grab is tried again when it is due.
  void Idle();
  // When a missing grab is next tried (0: none is missing).
  uint64_t RetryDueNs() const;

  // The character of the key press that lParam describes (0: none).
  WPARAM CharacterOf(LPARAM lParam) const;
  // The MK_ flags of the buttons, Shift and Ctrl held now.
  WPARAM Flags() const;

 private:
  enum Device { kKeyboard, kPointer };
  struct Grab {
    bool held = false;
    unsigned long since = 0;  // the serial of the grab request
    bool told = false;        // the line saying it is missing was written
  };

  // Whether the core events with this serial are the saver's input; the raw
  // ones are whenever the core ones are not.
  bool Core(Device device, unsigned long serial) const;
  void TryGrabs();
  void SelectRaw(bool on);
  void LoadModifiers();
  void HandleRaw(const XGenericEventCookie& cookie);
  // The modifier and button state as the raw events have left it.
  unsigned RawState() const;
  void Key(XKeyEvent& e);
  void Button(bool press, unsigned button, unsigned state);
  // A raw motion of a pointing device: its step, or a note to read the real
  // pointer's for a device that reports where it is rather than how far it
  // went.
  void RawMotion(const XIRawEvent& raw);
  bool Absolute(int device);
  // The motion since the last one becomes a move of the saver's pointer.
  void FlushMotion();
  // Where the real pointer is now, and the buttons and modifiers held.
  POINT RealPointer(unsigned* state = nullptr) const;

  Connection& x_;
  MessageQueue& queue_;
  SaverPointer& pointer_;
  ::Window window_ = 0;
  HWND hwnd_ = 0;
  bool shown_ = false;
  bool rawSelected_ = false;
  Grab grabs_[2];
  uint64_t nextTryNs_ = 0;
  uint8_t characterOfKeycode_[256] = {};
  // What the raw events tell of the devices: keys held, the modifier bits
  // of each key, the lock modifiers' state, and the buttons held.
  std::bitset<256> pressed_;
  unsigned modifierOf_[256] = {};
  unsigned lockBits_ = 0;
  unsigned locked_ = 0;
  unsigned buttons_ = 0;
  bool motionWaiting_ = false;
  // The motion not yet applied: the relative devices' steps, whether an
  // absolute one moved, and where the real pointer was last seen.
  double stepX_ = 0;
  double stepY_ = 0;
  bool absoluteMoved_ = false;
  POINT real_{0, 0};
  std::map<int, bool> absolute_;  // of each device seen, whether it reports positions
};

}  // namespace bf::x11
