// The damage a surface sends: small drawings apart, overlapping and
// touching ones merged where the box hardly grows, and nothing drawn ever
// left out, whatever the count.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/damage_list.h"

namespace {

using bf::DamageList;
using bf::Rect;

// Every rectangle added lies inside one of the list's.
bool Covers(const DamageList& list, const std::vector<Rect>& added) {
  // One listed rectangle must hold the whole of an added one: a rectangle covered only by several
  // listed ones together counts as left out. With nothing added the result is true.
  for (const Rect& a : added) {
    bool inside = false;
    for (const Rect& r : list.Rects())
      inside = inside ||
               (r.left <= a.left && r.top <= a.top && r.right >= a.right && r.bottom >= a.bottom);
    if (!inside)
      return false;
  }
  return true;
}

// One row of the merge table: the rectangles in the order they are added, and what the list must
// then hold, in any order.
struct Case {
  const char* what;
  std::vector<Rect> added;
  std::vector<Rect> expected;
};

TEST(DamageList, MergesOnlyWhereTheBoxHardlyGrows) {
  // In the bubble row the joint box is 14 x 16 = 224 pixels, less than the 169 + 169 of the two
  // drawings. The diagonal pair would need 400 pixels for 200 drawn, so it stays apart.
  const std::vector<Case> cases = {
      {"ten shimmer blocks far apart stay ten",
       {{0, 0, 26, 26},
        {100, 0, 126, 26},
        {200, 0, 226, 26},
        {300, 0, 326, 26},
        {400, 0, 426, 26},
        {0, 100, 26, 126},
        {100, 100, 126, 126},
        {200, 100, 226, 126},
        {300, 100, 326, 126},
        {400, 100, 426, 126}},
       {{0, 0, 26, 26},
        {100, 0, 126, 26},
        {200, 0, 226, 26},
        {300, 0, 326, 26},
        {400, 0, 426, 26},
        {0, 100, 26, 126},
        {100, 100, 126, 126},
        {200, 100, 226, 126},
        {300, 100, 326, 126},
        {400, 100, 426, 126}}},
      {"a bubble erased and drawn a step up is one",
       {{50, 50, 63, 63}, {49, 47, 62, 60}},
       {{49, 47, 63, 63}}},
      {"one inside another is the outer", {{10, 10, 20, 20}, {0, 0, 100, 100}}, {{0, 0, 100, 100}}},
      {"two side by side are one", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
      {"a diagonal pair stays two",
       {{0, 0, 10, 10}, {10, 10, 20, 20}},
       {{0, 0, 10, 10}, {10, 10, 20, 20}}},
      {"a bridge between two joins all three",
       {{0, 0, 10, 10}, {20, 0, 30, 10}, {10, 0, 20, 10}},
       {{0, 0, 30, 10}}},
      {"empty ones are nothing", {{5, 5, 5, 9}, {7, 7, 3, 9}}, {}},
  };
  for (const Case& c : cases) {
    DamageList list;
    for (const Rect& r : c.added)
      list.Add(r);
    std::vector<Rect> got = list.Rects();
    // All four edges take part, so two lists with the same rectangles sort alike and the
    // comparison does not depend on the order the list keeps.
    const auto order = [](const Rect& a, const Rect& b) {
      return std::tie(a.top, a.left, a.bottom, a.right) <
             std::tie(b.top, b.left, b.bottom, b.right);
    };
    std::vector<Rect> want = c.expected;
    std::sort(got.begin(), got.end(), order);
    std::sort(want.begin(), want.end(), order);
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(DamageList, PastItsCapNothingIsLeftOut) {
  DamageList list;
  std::vector<Rect> added;
  for (int32_t i = 0; i < 3000; i++) {
    // A grid of 60 columns and 50 rows, 10 pixels apart: i = 61 gives (10, 10). The squares are 2
    // x 2, so 8 empty pixels lie between neighbours.
    const int32_t x = (i % 60) * 10, y = (i / 60) * 10;
    added.push_back(Rect{x, y, x + 2, y + 2});
    list.Add(added.back());
  }
  EXPECT_LE(list.Rects().size(), DamageList::kMostRects);
  EXPECT_TRUE(Covers(list, added));
  // Still far from one box over all of it.
  EXPECT_LT(list.Area(), 600 * 500 / 2);
}

TEST(DamageList, MergesDownToACountByTheLeastGrowth) {
  DamageList list;
  // Joining either pair on the top row turns 200 pixels into a 40 x 10 box, a growth of 200.
  // Joining the two at x = 500 would grow by 4900, so the fifth rectangle stays alone.
  const std::vector<Rect> added = {
      {0, 0, 10, 10}, {30, 0, 40, 10}, {500, 500, 510, 510}, {500, 0, 510, 10}, {530, 0, 540, 10}};
  for (const Rect& r : added)
    list.Add(r);
  // All five must still be apart here, or the merging below would have less to do than the two
  // joins it is tested for.
  ASSERT_EQ(list.Rects().size(), 5u);
  list.MergeDownTo(3);
  EXPECT_TRUE(Covers(list, added));
  std::vector<Rect> got = list.Rects();
  std::sort(got.begin(), got.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.top, a.left) < std::tie(b.top, b.left);
  });
  EXPECT_EQ(got, (std::vector<Rect>{{0, 0, 40, 10}, {500, 0, 540, 10}, {500, 500, 510, 510}}));
  // Taken out oldest first, and gone from the list.
  const std::vector<Rect> first = list.Take(2);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(list.Rects().size(), 1u);
  // Asking for more than is left gives what there is and empties the list.
  EXPECT_EQ(list.Take(5).size(), 1u);
  EXPECT_TRUE(list.Empty());
}

// A commit takes what fits, the oldest first, and what does not waits in
// its order; a later one that fits still goes: here at most 26 pixels.
TEST(DamageList, TakesWhatIsAcceptedAndKeepsTheRestInOrder) {
  DamageList list;
  const std::vector<Rect> added = {{0, 0, 3, 3},     {100, 0, 104, 4}, {200, 0, 202, 2},
                                   {300, 0, 303, 3}, {400, 0, 401, 1}, {500, 0, 505, 5}};
  for (const Rect& r : added)
    list.Add(r);
  int64_t room = 26;
  // The callback changes room as it accepts, so the result depends on the order of the calls: 26 -
  // 9 - 16 leaves 1, which refuses the areas 4 and 9, takes the single pixel, and then refuses 25.
  const std::vector<Rect> taken = list.TakeAccepted([&](const Rect& r) {
    const int64_t area = static_cast<int64_t>(r.Width()) * r.Height();
    if (area > room)
      return false;
    room -= area;
    return true;
  });
  EXPECT_EQ(taken, (std::vector<Rect>{{0, 0, 3, 3}, {100, 0, 104, 4}, {400, 0, 401, 1}}));
  // Compared unsorted, since the order of those left waiting is part of what is tested.
  EXPECT_EQ(list.Rects(),
            (std::vector<Rect>{{200, 0, 202, 2}, {300, 0, 303, 3}, {500, 0, 505, 5}}));
}

}  // namespace
