// The pace of a saver read from its call trace, on any home: the frame
// loop's clock readings, told apart as the loop makes them (the first
// before PlaceFish, then each frame's tick test, followed by StepFish's
// GetCursorPos when it ticks, and after a tick the renewal). A home is held
// to the virtual display's pace when its frames and ticks a second are the
// virtual display's at the same machine speed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fish.h"
#include "run_program.h"
#include "xvfb.h"

namespace bf::test {

struct TracedPace {
  int frames = 0;
  int ticks = 0;
  double seconds = 0;                // from the first frame's reading to the last's
  unsigned long longestFrameMs = 0;  // the longest wait from one frame's reading to the next's
  double FramesPerSecond() const { return seconds > 0 ? frames / seconds : 0; }
  double TicksPerSecond() const { return seconds > 0 ? ticks / seconds : 0; }
  double FramesPerTick() const { return ticks > 0 ? static_cast<double>(frames) / ticks : 0; }
};

// The pace of the steady run: the first frames (set-up's paint and the
// saver's first move) and the last (the input that ends it) are left out.
inline TracedPace PaceOfTrace(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  struct Frame {
    unsigned long reading;
    bool ticked;
  };
  std::vector<Frame> frames;
  bool started = false, renewing = false;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i].rfind("timeGetTime()", 0) != 0) {
      continue;
    }
    const unsigned long reading =
        std::strtoul(lines[i].c_str() + lines[i].find('=') + 2, nullptr, 10);
    if (!started) {
      started = true;  // before PlaceFish
    } else if (renewing) {
      renewing = false;
    } else {
      frames.push_back({reading, lines[i + 1].rfind("GetCursorPos", 0) == 0});
      renewing = frames.back().ticked;
    }
  }
  constexpr size_t kFirst = 5, kLast = 2;
  TracedPace pace;
  if (frames.size() < kFirst + kLast + 2) {
    return pace;
  }
  // The frames after the first kept one's reading, to the last kept one's.
  const size_t from = kFirst, to = frames.size() - kLast - 1;
  for (size_t i = from + 1; i <= to; i++) {
    pace.frames++;
    pace.ticks += frames[i].ticked ? 1 : 0;
    pace.longestFrameMs = std::max(pace.longestFrameMs, frames[i].reading - frames[i - 1].reading);
  }
  pace.seconds = static_cast<double>(frames[to].reading - frames[from].reading) / 1000.0;
  return pace;
}

// The virtual display's pace over `seconds` at the default machine speed.
inline TracedPace VirtualPace(double seconds, const std::filesystem::path& dir) {
  const std::filesystem::path trace = dir / "virtual-pace.txt";
  const ProgramResult run = RunProgram(
      {BF_VIRTUAL_PROGRAM, "--seconds", std::to_string(seconds), "--trace", trace.string(), "/S"},
      dir);
  EXPECT_EQ(run.status, 18) << run.err;
  const TracedPace pace = PaceOfTrace(ReadWhole(trace));
  std::filesystem::remove(trace);
  return pace;
}

// Whether the fish, found by `find`, swims 60 pixels sideways from `start`
// within 30 s (some 60 ticks, a pixel each), looked for every 200 ms.
inline bool SwimsSixtyPixels(const FishAt& start,
                             const std::function<std::optional<FishAt>()>& find) {
  auto lastLook = std::chrono::steady_clock::now();
  return WaitFor(
      [&] {
        if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(200))
          return false;
        lastLook = std::chrono::steady_clock::now();
        const std::optional<FishAt> now = find();
        return now && std::abs(now->x - start.x) >= 60;
      },
      30000);
}

// A home's traced run is at the virtual display's pace: frames and ticks a
// second at most 5 % over it, whatever the saver's own calls queued (its
// move at each tick once made two frames of every one), and a frame a tick
// as there. Under it by more is allowed only as far as a loaded machine
// can hold a real home back (a quarter): a home that is starved of the
// processor draws fewer frames, never more.
inline void ExpectVirtualPace(const TracedPace& home, const TracedPace& reference,
                              const std::string& what) {
  EXPECT_GT(home.frames, 40) << what;
  const auto expectPaced = [&](double measured, double expected, const std::string& name) {
    EXPECT_LE(measured, expected * 1.05)
        << what << ": " << name << " over the virtual display's " << expected << " (" << home.frames
        << " frames, " << home.ticks << " ticks in " << home.seconds << " s)";
    EXPECT_GE(measured, expected * 0.75)
        << what << ": " << name << " far under the virtual "
        << "display's " << expected << " (" << home.frames << " frames, " << home.ticks
        << " ticks in " << home.seconds << " s)";
  };
  expectPaced(home.FramesPerSecond(), reference.FramesPerSecond(), "frames a second");
  expectPaced(home.TicksPerSecond(), reference.TicksPerSecond(), "ticks a second");
  // A frame that came late is followed by one that is not held, so a
  // loaded machine gives a frame without a tick now and then: a tenth.
  EXPECT_NEAR(home.FramesPerTick(), reference.FramesPerTick(), 0.10 * reference.FramesPerTick())
      << what << ": frames a tick (" << home.frames << " frames, " << home.ticks << " ticks)";
}

}  // namespace bf::test
