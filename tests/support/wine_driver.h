// bubblefish.scr, the saver on the real Windows API, run by Wine on an Xvfb
// of its own with a Wine prefix of its own (unmanaged windows): driven with
// xdotool as on X11, its idle time read as a Windows program reads it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "wine_prefix.h"
#include "x11_driver.h"

namespace bf::test {

// Every run of a Wine program is bounded.
constexpr const char* kWineRunTimeout = "90";

class WineDriver : public X11Driver {
 public:
  // tag and x11Settings as for WinePrefix (unmanaged windows by default).
  explicit WineDriver(std::string tag = "wine",
                      WinePrefix::Settings x11Settings = {{"Managed", "N"}})
      : tag_(std::move(tag)), settings_(std::move(x11Settings)) {
    // Wine is slow to start a program and to map its window on a loaded
    // machine (60 s have passed at a load of 12).
    patience_.showMs = 120000;
    patience_.stateMs = 30000;
    patience_.moveAgainMs = 2000;
    patience_.lagPixels = 10;
  }

  bool Open(std::string* why, bool* missing) override {
    *missing = true;
    if (std::string(BF_WINDOWS_SCR).empty()) {
      *why =
          "bubblefish.scr was not built: the build found no mingw-w64 (the bootstrap script "
          "installs g++-mingw-w64-x86-64)";
      return false;
    }
    if (!(*why = WhyNoWine()).empty())
      return false;
    if (!X11Driver::Open(why, missing))
      return false;
    prefix_ = std::make_unique<WinePrefix>(tag_, server_->Name(), settings_);
    if (!prefix_->Ready()) {
      *why = prefix_->Error();
      return false;
    }
    return true;
  }
  ~WineDriver() override { prefix_.reset(); }

  const std::string& DisplayName() const { return server_->Name(); }
  Display* Connection() const { return server_->Connection(); }
  const WinePrefix& Prefix() const { return *prefix_; }

  std::string SaverSwitch() const override { return "/s"; }
  pid_t StartSaver(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {}) override {
    std::vector<std::string> command = {"timeout", kWineRunTimeout, "env", "-uBUBBLEFISH_FPS"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {"wine", BF_WINDOWS_SCR});
    command.insert(command.end(), args.begin(), args.end());
    return Start(command, server_->Name().c_str());
  }
  // Runs a Windows program of the tests' own on the display.
  pid_t StartProgram(const std::vector<std::string>& command, int out = -1,
                     const char* timeout = kWineRunTimeout) {
    std::vector<std::string> args = {"timeout", timeout, "wine"};
    args.insert(args.end(), command.begin(), command.end());
    return Start(args, server_->Name().c_str(), out);
  }

  // The picture as the saver's snapshot holds it: ANDed with the tint inside
  // the default pen's black ring.
  static uint32_t Tinted(int x, int y) {
    if (x == 0 || y == 0 || x == kScreenWidth - 1 || y == kScreenHeight - 1)
      return 0;
    return KnownPicture(x, y) & 0x9B9BFF;
  }
  // Whether some pixel of the screen within two pixels of (x, y) passes.
  template <typename Test>
  static bool AnyWithinTwo(int x, int y, Test test) {
    for (int sy = std::max(0, y - 2); sy <= std::min(kScreenHeight - 1, y + 2); sy++) {
      for (int sx = std::max(0, x - 2); sx <= std::min(kScreenWidth - 1, x + 2); sx++) {
        if (test(sx, sy))
          return true;
      }
    }
    return false;
  }
  // Nothing a block or an erase moves can change the pixel: the snapshot is
  // the same within two pixels of it, and all of them are on the screen.
  static bool Steady(int x, int y) {
    return x >= 2 && y >= 2 && x < kScreenWidth - 2 && y < kScreenHeight - 2 &&
           !AnyWithinTwo(x, y, [&](int sx, int sy) { return Tinted(sx, sy) != Tinted(x, y); });
  }
  // The whole snapshot is on the screen: most steady points of a grid show
  // it (the rest are under bubbles).
  bool Showing() override {
    const std::vector<uint32_t> s = Screen();
    int steady = 0, showing = 0;
    for (int y = 2; y < kScreenHeight; y += 16) {
      for (int x = 2; x < kScreenWidth; x += 16) {
        if (Steady(x, y)) {
          steady++;
          showing += s[y * kScreenWidth + x] == Tinted(x, y);
        }
      }
    }
    return showing > steady * 95 / 100;
  }

