// 16-bit handle values, shared by every kind of object of one platform so that
// no two live objects ever have the same handle.
#pragma once

#include <cstdint>
#include <vector>

namespace bf {

class HandleSpace {
 public:
  HandleSpace() : used_(65536, false) { used_[0] = true; }

  // The next free handle after the last one given out, or 0 when all 65535
  // are in use.
  uint16_t Allocate() {
    for (uint32_t tries = 0; tries < 65535; tries++) {
      next_ = static_cast<uint16_t>(next_ == 0xFFFF ? 1 : next_ + 1);
      if (!used_[next_]) {
        used_[next_] = true;
        return next_;
      }
    }
    return 0;
  }
  void Release(uint16_t handle) {
    if (handle != 0) {
      used_[handle] = false;
    }
  }

 private:
  std::vector<bool> used_;
  uint16_t next_ = 0;
};

}  // namespace bf
