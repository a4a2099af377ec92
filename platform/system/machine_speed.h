// The machine speed the displays hold the saver to: BUBBLEFISH_FPS, the
// frames a second of a frame loop that never waits by itself. A machine of
// that speed takes the same time for every platform call, 1 / (40 × fps)
// seconds, as a frame of the saver makes about 40 calls: the virtual
// display's clock advances by that much a call, and the real displays hold
// each frame to its calls' time on that machine.
#pragma once

#include <algorithm>
#include <cstdint>

namespace bf {

constexpr uint32_t kDefaultFps = 20;  // a machine of the saver's day
constexpr uint32_t kLargestFps = 100000;
// The calls of a frame of the saver, about.
constexpr uint32_t kCallsAFrame = 40;

// The time a call takes on a machine of `fps` frames a second (at least 1).
constexpr uint64_t NanosecondsACall(uint32_t fps) {
  return std::max<uint64_t>(1, 1000000000ull / kCallsAFrame / std::max<uint32_t>(fps, 1));
}

// The frames a second a setting asks for (a whole number from 0, 0 meaning
// as fast as it goes); none gives the default, and anything else the default
// with a line on stderr saying so.
uint32_t FramesPerSecondSetting(const char* setting);

}  // namespace bf
