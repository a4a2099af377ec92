// What is KDE Plasma's own, beside the behaviours every desktop shares
// (test_desktops.cpp runs them on KWin through kde_driver.h): a headless
// KWin with outputs of its own, each showing its own desktop, and the saver
// refused KWin's screenshot service where no desktop entry names it.
// Skipped, with the reason, where kwin_wayland, dbus-run-session or setpriv
// is missing.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kde_driver.h"

namespace {

using namespace bf::test;

constexpr uint32_t kTint = 0x9B9BFF;
constexpr uint32_t kKeyX = 45;

// How much of `shown` is `desktop` tinted, pixel for pixel (the shimmer,
// bubbles and fish change a few).
double TintedShare(const DesktopShot& shown, const bf::Bitmap& desktop) {
  if (shown.width != desktop.Width() || shown.height != desktop.Height() || shown.pixels.empty())
    return 0;
  size_t same = 0;
  for (size_t i = 0; i < shown.pixels.size(); i++)
    same += shown.pixels[i] == (desktop.Pixels()[i] & kTint);
  return static_cast<double>(same) / shown.pixels.size();
}

class Kde : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saver_ > 0) {
      kill(saver_, SIGKILL);
      waitpid(saver_, nullptr, 0);
    }
  }

  // A KWin as the settings say, each output showing its own desktop.
  void Open(KdeDriver::Settings settings) {
    kde_ = std::make_unique<KdeDriver>(settings);
    std::string why;
    bool missing = false;
    if (!kde_->Open(&why, &missing)) {
      if (missing)
        GTEST_SKIP() << why;
      FAIL() << "KWin did not start: " << why;
    }
  }
  void StartSaver() { saver_ = kde_->StartSaver({"/S"}, {}, errors_.Fd()); }
  int Ended() {
    const int status = Wait(saver_, kde_->Patient().stateMs);
    saver_ = -1;
    return status;
  }

  std::unique_ptr<KdeDriver> kde_;
  pid_t saver_ = -1;
  KeptErrors errors_;
};

// Two outputs, side by side: each shows its own desktop tinted, upright, at
// its own size, copied through KWin's screenshot service; a typed
// character ends the run with 18 and gives every desktop back.
class KdeOutputs : public Kde, public ::testing::WithParamInterface<bool> {};

TEST_P(KdeOutputs, EachShowsItsOwnPictureTinted) {
  KdeDriver::Settings settings;
  settings.outputs = 2;
  settings.turnSecond = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(settings));
  if (IsSkipped())
    return;
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return kde_->Showing(); }, kde_->Patient().showMs))
      << "the saver shows: " << errors_.Said();
  for (size_t i = 0; i < kde_->Outputs().size(); i++) {
    const DesktopShot shown = kde_->Compositor().Screen(kde_->Outputs()[i]);
    EXPECT_EQ(shown.width, kde_->PictureOf(i).Width()) << kde_->Outputs()[i];
    EXPECT_GT(TintedShare(shown, kde_->PictureOf(i)), 0.97) << kde_->Outputs()[i];
  }
  EXPECT_TRUE(kde_->Compositor().Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
  EXPECT_TRUE(WaitFor([&] { return kde_->DesktopShows(); }, kde_->Patient().stateMs))
      << "the desktops show again";
}

// Beside a 640 × 480 output: another of that size, or one turned to stand
// 480 × 640.
INSTANTIATE_TEST_SUITE_P(, KdeOutputs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TheSecondTurned" : "OfOneSize";
                         });

