// Holds the saver to a machine speed. Its loop never waits: each time it
// finds its queue empty, the frame is held to 1/fps s from the previous one,
// waking at once for input; input leaves the frame's time running, so the
// next empty queue waits out the rest.
#pragma once

#include <cstdint>

namespace bf {

class FramePacer {
 public:
  static constexpr uint32_t kDefaultFps = 20;
  static constexpr uint32_t kLargestFps = 100000;

  // The speed BUBBLEFISH_FPS names, as on the other platforms: a whole
  // number from 0 (unpaced) to 100000; nothing, or anything else, is the
  // default (with a line on stderr for anything else).
  static uint32_t FramesPerSecond(const char* setting);

  explicit FramePacer(uint32_t fps);
  ~FramePacer();
  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  uint32_t Fps() const { return fps_; }

  // Called when the queue is found empty: waits until the frame's time is
  // up or input comes. The system's timer runs at 1 ms from the first wait
  // to the end of the run, so that the waits end on time.
  void Hold();

 private:
  uint32_t fps_;
  uint64_t frameStart_;
  bool fineTimer_ = false;
};

}  // namespace bf
