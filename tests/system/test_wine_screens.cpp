// bubblefish.scr under Wine as a modern Windows machine shows it: paced, so
// that a run takes a small part of a core, and over two monitors side by side,
// the primary one on the right, so that the virtual screen starts at a
// negative x. Xvfb's own Xinerama screens all lie at (0, 0), and Wine reads
// monitors from RandR outputs, of which Xvfb has one; so the two monitors are
// the Xinerama screens of an Xephyr placed side by side, shown on an Xvfb,
// with Wine told to read Xinerama rather than RandR. Skipped, with the reason,
// where Wine, Xephyr or the cross-built saver is missing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fish.h"
#include "wine_prefix.h"
#include "xvfb.h"

namespace {

using namespace bf::test;

constexpr const char* kRunTimeout = "90";

// The reason Wine or the saver cannot run here, or "".
std::string WhyNoSaver() {
  if (std::string(BF_WINDOWS_SCR).empty()) {
    return "bubblefish.scr was not built: the build found no mingw-w64 (the bootstrap script "
           "installs g++-mingw-w64-x86-64)";
  }
  if (const std::string why = WhyNoWine(); !why.empty()) {
    return why;
  }
  if (!Installed("Xvfb") || !Installed("xdotool")) {
    return "Xvfb or xdotool is not installed (the bootstrap script installs them)";
  }
  return "";
}

// The CPU time, in clock ticks, that a process has used.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the name in parentheses: state is 3rd, utime 14th.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = -1, stime = -1;
  for (int i = 3; fields >> field; i++) {
    if (i == 14)
      utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// The only child of a process (timeout's: the program it runs), or -1.
pid_t ChildOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

class WineScreens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { skip_ = WhyNoSaver(); }
  void SetUp() override {
    if (!skip_.empty())
      GTEST_SKIP() << skip_;
  }
  void TearDown() override {
    if (display_ != nullptr)
      XCloseDisplay(display_);
    display_ = nullptr;
    prefix_.reset();
    nested_.reset();
    server_.reset();
  }

  // An Xvfb of the given size; the saver's screen unless a nested one follows.
  void StartHost(const std::string& size) {
    server_ = std::make_unique<Xvfb>(size + "x24");
    ASSERT_TRUE(server_->Running()) << "Xvfb did not start: " << server_->Error();
    host_ = server_->Name();
    screen_ = host_;
  }
  // Two 640 x 480 monitors: X's left one is Windows' second, X's right one its
  // primary, so the virtual screen is (-640, 0) to (640, 480).
  void StartTwoMonitors() {
    StartHost("1280x480");
    nested_ = std::make_unique<Xvfb>(
        std::vector<std::string>{"Xephyr", "+xinerama", "-origin", "640,0", "-screen", "640x480x24",
                                 "-origin", "0,0", "-screen", "640x480x24", "-no-host-grab",
                                 "-nolisten", "tcp"},
        host_);
    ASSERT_TRUE(nested_->Running()) << "Xephyr did not start: " << nested_->Error();
    screen_ = nested_->Name();
  }
  // Connects to the saver's screen and makes a Wine prefix of this test's own
  // on it, with unmanaged windows and, where asked, monitors from Xinerama.
  void Connect(bool xinerama) {
    ASSERT_TRUE(WaitFor([&] { return (display_ = XOpenDisplay(screen_.c_str())) != nullptr; }))
        << "cannot connect to " << screen_;
    std::vector<std::pair<std::string, std::string>> settings = {{"Managed", "N"}};
    if (xinerama) {
      settings.emplace_back("UseXRandR", "N");
    }
    prefix_ = std::make_unique<WinePrefix>("wine-screens", screen_, settings);
    ASSERT_TRUE(prefix_->Ready()) << prefix_->Error();
  }

  pid_t StartSaver(const char* fps) {
    std::vector<std::string> command = {"timeout", kRunTimeout, "env"};
    if (fps != nullptr) {
      command.push_back(std::string("BUBBLEFISH_FPS=") + fps);
    } else {
      command.push_back("-uBUBBLEFISH_FPS");
    }
    command.insert(command.end(), {"wine", BF_WINDOWS_SCR, "/s"});
    return Start(command, screen_.c_str());
  }

  int Width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int Height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  // A picture whose halves differ: a red square on the left monitor, a blue
  // one lower down on the right, a yellow band across both.
  static uint32_t Picture(int x, int y) {
    if (y >= 400 && y < 440)
      return 0xFFFF00;
    if (x >= 100 && x < 200 && y >= 60 && y < 160)
      return 0xFF0000;
    if (x >= 900 && x < 1000 && y >= 220 && y < 320)
      return 0x0000FF;
    return 0xFFFFFF;
  }
  uint32_t Tinted(int x, int y) const {
    if (x == 0 || y == 0 || x == Width() - 1 || y == Height() - 1)
      return 0;
    return Picture(x, y) & 0x9B9BFF;
  }
  void PaintRoot() { PaintPicture(display_, Width(), Height(), Picture); }
  std::vector<uint32_t> Screen() const {
    return WindowPixels(display_, DefaultRootWindow(display_), 0, 0, Width(), Height());
  }
  std::pair<int, int> Pointer() const {
    ::Window r, c;
    int x, y, wx, wy;
    unsigned m;
    XQueryPointer(display_, DefaultRootWindow(display_), &r, &c, &x, &y, &wx, &wy, &m);
    return {x, y};
  }
  // Where the fish is drawn, whole, within the given part of the screen
  // (read alone: a whole large screen is slow to search), in the screen's
  // coordinates.
  std::optional<FishAt> FishWithin(int left, int top, int width, int height) const {
    static const std::vector<Sprite> sprites = FishSprites();
    return FindFish(WindowPixels(display_, DefaultRootWindow(display_), left, top, width, height),
                    width, height, sprites, left, top);
  }
  // The fish's x, within that part, from now through `steps` changes.
  std::vector<int> FishSteps(int steps, int left, int top, int width, int height) const {
    std::vector<int> xs;
    EXPECT_TRUE(WaitFor(
        [&] {
          const auto fish = FishWithin(left, top, width, height);
          if (fish && (xs.empty() || fish->x != xs.back()))
            xs.push_back(fish->x);
          return static_cast<int>(xs.size()) > steps;
        },
        20000))
        << "the fish moved " << (xs.empty() ? 0 : xs.size() - 1) << " times, not " << steps;
    return xs;
  }
  // Points of a grid, two pixels from any edge of the picture, that show the
  // tinted picture; and how many there are.
  void CountShowing(const std::vector<uint32_t>& s, int* steady, int* showing) const {
    *steady = *showing = 0;
    const int w = Width(), h = Height();
    for (int y = 4; y < h - 4; y += 12) {
      for (int x = 4; x < w - 4; x += 12) {
        bool same = true;
        for (int dy = -3; dy <= 3 && same; dy++)
          for (int dx = -3; dx <= 3 && same; dx++)
            same = Tinted(x + dx, y + dy) == Tinted(x, y);
        if (same) {
          (*steady)++;
          *showing += s[static_cast<size_t>(y) * w + x] == Tinted(x, y);
        }
      }
    }
  }
  bool ShowingSnapshot() const {
    int steady, showing;
    CountShowing(Screen(), &steady, &showing);
    return showing > steady * 95 / 100;
  }
  void Key(const char* key) {
    ASSERT_EQ(Wait(Start({"xdotool", "key", key}, screen_.c_str()), 10000), 0);
  }

  static inline std::string skip_;
  std::unique_ptr<Xvfb> server_, nested_;
  std::string host_, screen_;
  Display* display_ = nullptr;
  std::unique_ptr<WinePrefix> prefix_;
};

TEST_F(WineScreens, TheSaverCoversBothMonitorsFromTheLeftOnesCorner) {
  if (!Installed("Xephyr"))
    GTEST_SKIP() << "Xephyr is not installed (the bootstrap script installs xserver-xephyr)";
  StartTwoMonitors();
  Connect(true);
  ASSERT_EQ(Width(), 1280);
  PaintRoot();
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 100, 100);
  XSync(display_, False);

