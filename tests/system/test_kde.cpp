// The real bubblefish on KDE Plasma's compositor: a headless KWin
// (kwin_wayland's virtual outputs), which offers the layer shell but no
// wlroots screen copy, so the saver copies the screen through KWin's
// screenshot service. The tests see the screen through the same service
// and drive the saver through KWin's fake input, both by the tests' driver
// (kwin.h). Skipped, with the reason, where kwin_wayland, dbus-run-session
// or setpriv is missing.
#include <algorithm>
#include <memory>

#include "fish.h"
#include "kwin.h"

namespace {

using namespace bf::test;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr uint32_t kTint = 0x9B9BFF;
constexpr uint32_t kLeftButton = 0x110;
constexpr uint32_t kKeyX = 45;

// Four upright bands of colour, each output's own, and a rectangle in the
// upper left, so that no output shows another's picture or a turned one.
std::unique_ptr<bf::Bitmap> Picture(int32_t width, int32_t height, int output) {
  static constexpr uint32_t kBands[2][4] = {{0xF0E0D0, 0x20C0F0, 0xFFFFFF, 0x80FF40},
                                            {0x40A0FF, 0xE0F020, 0xC08060, 0x60FFC0}};
  auto picture = bf::Bitmap::Create(width, height, 0);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      const bool box = x >= 100 && x < 290 && y >= 80 && y < 220;
      picture->Set(x, y, box ? 0x30E060 : kBands[output % 2][x * 4 / width]);
    }
  }
  return picture;
}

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

// The saver shows on an output: its ring, black, down a column at the edge
// of the screen (the outputs stand side by side: the first's left, the
// others' right). The desktops have no black; the shimmer takes some of the
// ring away as it runs.
bool Ringed(const DesktopShot& s, int32_t column) {
  if (s.pixels.empty())
    return false;
  int ring = 0;
  for (int32_t y = 0; y < s.height; y++)
    ring += s.At(column, y) == 0;
  return ring > s.height / 2;
}

bool Same(const DesktopShot& s, const bf::Bitmap& picture) {
  return s.width == picture.Width() && s.height == picture.Height() &&
         std::equal(s.pixels.begin(), s.pixels.end(), picture.Pixels());
}

class Kde : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"kwin_wayland", "dbus-run-session", "setpriv"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
    }
  }
  void TearDown() override {
    if (saver_ > 0) {
      kill(saver_, SIGKILL);
      waitpid(saver_, nullptr, 0);
    }
  }

  // A KWin with `outputs` outputs, each showing its picture, the saver
  // allowed its screenshot service unless `allowSaver` is false; the second
  // turned a quarter (so standing 480 × 640) if `turnSecond`.
  void StartKwin(int outputs, bool allowSaver = true, bool turnSecond = false) {
    kwin_ = std::make_unique<Kwin>(
        kWidth, kHeight, outputs,
        allowSaver ? std::vector<std::string>{BF_X11_PROGRAM} : std::vector<std::string>{});
    ASSERT_TRUE(kwin_->Running()) << kwin_->Error();
    if (turnSecond) {
      ASSERT_TRUE(kwin_->Turn(kwin_->Outputs()[1], 1));
    }
    for (int i = 0; i < outputs; i++) {
      const bool turned = turnSecond && i == 1;
      pictures_.push_back(Picture(turned ? kHeight : kWidth, turned ? kWidth : kHeight, i));
      const std::string& name = kwin_->Outputs()[static_cast<size_t>(i)];
      ASSERT_TRUE(kwin_->Show(name, *pictures_.back()));
      ASSERT_TRUE(WaitFor([&] { return Same(kwin_->Screen(name), *pictures_.back()); }))
          << "the desktop shows on " << name;
    }
  }
  void StartSaver(const std::vector<std::string>& environment = {}) {
    errors_.reset(std::tmpfile());
    saver_ = Start(kwin_->As({BF_X11_PROGRAM, "/S"}, environment), nullptr, -1,
                   errors_ ? fileno(errors_.get()) : -1);
  }
  // What the saver said, for a failure's message.
  std::string Said() {
    std::string said;
    if (errors_) {
      std::rewind(errors_.get());
      char line[1024];
      while (std::fgets(line, sizeof line, errors_.get()) != nullptr)
        said += line;
    }
    return said;
  }
  // The saver shows on every output (its ring around the screen they make).
  bool Showing() {
    const std::vector<std::string>& outputs = kwin_->Outputs();
    for (size_t i = 0; i < outputs.size(); i++) {
      const DesktopShot s = kwin_->Screen(outputs[i]);
      if (!Ringed(s, i == 0 ? 0 : s.width - 1))
        return false;
    }
    return true;
  }
  // Every output shows its desktop again.
  bool DesktopBack() {
    for (size_t i = 0; i < pictures_.size(); i++) {
      if (!Same(kwin_->Screen(kwin_->Outputs()[i]), *pictures_[i]))
        return false;
    }
    return true;
  }
  int Ended() {
    const int status = Wait(saver_);
    saver_ = -1;
    return status;
  }

  std::unique_ptr<Kwin> kwin_;
  std::vector<std::unique_ptr<bf::Bitmap>> pictures_;
  pid_t saver_ = -1;
  std::unique_ptr<FILE, int (*)(FILE*)> errors_{nullptr, std::fclose};
};

