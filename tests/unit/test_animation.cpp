// The frame loop's tick timing, the fish's bob and swim, its follow and edge
// rules, and the bubbles' release and waiting rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "harness.h"
#include "platform/record/png_file.h"

namespace bf::test {
namespace {

uint32_t Reading(const std::string& line) {
  return static_cast<uint32_t>(std::strtoul(line.c_str() + line.find('=') + 2, nullptr, 10));
}

// Walks a trace and checks every tick test: a tick (StepFish's GetCursorPos
// right after the reading) exactly when the reading is strictly later than
// dwNextTick, renewed from the reading taken after StepFish.
struct TickCheck {
  int ticks = 0;
  int equalReadings = 0;
  int frames = 0;
};
TickCheck CheckTicks(const std::vector<std::string>& lines) {
  TickCheck check;
  uint32_t next = 0;
  bool started = false;
  bool renewing = false;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (CallName(lines[i]) != "timeGetTime") {
      continue;
    }
    const uint32_t reading = Reading(lines[i]);
    if (!started) {
      started = true;
      next = reading + 40;
      EXPECT_EQ(lines[i + 1], "SetCursorPos(320, 360)") << "PlaceFish follows the first reading";
      continue;
    }
    if (renewing) {
      next = reading + 40;
      renewing = false;
      continue;
    }
    check.frames++;
    const bool ticked = CallName(lines[i + 1]) == "GetCursorPos";
    EXPECT_EQ(ticked, reading > next)
        << "line " << i + 1 << ": reading " << reading << ", dwNextTick " << next;
    if (reading == next) {
      check.equalReadings++;
    }
    if (ticked) {
      check.ticks++;
      renewing = true;
    } else {
      EXPECT_EQ(CallName(lines[i + 1]), "Ellipse") << "line " << i + 1;
    }
  }
  return check;
}

TEST(FrameLoop, TicksComeStrictlyAfterDwNextTickAtEveryMachineSpeed) {
  int equalReadings = 0;
  for (uint32_t fps : {1u, 3u, 7u, 13u, 25u, 40u, 101u, 400u, 1000u}) {
    VirtualOptions options;
    options.framesPerSecond = fps;
    SaverRun run(options);
    run.StopAt(fps < 10 ? 20000 : 3000);
    ASSERT_EQ(run.Run("/S"), 18);
    const TickCheck check = CheckTicks(run.Lines());
    EXPECT_GT(check.ticks, 10) << fps;
    EXPECT_LE(check.ticks, check.frames) << "at most one tick a frame";
    equalReadings += check.equalReadings;
  }
  EXPECT_GT(equalReadings, 0) << "some reading equal to dwNextTick was seen, and ran no tick";
}

TEST(FrameLoop, FirstFrameErasesAndDrawsEveryBubbleAtTheCorner) {
  SaverRun run;
  run.StopAt(100);
  ASSERT_EQ(run.Run("/S"), 18);
  const std::vector<std::string> lines = run.Lines();
  size_t i = 0;
  while (lines[i] != "SetCursorPos(320, 360)")
    i++;
  i += 11;  // PlaceFish and the ten shimmer blocks
  for (int b = 0; b < 13; b++, i++) {
    EXPECT_EQ(lines[i], "StretchBlt(17, -1, -1, 7, 7, 16, 0, -1, 5, 5, 13369376) = 1");
  }
  EXPECT_EQ(CallName(lines[i++]), "timeGetTime");
  for (int b = 0; b < 13; b++, i++) {
    EXPECT_EQ(lines[i], "Ellipse(17, 0, -1, 5, 4) = 1");
  }
  // PlaceFish moved the cursor: the move waits in the queue, with no button.
  EXPECT_EQ(lines[i], "PeekMessage({14, 512, 0, 23593280}, 0, 0, 0, 1) = 1");
}

TEST(FrameLoop, AStopBeforeTheLoopDrawsNoFrame) {
  SaverRun run;
  ScopedPlatform installed(run.Traced());
  fStopRequested = 1;
  RunFrameLoop();
  const std::vector<std::string> lines = run.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(CallName(lines[0]), "timeGetTime");
  EXPECT_EQ(CallName(lines[1]), "SetCursorPos");
}

TEST(FrameLoop, OneMessageAFrame) {
  SaverRun run;
  run.Display().ScheduleKey(200, VK_SHIFT);  // no character: two messages, no stop
  run.Display().ScheduleKey(200, VK_SHIFT);
  run.StopAt(1000);
  ASSERT_EQ(run.Run("/S"), 18);
  int peeks = 0;
  int dispatchedBetween = 0;
  for (const std::string& line : run.Lines()) {
    if (CallName(line) == "PeekMessage") {
      peeks++;
    }
    if (line.rfind("DispatchMessage({14, 256, 16", 0) == 0 ||
        line.rfind("DispatchMessage({14, 257, 16", 0) == 0) {
      dispatchedBetween++;
    }
  }
  EXPECT_EQ(dispatchedBetween, 4);
  EXPECT_NE(run.Trace().find("DefWindowProc(14, 256, 16, 1) = 0"), std::string::npos);
}

TEST(FrameLoop, AClockThatWrapsDoesNotStopTheShow) {
  VirtualOptions options;
  options.clockStartMs = 0xFFFFFFFFu - 300;
  SaverRun run(options);
  run.StopAt(1500);
  EXPECT_EQ(run.Run("/S"), 18);
}

// --- the fish, step by step on a virtual display ---

class Fish : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    installed_.reset();  // the previous scope first: it puts back what it found
    display_ = VirtualDisplay::Create(VirtualOptions{1024, 768}, &error);
    installed_ = std::make_unique<ScopedPlatform>(*display_);
    ResetSaverState();
    cxScreen = 640;
    cyScreen = 480;
    hcurFishRight = 101;  // stand-ins: the display shows no shape for them
    hcurFishLeft = 102;
    iFishHeading = 1;
    fishPhase = 0.0f;
  }
  POINT Cursor() { return display_->CursorPosition(); }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<ScopedPlatform> installed_;
};

