// The real bubblefish on a headless sway with outputs as desktops have
// them: scaled, rotated, several side by side, and changing during the run.
// Read with grim, which gives every output at its real pixels, upright.
// Skipped, with the reason, where sway, swaybg, grim or wtype is missing.
#include <wayland-client.h>

#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "platform/wayland/wayland_layout.h"
#include "run_program.h"
#include "sway.h"

namespace {

using namespace bf::test;

constexpr uint32_t kTint = 0x9B9BFF;
// A rectangle of a colour of its own in the upper left, so that no turn or
// mirror of the picture is the picture.
constexpr int32_t kBoxLeft = 100, kBoxTop = 80, kBoxWidth = 190, kBoxHeight = 140;
constexpr uint32_t kBoxColour = 0x30E060;

// Four upright bands of colour, and the rectangle.
std::unique_ptr<bf::Bitmap> Picture(int32_t width, int32_t height) {
  static constexpr uint32_t kBands[] = {0xF0E0D0, 0x20C0F0, 0xFFFFFF, 0x80FF40};
  auto picture = bf::Bitmap::Create(width, height, 0);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      const bool box =
          x >= kBoxLeft && x < kBoxLeft + kBoxWidth && y >= kBoxTop && y < kBoxTop + kBoxHeight;
      picture->Set(x, y, box ? kBoxColour : kBands[x * 4 / width]);
    }
  }
  return picture;
}

struct Shot {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class WaylandScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"sway", "swaybg", "swaymsg", "grim", "wtype", "setpriv"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed";
    }
  }
  void TearDown() override {
    if (keyboard_ > 0) {
      kill(keyboard_, SIGKILL);
      waitpid(keyboard_, nullptr, 0);
    }
    if (saver_ > 0) {
      kill(saver_, SIGKILL);
      waitpid(saver_, nullptr, 0);
    }
  }

  // A sway whose outputs have a mode of width × height showing the
  // picture, with a keyboard on its seat for the test.
  void StartSway(int32_t width, int32_t height, int outputs = 1, const std::string& first = "") {
    picture_ = Picture(width, height);
    sway_ = std::make_unique<Sway>(width, height, *picture_, outputs, first);
    ASSERT_TRUE(sway_->Running()) << sway_->Error();
    keyboard_ = Start(sway_->As({"wtype", "-s", "3600000", "-k", "Shift_L"}), nullptr);
    // The keyboard is there once a key typed at the desktop is taken.
    ASSERT_EQ(Wait(Start(sway_->As({"wtype", "-k", "Shift_L"}), nullptr)), 0);
  }
  Shot Screen(const std::string& output = "") const {
    Shot s;
    s.pixels = sway_->Screen(&s.width, &s.height, output);
    return s;
  }
  // The saver shows: its ring, black, down the left edge.
  static bool Ringed(const Shot& s) {
    if (s.pixels.empty())
      return false;
    int ring = 0;
    for (int32_t y = 0; y < s.height; y++)
      ring += s.At(0, y) == 0;
    return ring > s.height * 9 / 10;
  }
  void StartSaver(const std::vector<std::string>& environment = {}) {
    errors_.reset(std::tmpfile());
    saver_ = Start(sway_->As({BF_X11_PROGRAM, "/S"}, environment), nullptr, -1,
                   errors_ ? fileno(errors_.get()) : -1);
  }
  // What the saver said, and whether it has ended: for a failure's message.
  std::string SaverState() {
    std::string said = "; the saver ";
    int status = 0;
    if (saver_ > 0 && waitpid(saver_, &status, WNOHANG) == saver_) {
      saver_ = -1;
      said += "ended (wait status " + std::to_string(status) + ")";
    } else {
      said += "runs";
    }
    if (errors_) {
      std::rewind(errors_.get());
      char line[512];
      while (std::fgets(line, sizeof line, errors_.get()) != nullptr)
        said += std::string("; ") + line;
    }
    return said;
  }
  int EndSaver() {
    EXPECT_EQ(Wait(Start(sway_->As({"wtype", "x"}), nullptr)), 0);
    const int status = Wait(saver_);
    saver_ = -1;
    return status;
  }

  std::unique_ptr<bf::Bitmap> picture_;
  std::unique_ptr<Sway> sway_;
  pid_t keyboard_ = -1;
  pid_t saver_ = -1;
  std::unique_ptr<FILE, int (*)(FILE*)> errors_{nullptr, std::fclose};
};

// How much of `shown` is `desktop` tinted, pixel for pixel (the shimmer,
// bubbles and fish change a few).
double TintedShare(const Shot& shown, const Shot& desktop) {
  if (shown.width != desktop.width || shown.height != desktop.height || shown.pixels.empty())
    return 0;
  size_t same = 0;
  for (size_t i = 0; i < shown.pixels.size(); i++)
    same += shown.pixels[i] == (desktop.pixels[i] & kTint);
  return static_cast<double>(same) / shown.pixels.size();
}

