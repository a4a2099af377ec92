// The saver's own pointer of the real displays: where it may go, the fish
// drawn into a frame and taken out again with the right damage, the fish
// enlarged to the desktop's cursor size, and its moves in the queue, which
// are not input.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/real_display.h"
#include "platform/engine/resources.h"

namespace {

using bf::IconImage;
using bf::Rect;
using bf::SaverPointer;

IconImage Fish() {
  for (size_t i = 0; i < bf::kEmbeddedResources.count; i++) {
    const bf::EmbeddedResource& r = bf::kEmbeddedResources.entries[i];
    if (r.kind == bf::ResourceKind::kCursor) {
      if (auto image = bf::ParseIconFile(r.data, r.size, r.kind)) {
        return *image;
      }
    }
  }
  ADD_FAILURE() << "no cursor among the resources";
  return IconImage{};
}

// A frame of a display: a picture of its own, and the damage marked on it.
class Frame : public bf::DrawTarget {
 public:
  Frame() : bitmap_(bf::Bitmap::Create(200, 100, 0)) {
    for (int32_t y = 0; y < 100; y++)
      for (int32_t x = 0; x < 200; x++)
        bitmap_->Set(x, y, static_cast<uint32_t>(x * 1000 + y));
  }
  bf::Canvas Pixels() override { return bitmap_->View(); }
  Rect Clip() override { return Rect{0, 0, 200, 100}; }
  void Damaged(const Rect& r) override { damage.push_back(r); }
  bool AsDrawn() const {
    for (int32_t y = 0; y < 100; y++)
      for (int32_t x = 0; x < 200; x++)
        if (bitmap_->At(x, y) != static_cast<uint32_t>(x * 1000 + y))
          return false;
    return true;
  }
  const bf::Bitmap& Shown() const { return *bitmap_; }
  std::vector<Rect> damage;

