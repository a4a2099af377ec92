/*
 * Runs the saver on a virtual display and turns its drawing calls into lists of rectangles. The
 * constructor installs the display, sets the saver up and scatters its bubbles; Record then draws
 * frames through a tracer, parses the text it wrote and puts the saver's globals back, so that the
 * same frames can be drawn again.
 */
#include "bench_saver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/wrappers/trace.h"

namespace bench {

SaverState SaverState::Now() {
  SaverState s;
  s.random = dwRandomState;
  s.bubbles = nBubbles;
  for (int i = 0; i < MAX_BUBBLES; i++) {
    s.at[i] = aptBubble[i];
    s.size[i] = aBubbleSize[i];
    s.age[i] = aBubbleAge[i];
  }
  return s;
}

void SaverState::Restore() const {
  dwRandomState = random;
  nBubbles = bubbles;
  for (int i = 0; i < MAX_BUBBLES; i++) {
    aptBubble[i] = at[i];
    aBubbleSize[i] = size[i];
    aBubbleAge[i] = age[i];
  }
}

Saver::Saver(int32_t width, int32_t height) {
  std::string error;
  display_ = bf::VirtualDisplay::Create(bf::VirtualOptions{width, height}, &error);
  if (!display_) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    std::exit(1);
  }
  installed_ = std::make_unique<bf::ScopedPlatform>(*display_);
  ResetSaverState();
  RegisterSaverClass(display_->Instance());
  CreateSaverWindow(display_->Instance());
  SetUpSurfaces(display_->Instance());
  StartShow();
  InitBubbles();
  // Bubbles spread over the screen, 5 to 30 across, as a saver that has run
  // a while has them; from here on they rise as the saver's do.
  for (int i = 0; i < MAX_BUBBLES; i++) {
    // Widened to LONG because the product outgrows 16 bits: a draw of 16384 on a width of 640
    // gives 10485760 / 32768 = 320. The same draw makes a size of 5 + 13 = 18.
    aptBubble[i].x = static_cast<int16_t>((static_cast<LONG>(NextRandom()) * width) / 32768);
    aptBubble[i].y = static_cast<int16_t>((static_cast<LONG>(NextRandom()) * height) / 32768);
    aBubbleSize[i] = static_cast<int16_t>(5 + (static_cast<LONG>(NextRandom()) * 26) / 32768);
  }
  start_ = SaverState::Now();
}

Saver::~Saver() {
  // The surfaces go while the display's platform is still installed; display_, declared before
  // installed_, is destroyed after both.
  TearDownSurfaces();
  installed_.reset();
}

std::vector<FrameCalls> Saver::Record(int count) {
  // From here on Rewind returns to this point, no longer to the constructor's.
  start_ = SaverState::Now();
  std::ostringstream trace;
  std::vector<FrameCalls> frames;
  {
    bf::TracingPlatform tracer(*display_, trace);
    bf::ScopedPlatform installed(tracer);
    for (int f = 0; f < count; f++) {
      Frame();
      trace << "--\n";
    }
  }
  std::istringstream lines(trace.str());
  FrameCalls frame;
  for (std::string line; std::getline(lines, line);) {
    unsigned dst = 0, src = 0;
    int x, y, w, h, xs, ys, ws, hs, l, t, r, b;
    if (line == "--") {
      frames.push_back(std::move(frame));
      frame = FrameCalls{};
    } else if (std::sscanf(line.c_str(), "StretchBlt(%u, %d, %d, %d, %d, %u, %d, %d, %d, %d,", &dst,
                           &x, &y, &w, &h, &src, &xs, &ys, &ws, &hs) == 10) {
      // Kept only when all ten numbers parse; "StretchBlt(3, 10, 20, 8, 8, 5, 0, 0, 8, 8," gives
      // {10, 20, 8, 8, 0, 0, 8, 8}, both handles dropped.
      frame.blits.push_back(Blit{x, y, w, h, xs, ys, ws, hs});
    } else if (std::sscanf(line.c_str(), "Ellipse(%u, %d, %d, %d, %d)", &dst, &l, &t, &r, &b) ==
               5) {
      frame.bubbles.push_back(bf::Rect{l, t, r, b});
    }
  }
  for (const FrameCalls& f : frames) {
    if (f.blits.size() != 23) {
      std::fprintf(stderr, "bench: a frame made %zu blits, not 23\n", f.blits.size());
      std::exit(1);
    }
  }
  Rewind();
  return frames;
}

Recorded RecordFrames(int32_t width, int32_t height, int count) {
  Saver saver(width, height);
  Recorded recorded;
  const bf::Bitmap& screen = saver.Display().Screen();
  recorded.screen = bf::Bitmap::Create(width, height, 0);
  // Copied before Record draws over the screen, as one run of width * height pixels.
  std::copy_n(screen.Pixels(), static_cast<size_t>(width) * height, recorded.screen->Pixels());
  recorded.frames = saver.Record(count);
  return recorded;
}

}  // namespace bench
