#include "x11_monitor_sleep.h"

#include "x11_dpms.h"

namespace bf::x11 {
namespace {

// The server's DPMS settings are read again this often, so that `xset`
// while the saver runs counts.
constexpr uint64_t kCheckNs = 1000000000ull;

}  // namespace

std::unique_ptr<MonitorSleep> MonitorSleep::Open(Connection& x) {
  if (!dpms::Capable(x.display)) {
    return nullptr;
  }
  return std::unique_ptr<MonitorSleep>(new MonitorSleep(x, MonotonicNs()));
}

void MonitorSleep::Observe(const XEvent& e) {
  bool user = false;
  switch (e.type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
      idle_.Input(MonotonicNs());
      user = true;
      break;
    case MotionNotify:
      user = idle_.Motion(e.xmotion.x_root, e.xmotion.y_root, MonotonicNs());
      break;
    case GenericEvent:
      // XInput 2 raw events come from the devices only, never from a warp.
      if (x_.xiOpcode >= 0 && e.xcookie.extension == x_.xiOpcode) {
        idle_.Input(MonotonicNs());
        user = true;
      }
      break;
    default:
      break;
  }
  if (user && off_) {
    Wake();
  }
}

void MonitorSleep::Tick() {
  const uint64_t now = MonotonicNs();
  if (!checked_ || now - checkedNs_ >= kCheckNs) {
    checked_ = true;
    checkedNs_ = now;
    offAfterNs_ = static_cast<uint64_t>(dpms::OffSeconds(x_.display)) * 1000000000ull;
  }
  if (!off_ && offAfterNs_ != 0 && idle_.IdleNs(now) >= offAfterNs_) {
    ::Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(x_.display, x_.root, &root, &child, &rx, &ry, &wx, &wy, &mask);
    held_ = POINT{static_cast<int16_t>(rx), static_cast<int16_t>(ry)};
    off_ = true;
    dpms::Force(x_.display, false);
  }
}

void MonitorSleep::Wake() {
  off_ = false;
  dpms::Force(x_.display, true);
}

}  // namespace bf::x11