// An output turned on during the run is covered with its own desktop
// tinted, copied once the desktop is drawn on it; one turned off is let go,
// and the others go on; the key ends it as ever and every desktop shows
// again.
TEST_F(Kde, AnOutputTurnedOnOrOffMidRunIsFollowed) {
  KdeDriver::Settings settings;
  settings.outputs = 3;
  ASSERT_NO_FATAL_FAILURE(Open(settings));
  if (IsSkipped())
    return;
  Kwin& kwin = kde_->Compositor();
  const std::vector<std::string> names = kde_->Outputs();
  ASSERT_TRUE(kwin.Enable(names[2], false));
  StartSaver();
  const auto tinted = [&](size_t i) {
    return TintedShare(kwin.Screen(names[i]), kde_->PictureOf(i)) > 0.97;
  };
  ASSERT_TRUE(WaitFor([&] { return tinted(0) && tinted(1); }, kde_->Patient().showMs))
      << "the saver shows: " << errors_.Said();
  ASSERT_TRUE(kwin.Enable(names[2], true, &kde_->PictureOf(2)));
  // The cover is still: its own desktop tinted, pixel for pixel.
  EXPECT_TRUE(WaitFor([&] { return TintedShare(kwin.Screen(names[2]), kde_->PictureOf(2)) == 1; },
                      kde_->Patient().showMs))
      << "the new output is covered, its desktop tinted: " << errors_.Said();
  ASSERT_TRUE(kwin.Enable(names[1], false));
  const DesktopShot first = kwin.Screen(names[0]);
  EXPECT_TRUE(WaitFor([&] { return kwin.Screen(names[0]).pixels != first.pixels; },
                      kde_->Patient().stateMs))
      << "the first output goes on";
  EXPECT_TRUE(kwin.Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
  for (const size_t i : {0u, 2u}) {
    EXPECT_TRUE(WaitFor(
        [&] {
          const DesktopShot now = kwin.Screen(names[i]);
          return now.width == kde_->PictureOf(i).Width() &&
                 std::equal(now.pixels.begin(), now.pixels.end(), kde_->PictureOf(i).Pixels());
        },
        kde_->Patient().stateMs))
        << names[i] << "'s desktop shows again";
  }
}

// KWin's own shortcuts are the saver's keys while it shows: Alt+F4, KWin's
// Close Window, reaches the saver, which ends on F4 let go under Alt as on
// any system key (its own exit, the key in its trace), KWin closing
// nothing.
TEST_F(Kde, AltF4IsTheSaversKeyNotKWinsClose) {
  ASSERT_NO_FATAL_FAILURE(Open(KdeDriver::Settings()));
  if (IsSkipped())
    return;
  const std::string trace = kde_->Compositor().Dir() + "/alt-f4-trace.txt";
  saver_ = kde_->StartSaver({"--trace", trace, "/S"}, {}, errors_.Fd());
  ASSERT_TRUE(WaitFor([&] { return kde_->Showing(); }, kde_->Patient().showMs))
      << "the saver shows: " << errors_.Said();
  constexpr uint32_t kAlt = 56, kF4 = 62;
  CommandDriver& hand = kde_->Compositor().Driver();
  EXPECT_TRUE(hand.Key(kAlt, true));
  EXPECT_TRUE(hand.Type(kF4));
  EXPECT_TRUE(hand.Key(kAlt, false));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
  // F4 pressed under Alt (WM_SYSKEYDOWN, 260, of VK_F4, 115: the press is
  // what KWin's shortcut takes), let go (WM_SYSKEYUP, 261), then the
  // saver's window goes.
  std::vector<std::string> lines;
  std::istringstream in(ReadWhole(trace));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // The first line at or after `from` that starts with `call` and has
  // `with` in it; lines.size() for none.
  const auto find = [&](size_t from, const std::string& call, const std::string& with) {
    for (size_t i = from; i < lines.size(); i++) {
      if (lines[i].rfind(call, 0) == 0 && lines[i].find(with) != std::string::npos)
        return i;
    }
    return lines.size();
  };
  const size_t down = find(0, "MAINWNDPROC(", ", 260, 115, ");
  const size_t up = find(down, "MAINWNDPROC(", ", 261, 115, ");
  EXPECT_LT(down, lines.size()) << "F4 pressed under Alt came to the saver";
  EXPECT_LT(up, lines.size()) << "and its release after it";
  EXPECT_LT(find(up, "DestroyWindow(", ""), lines.size()) << "the saver's own end";
  EXPECT_TRUE(WaitFor([&] { return kde_->DesktopShows(); }, kde_->Patient().stateMs))
      << "the desktop shows again";
}

// Without a desktop entry naming it, KWin refuses the saver its screenshot:
// it starts no window, and its one line says what the user adds.
TEST_F(Kde, RefusedTheScreenshotIs255WithWhatToAdd) {
  KdeDriver::Settings settings;
  settings.allowSaver = false;
  ASSERT_NO_FATAL_FAILURE(Open(settings));
  if (IsSkipped())
    return;
  StartSaver();
  EXPECT_EQ(Ended(), 255);
  const std::string said = errors_.Said();
  const std::string path = std::filesystem::canonical(BF_X11_PROGRAM).string();
  EXPECT_NE(said.find("Exec=" + path +
                      " and "
                      "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(kde_->DesktopShows());
}

// GNOME's idle service, enabled by a user who then logs in to Plasma: the
// session has no idle monitor of GNOME's, so it ends at once with 255 and
// one line (which its unit does not start again).
TEST_F(Kde, TheIdleServiceForGnomeEndsWith255AndOneLine) {
  ASSERT_NO_FATAL_FAILURE(Open(KdeDriver::Settings()));
  if (IsSkipped())
    return;
  saver_ = kde_->StartSaver({"--idle-service"}, {}, errors_.Fd());
  EXPECT_EQ(Ended(), 255);
  const std::string said = errors_.Said();
  EXPECT_EQ(said.rfind("bubblefish: the session has no idle monitor of GNOME's "
                       "(org.gnome.Mutter.IdleMonitor on the session bus: ",
                       0),
            0u)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
