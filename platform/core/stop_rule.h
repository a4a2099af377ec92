// How long a saver on a virtual clock has to stop once the key that ends it
// is typed. One that is still running after that is taken as hung: the run
// ends there, with its own status, and writes nothing.
#pragma once

#include <cstdint>

namespace bf {

// Virtual milliseconds from the key to the end of a saver that did not stop.
constexpr uint64_t kStopWithinMs = 60000;
// The status of such a run.
constexpr int kDidNotStopStatus = 3;
constexpr const char* kDidNotStopReason =
    "the saver did not stop within 60 virtual seconds of the key";

// Whether a saver still running at `nowMs`, its key typed at `keyAtMs`, is hung.
constexpr bool DidNotStop(uint64_t keyAtMs, uint64_t nowMs) {
  return nowMs >= keyAtMs + kStopWithinMs;
}

}  // namespace bf