  // Found by its caption, holding the keyboard focus. Wine gives its box
  // the focus itself (there is no window manager here); where that has not
  // come a while after the box shows, the driver gives it, as a window
  // manager would.
  bool AboutBoxShown() override {
    std::string box;
    if (!WaitFor([&] { return !(box = Output(Env() + kFindAboutBox)).empty(); }, patience_.showMs))
      return false;
    const auto focused = [&] {
      return Output(Env() + kFindAboutBox) == Output(Env() + "xdotool getwindowfocus");
    };
    if (!WaitFor(focused, 10000))
      Xdotool("windowfocus " + box.substr(0, box.find('\n')));
    return WaitFor(focused, patience_.stateMs);
  }
  // Wine takes the focus a moment after X gives it: Return again while the
  // box is still there.
  void DismissAboutBox() override {
    for (int attempt = 0; attempt < 20 && !Output(Env() + kFindAboutBox).empty(); attempt++) {
      Type("Return");
      WaitFor([&] { return Output(Env() + kFindAboutBox).empty(); }, 1000);
    }
  }
  bool AboutBoxGone() { return Output(Env() + kFindAboutBox).empty(); }

  std::string WhyNoIdle() const override {
    return std::string(BF_IDLE_PROBE).empty() ? "idle_probe.exe was not built (no mingw-w64)" : "";
  }
  // As Windows programs read it (GetLastInputInfo: the power plan's "turn
  // off the display", the lock), and the X server's where xprintidle is.
  bool IdleFor(int ms) override {
    return WaitFor(
        [&] {
          const std::string out = Output(Env() + "timeout 60 wine " + BF_IDLE_PROBE);
          long idle = -1;
          if (std::sscanf(out.c_str(), "idle %ld", &idle) != 1 || idle <= ms)
            return false;
          std::fprintf(stderr, "GetLastInputInfo's idle time: %ld ms\n", idle);
          return !Installed("xprintidle") || std::stoi("0" + Output(Env() + "xprintidle")) > ms;
        },
        ms + patience_.stateMs);
  }

 private:
  static constexpr const char* kFindAboutBox =
      "xdotool search --name 'THIS SAVER CAN NOT BE CONFIGURED !'";

  std::string tag_;
  WinePrefix::Settings settings_;
  std::unique_ptr<WinePrefix> prefix_;
};

// A suite whose tests share one Wine desktop, set up once: skipped where a
// tool is missing, failed (saying why) where the set-up fails.
template <typename Suite>
class WineTest : public ::testing::Test {
 protected:
  // `unbuilt`: why a file the suite needs besides the saver was not built,
  // or "".
  static void OpenWine(std::unique_ptr<WineDriver> wine, const std::string& unbuilt = "") {
    why_ = unbuilt;
    failed_ = false;
    if (!why_.empty())
      return;
    bool missing = false;
    if (!wine->Open(&why_, &missing)) {
      failed_ = !missing;
      return;
    }
    wine_ = std::move(wine);
  }
  static void TearDownTestSuite() { wine_.reset(); }
  void SetUp() override {
    if (failed_)
      FAIL() << "Wine did not start: " << why_;
    if (!wine_)
      GTEST_SKIP() << why_;
    PaintKnownPicture(wine_->Connection());
  }

  static inline std::unique_ptr<WineDriver> wine_;
  static inline std::string why_;
  static inline bool failed_ = false;
};

}  // namespace bf::test