TEST_F(Fish, PlaceFishUsesAQuarterBeforeItIsTripled) {
  const struct {
    int16_t cx, cy, x, y;
  } cases[] = {
      {640, 480, 320, 360}, {800, 600, 400, 450}, {1024, 768, 512, 576}, {640, 350, 320, 261}};
  for (const auto& c : cases) {
    cxScreen = c.cx;
    cyScreen = c.cy;
    PlaceFish();
    EXPECT_EQ(Cursor().x, c.x);
    EXPECT_EQ(Cursor().y, c.y);
  }
}

TEST_F(Fish, TheBobRepeatsEvery80TicksWithItsTable) {
  SetCursorPos(320, 200);
  std::vector<int> steps;
  int sum = 0;
  for (int tick = 1; tick <= 160; tick++) {
    StepFish();
    steps.push_back(dyFish);
    if (tick <= 80) {
      sum += dyFish;
    }
    if (tick == 78) {
      EXPECT_FLOAT_EQ(fishPhase, 6.2399964f);
    } else if (tick == 79) {
      EXPECT_FLOAT_EQ(fishPhase, 6.3199964f);
    } else if (tick == 80) {
      EXPECT_EQ(fishPhase, 0.0f);
    }
  }
  const struct {
    int from, to, dy;
  } table[] = {{1, 4, 0},    {5, 9, 1},    {10, 30, 2},  {31, 35, 1}, {36, 43, 0},
               {44, 48, -1}, {49, 69, -2}, {70, 74, -1}, {75, 80, 0}};
  for (const auto& row : table) {
    for (int tick = row.from; tick <= row.to; tick++) {
      EXPECT_EQ(steps[tick - 1], row.dy) << "tick " << tick;
      EXPECT_EQ(steps[tick + 79], row.dy) << "tick " << tick + 80;
    }
  }
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(Cursor().y, 200) << "back at its height after two cycles";
}