// The length of the longest run of `colour` along a row or a column
// through the middle of where it is, as most rows (columns) have it.
int RunOf(const Shot& s, uint32_t colour, bool across) {
  std::vector<int> runs;
  const int32_t lines = across ? s.height : s.width, along = across ? s.width : s.height;
  for (int32_t line = 0; line < lines; line++) {
    int best = 0, run = 0;
    for (int32_t i = 0; i < along; i++) {
      const uint32_t p = across ? s.At(i, line) : s.At(line, i);
      run = p == colour ? run + 1 : 0;
      best = std::max(best, run);
    }
    if (best > 0)
      runs.push_back(best);
  }
  if (runs.empty())
    return 0;
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

struct Scaled {
  const char* config;
  int32_t width, height;  // the mode
};

class WaylandScaled : public WaylandScreens, public ::testing::WithParamInterface<Scaled> {};

// At scale 2 and 1.5 the copy the saver takes and the picture it shows are
// the output's real pixels: the whole desktop, the rectangle at its own
// size, the ring one pixel wide.
TEST_P(WaylandScaled, ShowsTheWholeDesktopAtItsRealPixels) {
  StartSway(GetParam().width, GetParam().height, 1, GetParam().config);
  const Shot desktop = Screen();
  ASSERT_EQ(desktop.width, GetParam().width);
  ASSERT_EQ(desktop.height, GetParam().height);
  // swaybg draws at a whole scale, which the compositor brings down to 1.5:
  // there the rectangle may lose a pixel's width to the blend at its edges.
  const int across = RunOf(desktop, kBoxColour, true), down = RunOf(desktop, kBoxColour, false);
  ASSERT_NEAR(across, kBoxWidth, 1) << "the desktop at real pixels";
  ASSERT_NEAR(down, kBoxHeight, 1);
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Ringed(Screen()); }, 20000))
      << "the saver shows" << SaverState();
  const Shot shown = Screen();
  EXPECT_GT(TintedShare(shown, desktop), 0.97);
  EXPECT_EQ(RunOf(shown, kBoxColour & kTint, true), across);
  EXPECT_EQ(RunOf(shown, kBoxColour & kTint, false), down);
  int thin = 0;
  for (int32_t y = 40; y < shown.height - 40; y++)
    thin += shown.At(0, y) == 0 && shown.At(1, y) != 0;
  EXPECT_GT(thin, (shown.height - 80) * 9 / 10) << "the ring is one real pixel wide";
  EXPECT_EQ(EndSaver(), 18);
}

INSTANTIATE_TEST_SUITE_P(Scales, WaylandScaled,
                         ::testing::Values(Scaled{"scale 2", 640, 480},
                                           Scaled{"scale 1.5", 960, 720}),
                         [](const auto& info) { return info.index == 0 ? "Two" : "OneAndAHalf"; });

std::string TurnName(const ::testing::TestParamInfo<const char*>& info) {
  static const char* const kNames[] = {"Quarter", "Half", "FlippedQuarter", "Flipped"};
  return kNames[info.index];
}

class WaylandTurned : public WaylandScreens, public ::testing::WithParamInterface<const char*> {};

// A turned or mirrored output shows the desktop as it stands, upright,
// every row and column of it.
TEST_P(WaylandTurned, ShowsTheDesktopUpright) {
  StartSway(640, 480, 1, GetParam());
  const Shot desktop = Screen();
  ASSERT_FALSE(desktop.pixels.empty());
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Ringed(Screen()); }, 20000))
      << "the saver shows" << SaverState();
  const Shot shown = Screen();
  ASSERT_EQ(shown.width, desktop.width);
  EXPECT_GT(TintedShare(shown, desktop), 0.97);
  EXPECT_EQ(EndSaver(), 18);
}

INSTANTIATE_TEST_SUITE_P(Transforms, WaylandTurned,
                         ::testing::Values("transform 90", "transform 180", "transform flipped-90",
                                           "transform flipped"),
                         TurnName);

