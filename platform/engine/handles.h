// 16-bit handle values, shared by every kind of object of one platform so that
// no two live objects ever have the same handle.
#pragma once

#include <cstdint>
#include <memory>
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

// The objects of one kind by handle: a look-up is an index, not a hash. The
// handles of a HandleSpace are small numbers, so the table stays short; the
// objects do not move while they live.
template <typename T>
class HandleMap {
 public:
  T* Find(uint16_t handle) { return handle < slots_.size() ? slots_[handle].get() : nullptr; }
  const T* Find(uint16_t handle) const {
    return handle < slots_.size() ? slots_[handle].get() : nullptr;
  }
  T& Emplace(uint16_t handle, T value) {
    if (handle >= slots_.size()) {
      slots_.resize(static_cast<size_t>(handle) + 1);
    }
    slots_[handle] = std::make_unique<T>(std::move(value));
    return *slots_[handle];
  }
  void Erase(uint16_t handle) {
    if (handle < slots_.size()) {
      slots_[handle].reset();
    }
  }
  template <typename F>
  void ForEach(F f) {
    for (auto& slot : slots_) {
      if (slot) {
        f(*slot);
      }
    }
  }

 private:
  std::vector<std::unique_ptr<T>> slots_;
};

}  // namespace bf