TEST_F(Fish, SwimsBetween18AndTheWidthLess18) {
  PlaceFish();
  std::vector<int> xs;
  for (int tick = 0; tick < 2000; tick++) {
    StepFish();
    xs.push_back(ptCursor.x);
  }
  EXPECT_EQ(xs[0], 320);
  EXPECT_EQ(xs[1], 320) << "the first tick moves by (0, 0)";
  EXPECT_EQ(xs[2], 321);
  EXPECT_EQ(*std::min_element(xs.begin() + 100, xs.end()), 18);
  EXPECT_EQ(*std::max_element(xs.begin(), xs.end()), 622);
  // A crossing from one end to the other takes cxScreen − 36 ticks.
  const auto right = std::find(xs.begin(), xs.end(), 622);
  const auto left = std::find(right, xs.end(), 18);
  EXPECT_EQ(left - right, 604);
  // Around the right edge: 621 turns it but it still moves right.
  const size_t turn = static_cast<size_t>(std::find(xs.begin(), xs.end(), 621) - xs.begin());
  EXPECT_EQ(xs[turn + 1], 622);
  EXPECT_EQ(xs[turn + 2], 621);
  EXPECT_EQ(xs[turn + 3], 620);
}

TEST_F(Fish, TurnsTowardTheUsersSidewaysMovesOneTickLate) {
  PlaceFish();
  for (int i = 0; i < 10; i++)
    StepFish();
  EXPECT_EQ(iFishHeading, 1);
  const POINT before = Cursor();
  SetCursorPos(static_cast<int16_t>(before.x - 1), before.y);  // the user, one pixel left
  StepFish();
  EXPECT_EQ(iFishHeading, -1);
  EXPECT_EQ(display_->CurrentCursor(), hcurFishLeft);
  EXPECT_EQ(Cursor().x, before.x) << "the turning tick still moves the old way";
  StepFish();
  EXPECT_EQ(Cursor().x, before.x - 1);
  // Straight up or down never turns it.
  SetCursorPos(Cursor().x, static_cast<int16_t>(Cursor().y + 30));
  StepFish();
  EXPECT_EQ(iFishHeading, -1);
}

TEST_F(Fish, EdgeRulesNeedStrictlyLessThan20OrMoreThanWidthLess20) {
  const struct {
    int16_t x;
    int16_t heading;  // after a tick with no sideways surprise
  } cases[] = {{20, 1}, {620, 1}, {19, 1}, {621, -1}, {0, 1}};
  for (const auto& c : cases) {
    SetUp();
    SetCursorPos(c.x, 100);
    xFishExpected = c.x;  // as though the fish had been sent there
    dxFish = 1;
    StepFish();
    EXPECT_EQ(iFishHeading, c.heading) << "x " << c.x;
  }
  // The first tick of a run: xFishExpected is 0, so a cursor at 0 meets
  // neither follow branch, and the edge rule faces it right.
  SetUp();
  SetCursorPos(0, 100);
  StepFish();
  EXPECT_EQ(iFishHeading, 1);
  EXPECT_EQ(display_->CurrentCursor(), hcurFishRight);
}

TEST_F(Fish, APositionPushedBackOnTheScreenCountsAsAUsersMove) {
  SetCursorPos(0, 100);
  xFishExpected = 0;
  dxFish = -1;
  iFishHeading = -1;
  StepFish();  // asks for -1, the display keeps 0; the edge rule faces right
  EXPECT_EQ(xFishExpected, -1);
  StepFish();  // finds 0 > -1: a move to the right
  EXPECT_EQ(iFishHeading, 1);
}

// --- the bubbles ---

// The number of draws made since the generator held `from`.
int DrawsSince(uint32_t from) {
  int n = 0;
  for (uint32_t s = from; s != dwRandomState && n < 100; n++) {
    s = s * 22695477u + 1u;
  }
  return n;
}

