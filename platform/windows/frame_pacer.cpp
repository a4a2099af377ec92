#include "frame_pacer.h"

#include <cstdio>
#include <cstdlib>

#include "real_api.h"

namespace bf {

uint32_t FramePacer::FramesPerSecond(const char* setting) {
  if (setting == nullptr) {
    return kDefaultFps;
  }
  char* end = nullptr;
  const long n = std::strtol(setting, &end, 10);
  if (*setting != '\0' && *end == '\0' && n >= 0 && n <= static_cast<long>(kLargestFps)) {
    return static_cast<uint32_t>(n);
  }
  std::fprintf(stderr, "bubblefish: BUBBLEFISH_FPS='%s' is not a whole number from 0; using %u\n",
               setting, kDefaultFps);
  return kDefaultFps;
}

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
