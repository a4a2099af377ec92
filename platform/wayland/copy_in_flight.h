// A copy by a desktop's service taken on a thread of its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

#include "wayland_internal.h"

namespace bf::wayland {

// A copy by a desktop's service (which takes a tenth of a second or more:
// a call on the session bus, a cast's first frame) taken on a thread of its
// own while the saver's frames go on. Begun at once; where no thread can
// be had, taken at once instead.
class CopyInFlight {
 public:
  CopyInFlight(Connection& w, const Output& of);
  ~CopyInFlight();  // waits for the copy to end
  CopyInFlight(const CopyInFlight&) = delete;
  CopyInFlight& operator=(const CopyInFlight&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Once Done: the copy, or nullptr when none could be had.
  std::unique_ptr<Bitmap> Take();

 private:
  static void* Run(void* self);

  Connection& w_;
  std::string connector_;
  pthread_t thread_{};
  bool started_ = false;
  std::atomic<bool> done_{false};
  std::unique_ptr<Bitmap> copy_;
};

}  // namespace bf::wayland
