// The bookkeeping that lets the monitor sleep while the saver warps the
// pointer: the user's input is told from the motion of the saver's own
// warps.
#include <gtest/gtest.h>

#include "platform/x11/input_idle.h"

namespace {

constexpr uint64_t kSecond = 1000000000ull;

TEST(InputIdle, TheSaversOwnWarpsDoNotCountAsInput) {
  bf::InputIdle idle(0);
  // A tick of the fish: a warp, then the motion it brings, over 10 s.
  for (int tick = 1; tick <= 100; tick++) {
    idle.Warped(100 + tick, 50);
    EXPECT_FALSE(idle.Motion(100 + tick, 50, tick * kSecond / 10)) << tick;
  }
  EXPECT_EQ(idle.IdleNs(10 * kSecond), 10 * kSecond);
  EXPECT_EQ(idle.PendingWarps(), 0u);
}

TEST(InputIdle, TheUsersMotionKeysAndButtonsCount) {
  bf::InputIdle idle(0);
  idle.Warped(10, 10);
  // The user moved the pointer elsewhere before the warp's motion came.
  EXPECT_TRUE(idle.Motion(300, 200, 2 * kSecond));
  EXPECT_EQ(idle.IdleNs(5 * kSecond), 3 * kSecond);
  // The warp's own motion still is the warp's.
  EXPECT_FALSE(idle.Motion(10, 10, 6 * kSecond));
  EXPECT_EQ(idle.IdleNs(6 * kSecond), 4 * kSecond);
  idle.Input(7 * kSecond);  // a key or a button
  EXPECT_EQ(idle.IdleNs(8 * kSecond), 1 * kSecond);
  EXPECT_EQ(idle.IdleNs(6 * kSecond), 0u);  // a clock read before: no time has passed
}

TEST(InputIdle, WarpsSeenOutOfOrderOrThatMadeNoMotionAreDropped) {
  bf::InputIdle idle(0);
  // Three warps; only the last one's motion arrives (the server merged
  // them): the earlier ones are seen with it.
  idle.Warped(1, 1);
  idle.Warped(2, 1);
  idle.Warped(3, 1);
  EXPECT_FALSE(idle.Motion(3, 1, kSecond));
  EXPECT_EQ(idle.PendingWarps(), 0u);
  EXPECT_TRUE(idle.Motion(2, 1, 2 * kSecond)) << "that warp was already seen";
  // Warps that went nowhere leave no motion: no more than 64 are kept.
  for (int i = 0; i < 200; i++)
    idle.Warped(i, 7);
  EXPECT_EQ(idle.PendingWarps(), 64u);
  EXPECT_TRUE(idle.Motion(0, 7, 3 * kSecond)) << "long forgotten";
  EXPECT_FALSE(idle.Motion(199, 7, 4 * kSecond));
  EXPECT_EQ(idle.IdleNs(4 * kSecond), 1 * kSecond);
}

}  // namespace
