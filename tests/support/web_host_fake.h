// The tests' stand-in for the page the web display runs in.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/web/web_host.h"

namespace bf {

struct FakeHost {
  // What HostAbandon throws: the run ended there.
  struct Abandoned {
    int status;
    std::string reason;
  };
  // The canvas, 0x00RRGGBB, width pixels a row.
  std::vector<uint32_t> canvas;
  int32_t width = 0;
  std::deque<HostEvent> events;

  void Reset(int32_t w, int32_t h) {
    canvas.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    width = w;
    events.clear();
  }
};

FakeHost& TheFakeHost();

}  // namespace bf
