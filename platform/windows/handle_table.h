// Our 16-bit handles for real ones, which are pointer-wide: one table per kind
// of object. 0 stands for no object both ways; a table that is full gives 0,
// so that the call asking for a handle fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace bf {

class HandleTable {
 public:
  using Real = uintptr_t;

  // At most `capacity` live entries (at most 65535), numbered from 1.
  explicit HandleTable(uint32_t capacity = 4096)
      : reals_(capacity > 65535 ? 65535 : capacity, Real{0}) {}

  // The handle of a real object, entered if it is new; 0 for no object or a
  // full table.
  uint16_t Enter(Real real) {
    if (real == 0) {
      return 0;
    }
    if (const uint16_t known = Find(real); known != 0) {
      return known;
    }
    for (size_t tries = 0; tries < reals_.size(); tries++) {
      next_ = next_ + 1 > reals_.size() ? 1 : next_ + 1;
      if (reals_[next_ - 1] == 0) {
        reals_[next_ - 1] = real;
        handles_[real] = static_cast<uint16_t>(next_);
        return static_cast<uint16_t>(next_);
      }
    }
    return 0;
  }
  // The handle of a real object already entered, or 0.
  uint16_t Find(Real real) const {
    const auto it = handles_.find(real);
    return it == handles_.end() ? 0 : it->second;
  }
  // The real object of a handle, or 0 for 0 or a handle not in use.
  Real Get(uint16_t handle) const {
    return handle == 0 || handle > reals_.size() ? 0 : reals_[handle - 1];
  }
  void Remove(uint16_t handle) {
    if (const Real real = Get(handle); real != 0) {
      handles_.erase(real);
      reals_[handle - 1] = 0;
    }
  }
  size_t Live() const { return handles_.size(); }

 private:
  std::vector<Real> reals_;
  std::unordered_map<Real, uint16_t> handles_;
  size_t next_ = 0;
};

}  // namespace bf
