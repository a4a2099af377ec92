// The page, for the web display built natively in the tests: a canvas in
// memory, a queue of input events, no waits, and an end of the run that
// unwinds to the test.
#include "web_host_fake.h"

#include <chrono>

namespace bf {

FakeHost& TheFakeHost() {
  static FakeHost host;
  return host;
}

void HostPresent(const uint32_t* frame, int32_t x, int32_t y, int32_t width, int32_t height) {
  FakeHost& host = TheFakeHost();
  for (int32_t row = 0; row < height; row++) {
    for (int32_t col = 0; col < width; col++) {
      const size_t at = static_cast<size_t>(y + row) * host.width + x + col;
      const uint32_t p = frame[at];
      host.canvas[at] = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
  }
}

bool HostNextEvent(HostEvent* event) {
  FakeHost& host = TheFakeHost();
  if (host.events.empty()) {
    return false;
  }
  *event = host.events.front();
  host.events.pop_front();
  return true;
}

void HostNextFrame() {}

void HostYield() {}

double HostNowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void HostMessageBox(const char*, const char*, bool) {}

bool HostTraceWanted() {
  return false;
}

void HostKeepTrace(const char*, size_t) {}

void HostAbandon(int status, const char* reason) {
  throw FakeHost::Abandoned{status, reason};
}

}  // namespace bf
