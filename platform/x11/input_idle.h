// How long the user has left the input alone, told apart from the motion
// that the saver's own pointer warps make: a motion that lands where a warp
// sent the pointer is the warp's, not the user's. Pure bookkeeping, the
// clock given by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace bf {

class InputIdle {
 public:
  explicit InputIdle(uint64_t nowNs) : lastNs_(nowNs) {}

  // The saver warped the pointer to (x, y): the motion that brings is its.
  void Warped(int32_t x, int32_t y) {
    if (warps_.size() == kMostWarps) {
      warps_.pop_front();  // one that made no motion (it went nowhere)
    }
    warps_.emplace_back(x, y);
  }
  // A motion to (x, y) came: the user's unless a warp not yet seen sent the
  // pointer there (that warp and those before it are then seen). Returns
  // whether it was the user's.
  bool Motion(int32_t x, int32_t y, uint64_t nowNs) {
    for (size_t i = 0; i < warps_.size(); i++) {
      if (warps_[i] == std::pair<int32_t, int32_t>(x, y)) {
        warps_.erase(warps_.begin(), warps_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return false;
      }
    }
    Input(nowNs);
    return true;
  }
  // A key, a button, or motion of a device itself: always the user's.
  void Input(uint64_t nowNs) { lastNs_ = nowNs; }
  // Time since the user's last input.
  uint64_t IdleNs(uint64_t nowNs) const { return nowNs > lastNs_ ? nowNs - lastNs_ : 0; }
  size_t PendingWarps() const { return warps_.size(); }

 private:
  static constexpr size_t kMostWarps = 64;
  std::deque<std::pair<int32_t, int32_t>> warps_;
  uint64_t lastNs_;
};

}  // namespace bf
