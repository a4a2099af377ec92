// The generator's fixed sequence and the way callers scale its draws.
#include <gtest/gtest.h>

#include "shell/saver.h"

namespace {

// Each expected value is the draw itself, before any scaling, so a change to the multiplier, the
// increment or the shift breaks the list early. The values hold only straight after a reset,
// because every draw moves the shared state on.
TEST(NextRandom, FirstTwelveValuesAndState) {
  ResetSaverState();
  const int16_t expected[] = {346,   130,  10982, 1090,  11656, 7117,
                              17595, 6415, 22948, 31126, 9004,  14558};
  for (size_t i = 0; i < 12; i++) {
    EXPECT_EQ(NextRandom(), expected[i]) << "value " << i + 1;
    // The state is checked once, after the first draw: 22695478 is 1 × 22695477 + 1, so the reset
    // must leave the state at 1. Shifted right by 16 bits it gives 346, the first value.
    if (i == 0) {
      EXPECT_EQ(dwRandomState, 22695478u);
    }
  }
}

TEST(NextRandom, SameSequenceAfterReset) {
  ResetSaverState();
  std::vector<int16_t> first;
  for (int i = 0; i < 1000; i++) {
    first.push_back(NextRandom());
  }
  ResetSaverState();
  for (int i = 0; i < 1000; i++) {
    ASSERT_EQ(NextRandom(), first[i]);
  }
}

TEST(NextRandom, NeverNegativeAndUsesBits16To30) {
  for (uint32_t state : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 12345u}) {
    dwRandomState = state;
    // Unsigned arithmetic wraps modulo 2^32, as the generator needs. From 0xFFFFFFFF the next
    // state is 4272271820, whose upper half is 65189; dropping the top bit leaves 32421, so the
    // draw can't turn negative.
    const uint32_t next = state * 22695477u + 1u;
    EXPECT_EQ(NextRandom(), static_cast<int16_t>((next >> 16) & 0x7FFF));
  }
}

// The scaling every caller uses: (r × N) / 32768 in signed 32 bits.
int16_t Scale(int16_t r, int16_t n) {
  // Widening r first keeps the product in 32 bits. For r from 0 to 32767 and a positive n the
  // result runs from 0 to n - 1.
  return static_cast<int16_t>((static_cast<LONG>(r) * n) / 32768);
}

// The pairs sit on either side of a step: with N = 5, 6553 × 5 = 32765 still gives 0, while 6554 ×
// 5 = 32770 gives 1.
TEST(Scaling, ResultsChangeAtTheStatedDraws) {
  struct Case {
    int16_t n;
    int16_t r;
    int16_t result;
  } cases[] = {
      {4, 0, 0},     {4, 8191, 0},    {4, 8192, 1},      {4, 16383, 1},     {4, 16384, 2},
      {4, 24575, 2}, {4, 24576, 3},   {4, 32767, 3},     {5, 6553, 0},      {5, 6554, 1},
      {5, 13107, 1}, {5, 13108, 2},   {5, 19660, 2},     {5, 19661, 3},     {5, 26214, 3},
      {5, 26215, 4}, {5, 32767, 4},   {70, 0, 0},        {70, 32767, 69},   {640, 346, 6},
      {480, 130, 1}, {70, 10982, 23}, {640, 16384, 320}, {480, 16384, 240}, {70, 16384, 35},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scale(c.r, c.n), c.result) << "r=" << c.r << " N=" << c.n;
  }
}

TEST(Scaling, EveryResultOfFiveAndSeventyIsReachedEvenly) {
  for (int16_t n : {4, 5, 70}) {
    std::vector<int> counts(n, 0);
    // The counter is an int because an int16_t could never pass 32767 and end the loop.
    for (int r = 0; r <= 32767; r++) {
      counts[Scale(static_cast<int16_t>(r), n)]++;
    }
    for (int k = 0; k < n; k++) {
      // 32768 draws rarely divide evenly: for 5 the quotient is 6553 with 3 over, so three results
      // get 6554 draws and two get 6553.
      EXPECT_GE(counts[k], 32768 / n) << "N=" << n << " k=" << k;
      EXPECT_LE(counts[k], 32768 / n + 1) << "N=" << n << " k=" << k;
    }
  }
}

}  // namespace
