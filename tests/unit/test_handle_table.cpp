// The Windows platform's tables of 16-bit handles for real, pointer-wide ones.
#include <gtest/gtest.h>

#include <set>

#include "platform/windows/handle_table.h"

namespace {

using bf::HandleTable;

// Real handles above 32 bits, as on 64-bit Windows.
constexpr uintptr_t Real(uintptr_t n) {
  // Bit 40 is set in each value, so a table that kept only 32 bits would not return what was
  // entered: Real(1) is 0x10000000010.
  return (uintptr_t{1} << 40) + n * 16;
}

TEST(HandleTable, ZeroIsNoObjectBothWays) {
  HandleTable table(8);
  EXPECT_EQ(table.Enter(0), 0);
  EXPECT_EQ(table.Get(0), 0u);
  EXPECT_EQ(table.Get(9), 0u) << "beyond the table";
  EXPECT_EQ(table.Get(3), 0u) << "not in use";
  // Removing zero or an unused handle does nothing; in particular the live count must not drop
  // below zero.
  table.Remove(0);
  table.Remove(7);
  EXPECT_EQ(table.Live(), 0u);
}

TEST(HandleTable, AnObjectKeepsItsHandleUntilRemoved) {
  HandleTable table(8);
  const uint16_t a = table.Enter(Real(1));
  const uint16_t b = table.Enter(Real(2));
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(table.Enter(Real(1)), a) << "the same object twice: the same handle";
  EXPECT_EQ(table.Find(Real(2)), b);
  EXPECT_EQ(table.Get(a), Real(1));
  table.Remove(a);
  EXPECT_EQ(table.Get(a), 0u);
  EXPECT_EQ(table.Find(Real(1)), 0);
  EXPECT_EQ(table.Get(b), Real(2)) << "the other stays";
}

TEST(HandleTable, AFullTableGivesZeroAndRecoversWhenOneIsRemoved) {
  HandleTable table(4);
  std::set<uint16_t> handles;
  for (uintptr_t n = 1; n <= 4; n++)
    handles.insert(table.Enter(Real(n)));
  // Handles run from 1 to the capacity, since 0 is kept to mean "no object".
  EXPECT_EQ(handles, (std::set<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(table.Enter(Real(5)), 0) << "full";
  EXPECT_EQ(table.Find(Real(5)), 0);
  // Being full only stops new objects; one already held still gets its handle.
  EXPECT_EQ(table.Enter(Real(2)), table.Find(Real(2))) << "a known one is still found";
  const uint16_t freed = table.Find(Real(3));
  table.Remove(freed);
  EXPECT_EQ(table.Enter(Real(5)), freed) << "the one free slot";
  EXPECT_EQ(table.Live(), 4u);
}

TEST(HandleTable, HandlesAreNotReusedAtOnce) {
  // A stale handle held by mistake should not name the next object made.
  HandleTable table(16);
  // With 16 slots others are free, so the one just released is passed over; the table of four
  // above reuses it at once because nothing else is left.
  const uint16_t first = table.Enter(Real(1));
  table.Remove(first);
  EXPECT_NE(table.Enter(Real(2)), first);
}

TEST(HandleTable, AtMostAllSixteenBitHandles) {
  // The capacity asked for exceeds what 16 bits can number, so the table stops at 65535 handles
  // instead of wrapping round to 0.
  HandleTable table(100000);
  uint16_t last = 0;
  for (uintptr_t n = 1; n <= 65535; n++)
    last = table.Enter(Real(n));
  EXPECT_EQ(last, 65535);
  EXPECT_EQ(table.Enter(Real(65536)), 0);
}

}  // namespace
