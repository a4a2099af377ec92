#include "real_display.h"

#include <time.h>

#include <cstdlib>

#include "platform/system/machine_speed.h"

namespace bf {

uint64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

std::optional<IconImage> InstanceImage(HINSTANCE instance, HINSTANCE hInstance, LPCSTR name,
                                       ResourceKind kind) {
  if (hInstance != instance || !IS_INTRESOURCE(name)) {
    return std::nullopt;
  }
  const auto id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
  return EmbeddedImage(kind, id);
}

uint32_t RealDisplayFps() {
  return FramesPerSecondSetting(std::getenv("BUBBLEFISH_FPS"));
}

}  // namespace bf