// Two outputs side by side are one screen: both animated, each showing its
// own part of the desktop, and the fish, which starts in the middle, swims
// onto the second.
TEST_F(WaylandScreens, TwoOutputsAreOneAnimatedScreen) {
  StartSway(640, 480, 2);
  const Shot desktop = Screen();
  ASSERT_EQ(desktop.width, 1280);
  StartSaver();
  // The ring, drawn once round the whole screen, runs down its left edge,
  // the first output's, and its right one, the second's (each output's
  // surface shows on its own: both are waited for).
  const auto rightRing = [](const Shot& s) {
    int ring = 0;
    for (int32_t y = 0; y < s.height; y++)
      ring += s.At(s.width - 1, y) == 0;
    return ring;
  };
  Shot first;
  ASSERT_TRUE(WaitFor(
      [&] {
        first = Screen();
        return Ringed(first) && rightRing(first) > first.height / 2;
      },
      20000))
      << "the saver shows on both";
  EXPECT_GT(TintedShare(first, desktop), 0.95);
  EXPECT_GT(rightRing(first), first.height * 8 / 10);
  const Shot second = Screen("HEADLESS-2");
  ASSERT_EQ(second.width, 640);
  EXPECT_TRUE(WaitFor([&] { return Screen("HEADLESS-2").pixels != second.pixels; }, 10000))
      << "the second output is animated";
  // The fish is the one white thing (the tint leaves none).
  EXPECT_TRUE(WaitFor(
      [&] {
        const Shot s = Screen("HEADLESS-2");
        return std::count(s.pixels.begin(), s.pixels.end(), 0xFFFFFFu) > 20;
      },
      20000))
      << "the fish on the second output";
  EXPECT_EQ(EndSaver(), 18);
  EXPECT_TRUE(WaitFor([&] { return TintedShare(Screen(), desktop) < 0.5; }))
      << "both outputs show the desktop again";
  EXPECT_TRUE(WaitFor([&] { return Screen().pixels == desktop.pixels; }));
}

// An output that comes during the run is covered with its own picture,
// tinted, and the rest goes on; one taken away leaves the rest going on.
TEST_F(WaylandScreens, AnOutputAddedOrRemovedMidRunIsFollowed) {
  StartSway(640, 480, 2);
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Ringed(Screen()); }, 20000))
      << "the saver shows" << SaverState();
  ASSERT_TRUE(sway_->Msg("create_output"));
  ASSERT_TRUE(sway_->Msg("output HEADLESS-3 pos 1280 0"));
  // Covered: every pixel tinted (no bit the tint takes away), the picture
  // as the desktop had drawn it by then.
  EXPECT_TRUE(WaitFor(
      [&] {
        const Shot third = Screen("HEADLESS-3");
        return third.width == 640 && std::all_of(third.pixels.begin(), third.pixels.end(),
                                                 [](uint32_t p) { return (p & ~kTint) == 0; });
      },
      20000))
      << "the new output is covered, tinted";
  ASSERT_TRUE(sway_->Msg("output HEADLESS-2 disable"));
  const Shot first = Screen("HEADLESS-1");
  EXPECT_TRUE(WaitFor([&] { return Screen("HEADLESS-1").pixels != first.pixels; }, 10000))
      << "the first output goes on";
  EXPECT_EQ(EndSaver(), 18);
}

// An output turned or rescaled during the run cannot be shown anew without
// uncovering it to copy it: the run ends as on the user's input, and the
// desktop shows whole.
class WaylandChanged : public WaylandScreens, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaylandChanged, EndsTheRunAsOnInput) {
  StartSway(640, 480, 1);
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Ringed(Screen()); }, 20000))
      << "the saver shows" << SaverState();
  ASSERT_TRUE(sway_->Msg(std::string("output HEADLESS-1 ") + GetParam()));
  EXPECT_EQ(Wait(saver_, 10000), 18);
  saver_ = -1;
  EXPECT_TRUE(WaitFor([&] {
    const Shot now = Screen();
    return !now.pixels.empty() && !Ringed(now) &&
           std::count(now.pixels.begin(), now.pixels.end(), kBoxColour) > 1000;
  })) << "the desktop shows again";
}

std::string ChangeName(const ::testing::TestParamInfo<const char*>& info) {
  static const char* const kNames[] = {"Turned", "Rescaled"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(MidRun, WaylandChanged, ::testing::Values("transform 90", "scale 2"),
                         ChangeName);

// Two savers at once (two steps of an idle daemon, say): the key that ends
// one ends both, as on X11. The compositor gives the keyboard to one of
// them alone; the other ends as the keyboard comes to it when the first
// goes. The key comes once the second has shown its first frame, which
// its protocol log tells: it is then up, under the first or over it.
TEST_F(WaylandScreens, TwoSaversEndOnOneKey) {
  StartSway(640, 480, 1);
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Ringed(Screen()); }, 20000))
      << "the first saver shows" << SaverState();
  const std::string log = sway_->Dir() + "/second.log";
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  const pid_t second =
      Start(sway_->As({BF_X11_PROGRAM, "/S"}, {"WAYLAND_DEBUG=client"}), nullptr, -1, out);
  close(out);
  // The callback of its first frame, asked for with its first commit, and
  // its end.
  const auto firstFrameShown = [&] {
    const std::string text = ReadWhole(log);
    const std::string asked = ".frame(new id wl_callback@";
    const size_t at = text.find(asked);
    if (at == std::string::npos)
      return false;
    const size_t id = at + asked.size();
    const std::string callback = "wl_callback@" + text.substr(id, text.find(')', id) - id);
    return text.find(callback + ".done(", id) != std::string::npos;
  };
  EXPECT_TRUE(WaitFor(firstFrameShown, 20000)) << "the second saver shows";
  EXPECT_EQ(EndSaver(), 18) << "the first";
  const int status = Wait(second);
  EXPECT_EQ(status, 18) << "the second";
  EXPECT_TRUE(WaitFor([&] {
    const Shot now = Screen();
    return !now.pixels.empty() && !Ringed(now);
  })) << "the desktop shows again";
}

