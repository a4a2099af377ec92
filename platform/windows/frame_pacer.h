// Holds the saver to a machine speed. Its loop never waits: each time it
// finds no input waiting, the frame is held to the time its calls take on a
// machine of that speed (1 / (40 × fps) s a call, as on the virtual
// display), waking at once for input; input leaves the frame's time
// running, so the next wait without input waits out the rest.
#pragma once

#include <cstdint>

#include "platform/system/machine_speed.h"

namespace bf {

class FramePacer {
 public:
  // The speed BUBBLEFISH_FPS names, as on the other platforms.
  static uint32_t FramesPerSecond(const char* setting) { return FramesPerSecondSetting(setting); }

  explicit FramePacer(uint32_t fps);
  ~FramePacer();
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  uint32_t Fps() const { return fps_; }

  // Counts a call of the saver's (called before every call).
  void Count() { calls_++; }

  // Called when no input waits: waits until the frame's time is up or input
  // comes. The system's timer runs at 1 ms from the first wait to the end of
  // the run, so that the waits end on time.
  void Hold();

 private:
  uint32_t fps_;
  uint64_t callNs_;
  uint64_t frameStartNs_;
  uint64_t calls_ = 0;  // since the frame started
  bool fineTimer_ = false;
};

}  // namespace bf