 private:
  std::unique_ptr<bf::Bitmap> bitmap_;
};

TEST(SaverPointer, StaysOnTheScreenAndSaysWhetherItMoved) {
  SaverPointer p;
  p.Bound(200, 100, POINT{500, -5});
  EXPECT_EQ(p.Position().x, 199);
  EXPECT_EQ(p.Position().y, 0);
  EXPECT_TRUE(p.MoveTo(30, 40));
  EXPECT_FALSE(p.MoveTo(30, 40));
  EXPECT_TRUE(p.MoveBy(30, 20));
  EXPECT_EQ(p.Position().x, 60);
  EXPECT_EQ(p.Position().y, 60);
  EXPECT_TRUE(p.MoveBy(-1000, 1000));
  EXPECT_EQ(p.Position().x, 0);
  EXPECT_EQ(p.Position().y, 99);
  EXPECT_FALSE(p.MoveBy(-1, 1)) << "held at the corner";
}

TEST(SaverPointer, DrawsTheCursorIntoAFrameAndTakesItOutWithItsDamage) {
  const IconImage fish = Fish();
  SaverPointer p;
  p.Bound(200, 100, POINT{100, 50});
  ASSERT_TRUE(p.Keep(7, fish));
  Frame frame;

  // First shown: its area is damaged, its pixels are the cursor's; taken
  // out, the frame is as the saver drew it.
  p.DrawInto(frame, 7);
  const Rect first{100 - fish.hotX, 50 - fish.hotY, 100 - fish.hotX + fish.width,
                   50 - fish.hotY + fish.height};
  ASSERT_EQ(frame.damage.size(), 1u);
  EXPECT_EQ(frame.damage[0], first);
  int shown = 0, differ = 0;
  for (int32_t y = 0; y < fish.height; y++) {
    for (int32_t x = 0; x < fish.width; x++) {
      const size_t i = fish.At(x, y);
      const uint32_t under = static_cast<uint32_t>((first.left + x) * 1000 + first.top + y);
      const uint32_t want = fish.mask[i] ? (under ^ fish.xorPixel[i]) : fish.xorPixel[i];
      shown++;
      differ += frame.Shown().At(first.left + x, first.top + y) != want;
    }
  }
  EXPECT_EQ(differ, 0) << "of " << shown;
  p.TakeOut(frame);
  EXPECT_TRUE(frame.AsDrawn());

  // Shown again where it was: nothing to damage.
  frame.damage.clear();
  p.DrawInto(frame, 7);
  p.TakeOut(frame);
  EXPECT_TRUE(frame.damage.empty());

  // A step: where it was and where it is, in one piece.
  p.MoveBy(3, -2);
  p.DrawInto(frame, 7);
  p.TakeOut(frame);
  ASSERT_EQ(frame.damage.size(), 1u);
  EXPECT_EQ(frame.damage[0], (Rect{first.left, first.top - 2, first.right + 3, first.bottom}));

  // A jump: both areas apart.
  frame.damage.clear();
  p.MoveTo(10 + fish.hotX, 10 + fish.hotY);
  p.DrawInto(frame, 7);
  p.TakeOut(frame);
  ASSERT_EQ(frame.damage.size(), 2u);
  EXPECT_EQ(frame.damage[0],
            (Rect{first.left + 3, first.top - 2, first.right + 3, first.bottom - 2}));
  EXPECT_EQ(frame.damage[1], (Rect{10, 10, 10 + fish.width, 10 + fish.height}));

  // No cursor: where it was is given back, and nothing drawn.
  frame.damage.clear();
  p.DrawInto(frame, 0);
  ASSERT_EQ(frame.damage.size(), 1u);
  EXPECT_EQ(frame.damage[0], (Rect{10, 10, 10 + fish.width, 10 + fish.height}));
  EXPECT_TRUE(frame.AsDrawn());
  p.TakeOut(frame);
  EXPECT_TRUE(frame.AsDrawn());
}

TEST(CursorScale, IsTheDesktopsCursorSizeOver32RoundedAndAtLeast1) {
  const struct {
    int32_t size, scale;
  } kCases[] = {{0, 1},  {16, 1}, {24, 1}, {32, 1}, {47, 1}, {48, 2},
                {64, 2}, {79, 2}, {80, 3}, {96, 3}, {128, 4}};
  for (const auto& c : kCases)
    EXPECT_EQ(bf::CursorScaleForSize(c.size), c.scale) << c.size;
}

TEST(CursorScale, EnlargesEveryPixelAndTheHotSpot) {
  const IconImage fish = Fish();
  for (int32_t factor : {1, 2, 3}) {
    SCOPED_TRACE(factor);
    const auto big = bf::ScaledCursor(fish, factor);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->width, fish.width * factor);
    EXPECT_EQ(big->height, fish.height * factor);
    EXPECT_EQ(big->hotX, fish.hotX * factor);
    EXPECT_EQ(big->hotY, fish.hotY * factor);
    int differ = 0;
    for (int32_t y = 0; y < big->height; y++) {
      for (int32_t x = 0; x < big->width; x++) {
        const size_t from = fish.At(x / factor, y / factor), to = big->At(x, y);
        differ += big->mask[to] != fish.mask[from] || big->xorPixel[to] != fish.xorPixel[from];
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

// What a paced display holds a frame for: the saver's own move is not
// input, and does not end the wait; a move of the user's joining it, or any
// other message, is.
TEST(MessageQueue, TheSaversOwnMoveIsNotInputUntilTheUsersJoinsIt) {
  constexpr HWND kWindow = 5;
  enum Post { kOwnMove, kUserMove, kKey, kTake };
  const struct {
    std::vector<Post> posts;
    bool input;
    size_t size;
  } cases[] = {
      {{}, false, 0},
      {{kOwnMove}, false, 1},
      {{kOwnMove, kOwnMove}, false, 1},
      {{kOwnMove, kUserMove}, true, 1},
      {{kUserMove, kOwnMove}, true, 1},
      {{kUserMove}, true, 1},
      {{kKey, kOwnMove}, true, 2},
      {{kOwnMove, kKey}, true, 2},
      {{kKey, kTake, kOwnMove}, false, 1},
      {{kUserMove, kTake, kOwnMove}, false, 1},
      {{kOwnMove, kTake}, false, 0},
  };
  for (const auto& c : cases) {
    bf::MessageQueue queue;
    for (const Post p : c.posts) {
      MSG msg{};
      switch (p) {
        case kOwnMove:
          queue.PostMouseMove(kWindow, 0, MAKELPARAM(1, 2), true);
          break;
        case kUserMove:
          queue.PostMouseMove(kWindow, MK_LBUTTON, MAKELPARAM(3, 4));
          break;
        case kKey:
          queue.Post(MSG{kWindow, WM_KEYDOWN, 'X', 1});
          break;
        case kTake:
          queue.Take(&msg, 0, 0, 0, true);
          break;
      }
    }
    EXPECT_EQ(queue.HoldsInput(), c.input) << ::testing::PrintToString(c.posts);
    EXPECT_EQ(queue.Size(), c.size) << ::testing::PrintToString(c.posts);
  }
}

}  // namespace
