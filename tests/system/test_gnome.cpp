// The real bubblefish on GNOME's compositor: a headless Mutter with two
// virtual monitors of different sizes, PipeWire and WirePlumber in its
// session (mutter.h), which offers neither the layer shell nor a screen
// copy, so the saver covers each monitor with a full-screen window and
// copies it as a frame of Mutter's screen cast. The tests see the screen
// through frames of casts of their own and drive the saver through Mutter's
// remote desktop; the service that starts the saver on idle is run as its
// user unit runs it. Skipped, with the reason, where mutter, pipewire,
// wireplumber, dbus-run-session or setpriv is missing.
#include <algorithm>
#include <memory>
#include <sstream>

#include "mutter.h"

namespace {

using namespace bf::test;

constexpr uint32_t kTint = 0x9B9BFF;
constexpr uint32_t kKeyX = 45;

// How much of `shown` is `desktop` tinted. Mutter's headless monitors pass
// what they show through one more linear filtering (its copy of the saver's
// picture is exact, what it shows of it is not): a pixel counts where each
// of its channels lies between the least and the most of that channel over
// the tinted desktop's 3 × 3 pixels around it, which the untinted desktop
// never does. The shimmer, bubbles and fish change a few.
double TintedShare(const DesktopShot& shown, const DesktopShot& desktop) {
  if (shown.width != desktop.width || shown.height != desktop.height || shown.pixels.empty())
    return 0;
  size_t same = 0, all = 0;
  for (int32_t y = 1; y + 1 < shown.height; y++) {
    for (int32_t x = 1; x + 1 < shown.width; x++) {
      bool inside = true;
      for (int shift : {0, 8, 16}) {
        uint32_t least = 255, most = 0;
        for (int32_t dy = -1; dy <= 1; dy++) {
          for (int32_t dx = -1; dx <= 1; dx++) {
            const uint32_t c = ((desktop.At(x + dx, y + dy) & kTint) >> shift) & 0xFF;
            least = std::min(least, c);
            most = std::max(most, c);
          }
        }
        const uint32_t c = (shown.At(x, y) >> shift) & 0xFF;
        inside = inside && c >= least && c <= most;
      }
      same += inside;
      all++;
    }
  }
  return static_cast<double>(same) / all;
}

// The saver shows on a monitor: its ring, black, along its top row (the
// monitors stand side by side, in the order Mutter gives them, their tops
// on the screen's); the shimmer takes some of it away as it runs.
bool Ringed(const DesktopShot& s) {
  if (s.pixels.empty())
    return false;
  int ring = 0;
  for (int32_t x = 0; x < s.width; x++)
    ring += s.At(x, 0) == 0;
  return ring > s.width / 2;
}

class Gnome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program :
         {"mutter", "pipewire", "wireplumber", "dbus-run-session", "setpriv"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
    }
    mutter_ =
        std::make_unique<Mutter>(std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {800, 600}});
    ASSERT_TRUE(mutter_->Running()) << mutter_->Error();
    for (const std::string& name : mutter_->Outputs()) {
      desktops_.push_back(mutter_->Screen(name));
      ASSERT_FALSE(desktops_.back().pixels.empty()) << name;
    }
  }
  void TearDown() override {
    if (saver_ > 0) {
      kill(saver_, SIGKILL);
      waitpid(saver_, nullptr, 0);
    }
  }

  void StartSaver() {
    errors_.reset(std::tmpfile());
    saver_ = Start(mutter_->As({BF_X11_PROGRAM, "/S"}), nullptr, -1,
                   errors_ ? fileno(errors_.get()) : -1);
  }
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
  bool Showing() {
    for (const std::string& name : mutter_->Outputs()) {
      if (!Ringed(mutter_->Screen(name)))
        return false;
    }
    return true;
  }
  bool DesktopBack() {
    for (size_t i = 0; i < desktops_.size(); i++) {
      if (mutter_->Screen(mutter_->Outputs()[i]).pixels != desktops_[i].pixels)
        return false;
    }
    return true;
  }
  int Ended() {
    const int status = Wait(saver_);
    saver_ = -1;
    return status;
  }

  // The session's idle time, as Mutter's idle monitor gives it; -1 when it
  // does not answer.
  int64_t IdleMs() {
    std::istringstream in(mutter_->Driver().Command("idletime"));
    std::string ok;
    int64_t ms = -1;
    return in >> ok >> ms && ok == "ok" ? ms : -1;
  }

  std::unique_ptr<Mutter> mutter_;
  std::vector<DesktopShot> desktops_;
  pid_t saver_ = -1;
  std::unique_ptr<FILE, int (*)(FILE*)> errors_{nullptr, std::fclose};
};

// Each monitor, 640 × 480 and 800 × 600, shows its own desktop tinted; a
// typed character ends the run with 18 and gives the desktop back.
TEST_F(Gnome, ShowsEachMonitorsDesktopTintedAndEndsOnACharacter) {
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  for (size_t i = 0; i < desktops_.size(); i++) {
    const DesktopShot shown = mutter_->Screen(mutter_->Outputs()[i]);
    EXPECT_GT(TintedShare(shown, desktops_[i]), 0.97) << mutter_->Outputs()[i];
  }
  EXPECT_TRUE(mutter_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << Said();
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
}

TEST_F(Gnome, SigtermRestoresTheDesktop) {
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << Said();
  kill(saver_, SIGTERM);
  EXPECT_EQ(DiedOf(saver_), SIGTERM);
  saver_ = -1;
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
}

// The idle service, run as its unit runs it with --after 2: the saver
// shows once the session has been idle two seconds, and not before; the
// session's idle time keeps growing while it runs (neither the service nor
// the saver keeps it awake); a typed character ends that run, and the next
// two idle seconds start another; SIGTERM ends the service and its saver,
// and the desktop shows again.
TEST_F(Gnome, TheIdleServiceStartsTheSaverAfterItsTimeAndLetsTheSessionIdle) {
  constexpr uint32_t kShift = 42;
  ASSERT_TRUE(mutter_->Driver().Type(kShift));
  errors_.reset(std::tmpfile());
  saver_ = Start(mutter_->As({BF_X11_PROGRAM, "--idle-service", "--after", "2"}), nullptr, -1,
                 errors_ ? fileno(errors_.get()) : -1);
  for (int run = 0; run < 2; run++) {
    ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000))
        << "run " << run << ": the saver shows: " << Said();
    EXPECT_GE(IdleMs(), 2000) << run << ": it showed before its time";
    const int64_t shown = IdleMs();
    EXPECT_TRUE(WaitFor([&] { return IdleMs() >= shown + 1500; }, 10000))
        << run << ": the session's idle time grows while the saver runs";
    EXPECT_TRUE(Showing()) << run;
    EXPECT_TRUE(mutter_->Driver().Type(kKeyX)) << run;
    ASSERT_TRUE(WaitFor([&] { return DesktopBack(); })) << run << ": the desktop shows again";
    EXPECT_LT(IdleMs(), 2000) << run;
  }
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the third run shows: " << Said();
  kill(saver_, SIGTERM);
  EXPECT_EQ(DiedOf(saver_), SIGTERM) << Said();
  saver_ = -1;
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
  EXPECT_EQ(Said(), "");
}

}  // namespace
