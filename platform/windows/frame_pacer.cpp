#include "frame_pacer.h"

#include <cstdio>
#include <cstdlib>

#include "real_api.h"

namespace bf {

FramePacer::FramePacer(uint32_t fps) : fps_(fps), frameStart_(real::Microseconds()) {}

FramePacer::~FramePacer() {
  if (fineTimer_) {
    real::FineTimer(false);
  }
}

void FramePacer::Hold() {
  if (fps_ == 0) {
    frameStart_ = real::Microseconds();
    return;
  }
  if (!fineTimer_) {
    fineTimer_ = real::FineTimer(true);
  }
  const uint64_t due = frameStart_ + 1000000 / fps_;
  for (;;) {
    const uint64_t now = real::Microseconds();
    if (now >= due) {
      frameStart_ = now;
      return;
    }
    const auto waitMs = static_cast<uint32_t>((due - now + 999) / 1000);
    if (real::WaitForInput(waitMs)) {
      return;  // handled now; the frame's time still runs
    }
  }
}

}  // namespace bf