// A generator state whose next draws meet a wish.
uint32_t StateWhere(const std::function<bool(const std::vector<int16_t>&)>& wish, int count) {
  for (uint32_t seed = 1;; seed++) {
    dwRandomState = seed;
    std::vector<int16_t> draws;
    for (int i = 0; i < count; i++)
      draws.push_back(NextRandom());
    if (wish(draws))
      return seed;
  }
}

class Bubbles : public Fish {
 protected:
  void SetUp() override {
    Fish::SetUp();
    InitBubbles();
    SetCursorPos(300, 300);
    // Every bubble waits far above the screen: one draw each, no release.
    for (int i = 0; i < 13; i++) {
      aptBubble[i] = POINT{100, -100};
      aBubbleSize[i] = 5;
      aBubbleAge[i] = 0;
    }
  }
  void Place(int i, int16_t x, int16_t y, int16_t s, int16_t age) {
    aptBubble[i] = POINT{x, y};
    aBubbleSize[i] = s;
    aBubbleAge[i] = age;
  }
};

TEST_F(Bubbles, GrowOnMultiplesOfTen) {
  const struct {
    int16_t y;
    bool grows;
  } cases[] = {{0, true},   {-10, true}, {10, true}, {-1, false},
               {-5, false}, {7, false},  {-20, true}};
  for (const auto& c : cases) {
    SetUp();
    Place(1, 200, c.y, 30, 0);  // bubble 0 waits above: bubble 1 is never released
    StepBubbles();
    EXPECT_EQ(aBubbleSize[1], c.grows ? 31 : 30) << "y " << c.y;
  }
}

TEST_F(Bubbles, OutAtTheTopRowTheLeftColumnAndPastTheRightEdge) {
  const struct {
    int16_t x, y;
    int rise;  // pixels bubble 1 rises
    bool out;
  } cases[] = {{0, 100, 0, true},   {1, 100, 0, false}, {640, 100, 0, false},
               {641, 100, 0, true}, {200, 2, 2, true},  {200, 3, 2, false}};
  for (const auto& c : cases) {
    SetUp();
    Place(0, 300, 200, 5, 20);  // rising on the screen, old enough: bubble 1 may go
    Place(1, c.x, c.y, 5, 3);
    // Draws: bubble 0's wobble and rise, then bubble 1's wobble (0) and rise.
    dwRandomState = StateWhere(
        [&](const std::vector<int16_t>& d) {
          return (d[2] * 4) / 32768 - 2 == 0 && (d[3] * 5) / 32768 == c.rise;
        },
        4);
    StepBubbles();
    const bool released = aBubbleAge[1] == 0;
    EXPECT_EQ(released, c.out) << c.x << "," << c.y;
    if (released) {
      EXPECT_EQ(aptBubble[1].x, 300);
      EXPECT_EQ(aptBubble[1].y, 300);
      EXPECT_EQ(aBubbleSize[1], 5);
    }
  }
}

TEST_F(Bubbles, AWaitingBubbleAboveTheScreenDrawsOnceAndDoesNotAge) {
  const struct {
    int16_t y, s;
    int draws;
    int16_t age;
  } cases[] = {{-6, 5, 1, 3}, {-5, 5, 2, 4}, {-1, 5, 2, 4}, {-31, 30, 1, 3}, {-30, 30, 2, 4}};
  for (const auto& c : cases) {
    SetUp();
    Place(1, 200, c.y, c.s, 3);
    const uint32_t before = dwRandomState;
    StepBubbles();
    // Bubble 0 and bubbles 2..12 wait far above: one draw each.
    EXPECT_EQ(DrawsSince(before), 12 + c.draws) << "y " << c.y << " s " << c.s;
    EXPECT_EQ(aBubbleAge[1], c.age) << "y " << c.y << " s " << c.s;
  }
}