// A compositor with no output: no monitor is on, which the one line says,
// with what to do; the X display is used instead where there is one.
TEST_F(WaylandScreens, NoMonitorOnIsOneLineThatSaysSo) {
  StartSway(640, 480, 0);
  const std::string noMonitor =
      "bubblefish: no monitor is on (the Wayland compositor has no output; turn one on, then "
      "start bubblefish again)";
  const struct {
    std::vector<std::string> environment;
    std::string line;
  } kCases[] = {
      {{"BUBBLEFISH_BACKEND=wayland"}, noMonitor + "\n"},
      {{}, noMonitor + ", and DISPLAY is not set\n"},
  };
  for (const auto& c : kCases) {
    StartSaver(c.environment);
    EXPECT_EQ(Wait(saver_), 255) << c.line;
    saver_ = -1;
    std::string said;
    std::rewind(errors_.get());
    for (char line[512]; std::fgets(line, sizeof line, errors_.get()) != nullptr;)
      said += line;
    EXPECT_EQ(said, c.line);
  }
}

// --- the layout, apart from a compositor ---

using bf::Rect;
using bf::wayland::LayOut;
using bf::wayland::OutputPlace;

struct LayoutCase {
  const char* what;
  std::vector<OutputPlace> outputs;
  int32_t width, height;
  std::vector<Rect> regions;
};

TEST(WaylandLayout, TheScreenIsEveryOutputAtTheDensestOnesPixels) {
  const std::vector<LayoutCase> cases = {
      {"one output", {{0, 0, 640, 480, 640, 480}}, 640, 480, {{0, 0, 640, 480}}},
      {"scale 2: its real pixels", {{0, 0, 320, 240, 640, 480}}, 640, 480, {{0, 0, 640, 480}}},
      {"scale 1.5", {{0, 0, 640, 480, 960, 720}}, 960, 720, {{0, 0, 960, 720}}},
      {"side by side",
       {{0, 0, 640, 480, 640, 480}, {640, 0, 640, 480, 640, 480}},
       1280,
       480,
       {{0, 0, 640, 480}, {640, 0, 1280, 480}}},
      {"one left of and above the other",
       {{0, 0, 640, 480, 640, 480}, {-800, -120, 800, 600, 800, 600}},
       1440,
       600,
       {{800, 120, 1440, 600}, {0, 0, 800, 600}}},
      {"a scale-2 output beside a scale-1 one: the plain one drawn at twice",
       {{0, 0, 1920, 1080, 1920, 1080}, {1920, 0, 1920, 1080, 3840, 2160}},
       7680,
       2160,
       {{0, 0, 3840, 2160}, {3840, 0, 7680, 2160}}},
      {"turned: its pixels upright", {{0, 0, 480, 640, 480, 640}}, 480, 640, {{0, 0, 480, 640}}},
  };
  for (const LayoutCase& c : cases) {
    const auto layout = LayOut(c.outputs);
    EXPECT_EQ(layout.width, c.width) << c.what;
    EXPECT_EQ(layout.height, c.height) << c.what;
    EXPECT_EQ(layout.regions, c.regions) << c.what;
  }
}

// Past 32767 the whole layout is made smaller to fit: every output keeps a
// part of the screen, side by side with no gap, the last at the edge.
TEST(WaylandLayout, ALayoutPast32767IsMadeSmallerToFitWhole) {
  std::vector<OutputPlace> outputs;
  for (int32_t i = 0; i < 10; i++)
    outputs.push_back(OutputPlace{i * 3840, 0, 3840, 2160, 3840, 2160});
  const auto layout = LayOut(outputs);
  EXPECT_EQ(layout.width, 32767);
  EXPECT_EQ(layout.height, 1843);
  ASSERT_EQ(layout.regions.size(), 10u);
  EXPECT_EQ(layout.regions.front().left, 0);
  for (size_t i = 1; i < layout.regions.size(); i++)
    EXPECT_EQ(layout.regions[i].left, layout.regions[i - 1].right) << i;
  EXPECT_EQ(layout.regions.back().right, 32767);
  EXPECT_EQ(layout.regions.back().bottom, 1843);
}

}  // namespace
