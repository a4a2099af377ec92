// The saver set up on a virtual display as a run has it, its frames as the
// saver draws them, and the blits those frames make, recorded so that
// pixman and memcpy can be given exactly the same ones.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/raster.h"
#include "platform/virtual/virtual_display.h"
#include "shell/saver.h"

namespace bench {

// A blit of a frame: destination and source rectangles.
struct Blit {
  int32_t x, y, w, h, xs, ys, ws, hs;
};

// What a frame of the saver does: its 23 blits (10 shimmer blocks, then 13
// bubbles erased) in order, and the boxes its bubbles are drawn in.
struct FrameCalls {
  std::vector<Blit> blits;
  std::vector<bf::Rect> bubbles;
};

// The saver's state that decides its calls.
struct SaverState {
  DWORD random = 0;
  int16_t bubbles = 0;
  POINT at[MAX_BUBBLES]{};
  int16_t size[MAX_BUBBLES]{};
  int16_t age[MAX_BUBBLES]{};
  static SaverState Now();
  void Restore() const;
};

// One saver at a time: its state is the program's.
class Saver {
 public:
  Saver(int32_t width, int32_t height);
  ~Saver();
  // A frame as the saver draws it when its clock ticks at every frame:
  // shimmer, bubbles erased, moved and drawn, a message pumped.
  void Frame() {
    DrawShimmer();
    EraseBubbles();
    StepBubbles();
    DrawBubbles();
    PumpOneMessage();
  }
  // The calls of the next `count` frames; the saver is left as before them
  // (its calls, not its pixels), and Rewind goes back there again.
  std::vector<FrameCalls> Record(int count);
  void Rewind() { start_.Restore(); }
  bf::VirtualDisplay& Display() { return *display_; }

 private:
  std::unique_ptr<bf::VirtualDisplay> display_;
  std::unique_ptr<bf::ScopedPlatform> installed_;
  SaverState start_;
};

// The calls of `count` frames of a saver on a width × height screen, and its
// screen before them (which is also its backdrop).
struct Recorded {
  std::vector<FrameCalls> frames;
  std::unique_ptr<bf::Bitmap> screen;
};
Recorded RecordFrames(int32_t width, int32_t height, int count);

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace bench
