#include "frame_pacer.h"

#include <cstdio>
#include <cstdlib>

#include "real_api.h"

namespace bf {
namespace {

uint64_t NowNs() {
  return real::Microseconds() * 1000;
}

}  // namespace

FramePacer::FramePacer(uint32_t fps)
    : fps_(fps), callNs_(fps == 0 ? 0 : NanosecondsACall(fps)), frameStartNs_(NowNs()) {}

FramePacer::~FramePacer() {
  if (fineTimer_) {
    real::FineTimer(false);
  }
}

void FramePacer::Hold() {
  if (fps_ == 0) {
    frameStartNs_ = NowNs();
    calls_ = 0;
    return;
  }
  if (!fineTimer_) {
    fineTimer_ = real::FineTimer(true);
  }
  const uint64_t due = frameStartNs_ + calls_ * callNs_;
  for (;;) {
    const uint64_t now = NowNs();
    if (now >= due) {
      // The next frame starts when this one was due, so that waits that end
      // late add up to nothing; or now, if it ran over by more than a
      // frame's time (lost time is not made up).
      frameStartNs_ = now - due < kCallsAFrame * callNs_ ? due : now;
      calls_ = 0;
      return;
    }
    const auto waitMs = static_cast<uint32_t>((due - now + 999999) / 1000000);
    if (real::WaitForInput(waitMs)) {
      return;  // handled now; the frame's time still runs
    }
  }
}

}  // namespace bf