TEST_F(Bubbles, ReleaseWaitsForThePredecessorToPass13) {
  // Bubble 0 reaches 14 at this tick: the waiting bubble 1 goes at once.
  Place(0, 300, 200, 5, 13);
  StepBubbles();
  EXPECT_EQ(aBubbleAge[0], 14);
  EXPECT_EQ(aptBubble[1].y, 300);
  EXPECT_EQ(aBubbleAge[1], 0);

  // Bubble 0 released at this very tick: bubble 1 stays, whatever it is.
  SetUp();
  Place(0, 300, -1, 5, 40);
  Place(1, 100, -1, 5, 40);
  StepBubbles();
  EXPECT_EQ(aptBubble[0].y, 300);
  EXPECT_NE(aptBubble[1].y, 300);
  EXPECT_EQ(aBubbleAge[1], 41);
}

TEST_F(Bubbles, OnTheTopRowBubbleZeroIsReleasedAtEveryTick) {
  SetCursorPos(300, 0);
  InitBubbles();
  for (int tick = 0; tick < 50; tick++) {
    StepBubbles();
    EXPECT_EQ(aptBubble[0].x, 300);
    EXPECT_EQ(aptBubble[0].y, 0);
    EXPECT_EQ(aBubbleSize[0], 5);
    EXPECT_EQ(aBubbleAge[0], 0);
    EXPECT_LE(aptBubble[1].y, 0) << "bubble 1 is never released";
  }
}

TEST(BubbleTrain, LeavesTheFishEvery14TicksAtTheStart) {
  SaverRun run;
  std::vector<int> released(13, -1);
  int ticks = 0;
  DWORD lastNextTick = 0;
  run.Display().OnPeek([&] {
    if (dwNextTick != lastNextTick && lastNextTick != 0)
      ticks++;
    if (dwNextTick != lastNextTick)
      lastNextTick = dwNextTick;
    for (int i = 0; i < 13; i++) {
      if (released[i] < 0 && aptBubble[i].y > 0)
        released[i] = ticks;
    }
  });
  run.StopAt(30000);
  ASSERT_EQ(run.Run("/S"), 18);
  for (int k = 0; k < 13; k++) {
    EXPECT_EQ(released[k], 1 + 14 * k) << "bubble " << k;
  }
}

// --- a whole run, to the pixel ---

TEST(Determinism, TheSameRunMakesTheSameCallsAndPixels) {
  std::string traces[2];
  uint64_t sums[2];
  for (int i = 0; i < 2; i++) {
    SaverRun run;
    std::unique_ptr<Bitmap> last;
    run.Display().ScheduleAction(2000, [&] { last = run.Display().Capture(); });
    run.StopAt(2000);
    ASSERT_EQ(run.Run("/S"), 18);
    traces[i] = run.Trace();
    sums[i] = Checksum(*last);
  }
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_EQ(sums[0], sums[1]);
}

TEST(Determinism, GoldenLastFrameOfAShortRun) {
  // 320 × 240, 3 virtual seconds at the default speed: the tinted built-in
  // desktop, its brick wallpaper broken by shimmer blocks, three bubbles above
  // the fish and the fish cursor, as written to golden-frame.png beside the test when the
  // checksum differs.
  VirtualOptions options;
  options.width = 320;
  options.height = 240;
  SaverRun run(options);
  std::unique_ptr<Bitmap> last;
  run.Display().ScheduleAction(3000, [&] { last = run.Display().Capture(); });
  run.StopAt(3000);
  ASSERT_EQ(run.Run("/S"), 18);
  ASSERT_TRUE(last);
  const uint64_t sum = Checksum(*last);
  if (sum != 15467608842455710082ull) {
    std::string error;
    WritePng(*last, "golden-frame.png", &error);
  }
  EXPECT_EQ(sum, 15467608842455710082ull) << "see golden-frame.png";
}

}  // namespace
}  // namespace bf::test