  const pid_t saver = StartSaver("5");  // slow ticks: each read of both monitors sees every one
  // The snapshot over both monitors, each half where it was: taken from the
  // virtual screen's corner, not the primary monitor's.
  ASSERT_TRUE(WaitFor([&] { return ShowingSnapshot(); }, 60000))
      << "the saver's window shows the whole snapshot";
  const std::vector<uint32_t> s = Screen();
  int steady, showing;
  CountShowing(s, &steady, &showing);
  EXPECT_GT(steady, 1280 / 12 * 480 / 12 * 3 / 4);
  // The black ring at the virtual screen's edges: the window covers both.
  for (int y : {40, 240, 470}) {
    EXPECT_EQ(s[static_cast<size_t>(y) * 1280], 0u) << y;
    EXPECT_EQ(s[static_cast<size_t>(y) * 1280 + 1279], 0u) << y;
  }
  EXPECT_EQ(s[150 * 1280 + 150], 0x9B0000u) << "the left monitor's red square";
  EXPECT_EQ(s[270 * 1280 + 950], 0x0000FFu) << "the right monitor's blue square";

  // The fish starts at the middle of the saver's screen, the primary's left
  // edge, and swims a pixel a tick from there; the real pointer stays.
  const std::vector<int> xs = FishSteps(4, 0, 0, 1280, 480);
  for (size_t i = 1; i < xs.size(); i++) {
    EXPECT_NEAR(xs[i], 640, 40) << "step " << i;
    EXPECT_EQ(std::abs(xs[i] - xs[i - 1]), 1) << "step " << i;
  }
  EXPECT_EQ(Pointer(), std::make_pair(100, 100));

  Key("x");
  EXPECT_EQ(Wait(saver, 30000), 18);
}

TEST_F(WineScreens, APacedRunTakesASmallPartOfACore) {
  StartHost("1920x1080");
  Connect(false);
  PaintRoot();
  const pid_t saver = StartSaver(nullptr);
  pid_t scr = -1;
  ASSERT_TRUE(WaitFor([&] { return (scr = ChildOf(saver)) > 0; }, 10000));
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<uint32_t> s = Screen();
        return s[540 * 1920] == 0 && s[540 * 1920 + 1919] == 0;
      },
      60000))
      << "the saver is showing";
  // The CPU time of fifty of the fish's steps, two seconds at 25 ticks a
  // second, over the wall time they took (the fish, drawn into each held
  // frame, is looked for around where it starts, the middle of the width
  // and three quarters of the height).
  const long ticks = CpuTicks(scr);
  const auto start = std::chrono::steady_clock::now();
  FishSteps(50, 960 - 240, 810 - 60, 480, 120);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double share =
      (CpuTicks(scr) - ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  // About 2 % at 1920 x 1080, where unpaced it takes about 40 %, measured on
  // this project's machine; the bound is coarse.
  EXPECT_LT(share, 0.15) << "the .scr took " << share * 100 << " % of a core";
  Key("x");
  EXPECT_EQ(Wait(saver, 30000), 18);
}

}  // namespace