// Each output shows its own desktop tinted, copied through KWin's
// screenshot service; a typed character ends the run with 18 and gives the
// desktop back.
TEST_F(Kde, ShowsEachOutputsPictureTintedAndEndsOnACharacter) {
  ASSERT_NO_FATAL_FAILURE(StartKwin(2));
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  for (size_t i = 0; i < pictures_.size(); i++) {
    const DesktopShot shown = kwin_->Screen(kwin_->Outputs()[i]);
    EXPECT_GT(TintedShare(shown, *pictures_[i]), 0.97) << kwin_->Outputs()[i];
  }
  EXPECT_TRUE(kwin_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << Said();
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
}

// Beside a 640 × 480 output, one turned to stand 480 × 640: each shows its
// own desktop tinted, upright, at its own size.
TEST_F(Kde, ASecondOutputOfAnotherSizeShowsItsOwnPictureTinted) {
  ASSERT_NO_FATAL_FAILURE(StartKwin(2, true, true));
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  for (size_t i = 0; i < pictures_.size(); i++) {
    const DesktopShot shown = kwin_->Screen(kwin_->Outputs()[i]);
    EXPECT_EQ(shown.width, pictures_[i]->Width());
    EXPECT_GT(TintedShare(shown, *pictures_[i]), 0.97) << kwin_->Outputs()[i];
  }
  EXPECT_TRUE(kwin_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << Said();
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
}

TEST_F(Kde, AMoveWithOneButtonEndsIt) {
  ASSERT_NO_FATAL_FAILURE(StartKwin(1));
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  CommandDriver& hand = kwin_->Driver();
  // The pointer comes onto the saver; then the button goes down, the hand
  // moves, and the button comes up.
  EXPECT_TRUE(hand.Move(1, 0));
  EXPECT_TRUE(hand.Button(kLeftButton, true));
  EXPECT_TRUE(hand.Move(7, 3));
  EXPECT_TRUE(hand.Button(kLeftButton, false));
  EXPECT_EQ(Ended(), 18) << Said();
}

// The fish drawn on the first output, whole, if it is.
std::optional<FishAt> Fish(const DesktopShot& shown) {
  static const std::vector<Sprite> sprites = FishSprites();
  return FindFish(shown.pixels, shown.width, shown.height, sprites);
}

// A move of the hand moves the fish by as much: KWin gives the saver the
// hand's relative motion.
TEST_F(Kde, TheFishFollowsTheHand) {
  ASSERT_NO_FATAL_FAILURE(StartKwin(1));
  // A tick a second, so that the move is seen apart from the fish's own.
  StartSaver({"BUBBLEFISH_FPS=1"});
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  const std::string& output = kwin_->Outputs()[0];
  CommandDriver& hand = kwin_->Driver();
  // The pointer comes onto the saver with a first move.
  ASSERT_TRUE(hand.Move(1, 0));
  // Just after a tick of the fish: the second move seen from now (the first
  // may be the hand's).
  std::optional<FishAt> ticked = Fish(kwin_->Screen(output));
  ASSERT_TRUE(ticked.has_value());
  int moves = 0;
  ASSERT_TRUE(WaitFor([&] {
    const auto now = Fish(kwin_->Screen(output));
    if (now && (now->x != ticked->x || now->y != ticked->y))
      moves++;
    if (now)
      ticked = now;
    return moves == 2;
  }));
  ASSERT_TRUE(hand.Move(30, 20));
  std::optional<FishAt> moved;
  ASSERT_TRUE(WaitFor([&] {
    moved = Fish(kwin_->Screen(output));
    return moved && (moved->x != ticked->x || moved->y != ticked->y);
  }));
  // The hand's (+30, +20), and at most one tick of the fish's own (a step
  // sideways and its bob).
  EXPECT_LE(std::abs(moved->x - ticked->x - 30), 1) << moved->x - ticked->x;
  EXPECT_LE(std::abs(moved->y - ticked->y - 20), 2) << moved->y - ticked->y;
  EXPECT_TRUE(hand.Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << Said();
}

// KWin goes idle beside the saver: swayidle's timeout (through the idle
// notifier KWin offers) fires while the fish swims.
TEST_F(Kde, TheCompositorGoesIdleWhileTheFishSwims) {
  if (!Installed("swayidle"))
    GTEST_SKIP() << "swayidle is not installed (the bootstrap script installs it)";
  ASSERT_NO_FATAL_FAILURE(StartKwin(1));
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  const std::string& output = kwin_->Outputs()[0];
  std::optional<FishAt> first;
  ASSERT_TRUE(WaitFor([&] { return (first = Fish(kwin_->Screen(output))).has_value(); }))
      << "the fish is drawn";
  const std::string fired = kwin_->Dir() + "/idle";
  const pid_t idle =
      Start(kwin_->As({"swayidle", "-w", "timeout", "3", "touch " + fired}), nullptr);
  EXPECT_TRUE(WaitFor([&] { return access(fired.c_str(), F_OK) == 0; }, 20000))
      << "swayidle's timeout of 3 s fired beside the saver";
  int status = 0;
  EXPECT_EQ(waitpid(saver_, &status, WNOHANG), 0) << "the saver still runs";
  EXPECT_TRUE(WaitFor([&] {
    const auto now = Fish(kwin_->Screen(output));
    return now && now->x != first->x;
  })) << "the fish swims";
  kill(idle, SIGTERM);
  Wait(idle);
  EXPECT_TRUE(kwin_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << Said();
}

TEST_F(Kde, SigtermRestoresTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(StartKwin(1));
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  kill(saver_, SIGTERM);
  EXPECT_EQ(DiedOf(saver_), SIGTERM);
  saver_ = -1;
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
}

// Without a desktop entry naming it, KWin refuses the saver its screenshot:
// it starts no window, and its one line says what the user adds.
TEST_F(Kde, RefusedTheScreenshotIs255WithWhatToAdd) {
  ASSERT_NO_FATAL_FAILURE(StartKwin(1, false));
  StartSaver();
  EXPECT_EQ(Ended(), 255);
  const std::string said = Said();
  const std::string path = std::filesystem::canonical(BF_X11_PROGRAM).string();
  EXPECT_NE(said.find("Exec=" + path +
                      " and "
                      "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(DesktopBack());
}

// GNOME's idle service, enabled by a user who then logs in to Plasma: the
// session has no idle monitor of GNOME's, so it ends at once with 255 and
// one line (which its unit does not start again).
TEST_F(Kde, TheIdleServiceForGnomeEndsWith255AndOneLine) {
  ASSERT_NO_FATAL_FAILURE(StartKwin(1, true));
  errors_.reset(std::tmpfile());
  saver_ = Start(kwin_->As({BF_X11_PROGRAM, "--idle-service"}), nullptr, -1,
                 errors_ ? fileno(errors_.get()) : -1);
  EXPECT_EQ(Ended(), 255);
  const std::string said = Said();
  EXPECT_EQ(said.rfind("bubblefish: the session has no idle monitor of GNOME's "
                       "(org.gnome.Mutter.IdleMonitor on the session bus: ",
                       0),
            0u)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
