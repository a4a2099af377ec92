// Lets the monitor sleep while the saver runs standalone. The saver's
// pointer warps keep the server's idle time near zero, so the server's own
// DPMS timeouts never pass; here the user's input is told from the warps
// (InputIdle), and once the server's DPMS off timeout has passed without
// any, the monitor is turned off (DPMSForceLevel). Meanwhile the saver's
// warps are held back, as they would wake it; the user's next input turns
// it on again. Nothing happens where DPMS is disabled or its off timeout 0.
#pragma once

#include <memory>

#include "input_idle.h"
#include "x11_internal.h"

namespace bf::x11 {

class MonitorSleep {
 public:
  // nullptr where the server has no DPMS extension or cannot do it.
  static std::unique_ptr<MonitorSleep> Open(Connection& x);

  // An event the connection brought: input of the user, or of a warp.
  void Observe(const XEvent& e);
  // The saver warped the pointer there.
  void Warped(int x, int y) { idle_.Warped(x, y); }
  // Called each frame: turns the monitor off when it is time.
  void Tick();

  // The monitor is off: the saver's warps are held back.
  bool Holding() const { return off_; }
  // The pointer as the held-back warps have left it.
  POINT HeldPointer() const { return held_; }
  void HoldWarp(int x, int y) { held_ = POINT{static_cast<int16_t>(x), static_cast<int16_t>(y)}; }

 private:
  explicit MonitorSleep(Connection& x, uint64_t nowNs) : x_(x), idle_(nowNs) {}
  void Wake();

  Connection& x_;
  InputIdle idle_;
  bool off_ = false;
  POINT held_{0, 0};
  uint64_t offAfterNs_ = 0;  // the server's off timeout (0: none, or DPMS disabled)
  uint64_t checkedNs_ = 0;   // when the server's settings were last read
  bool checked_ = false;
};

}  // namespace bf::x11
