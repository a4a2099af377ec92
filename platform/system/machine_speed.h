// The machine speed the real displays hold the saver to: BUBBLEFISH_FPS,
// the frames a second of a frame loop that never waits by itself.
#pragma once

#include <cstdint>

namespace bf {

constexpr uint32_t kDefaultFps = 20;  // a machine of the saver's day
constexpr uint32_t kLargestFps = 100000;

// The frames a second a setting asks for (a whole number from 0, 0 meaning
// as fast as it goes); none gives the default, and anything else the default
// with a line on stderr saying so.
uint32_t FramesPerSecondSetting(const char* setting);

}  // namespace bf
