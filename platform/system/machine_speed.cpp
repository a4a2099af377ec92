#include "machine_speed.h"

#include <cstdio>
#include <cstdlib>

namespace bf {

uint32_t FramesPerSecondSetting(const char* setting) {
  if (setting == nullptr) {
    return kDefaultFps;
  }
  char* end = nullptr;
  const long n = std::strtol(setting, &end, 10);
  if (*setting != '\0' && *end == '\0' && n >= 0 && n <= static_cast<long>(kLargestFps)) {
    return static_cast<uint32_t>(n);
  }
  std::fprintf(stderr,
               "bubblefish: BUBBLEFISH_FPS='%s' is not a whole number from 0 to %u (0: as fast as "
               "it goes); using %u\n",
               setting, kLargestFps, kDefaultFps);
  return kDefaultFps;
}

}  // namespace bf
