// The real bubblefish on GNOME's compositor: a headless Mutter with two
// virtual monitors of different sizes, PipeWire and WirePlumber in its
// session (mutter.h), which offers neither the layer shell nor a screen
// copy, so the saver covers each monitor with a full-screen window and
// copies it as a frame of Mutter's screen cast. The tests see the screen
// through frames of casts of their own and drive the saver through Mutter's
// remote desktop; the service that starts the saver on idle is run as its
// user unit runs it. Skipped, with the reason, where mutter, pipewire,
// wireplumber, dbus-run-session or setpriv is missing.
//
// What the saver does on every desktop, it does on GNOME in the shared
// suite (test_desktops.cpp, over one monitor: gnome_driver.h); here is what
// is GNOME's own: two monitors of different sizes, the idle service beside
// GNOME's session manager and screen shield, the about box as a window of
// its own, monitors plugged in and taken away mid-run, a session without
// the screen cast, and the session's idle time, which Mutter would set back
// for a pointer moved for the saver. (That the saver binds no shortcuts
// inhibitor, which GNOME would ask the user to allow, the shared suite's
// AsksForNothingThatOpensADialog checks.)
#include <algorithm>
#include <memory>

#include "mutter.h"
#include "mutter_screen.h"
#include "traced_pace.h"

namespace {

using namespace bf::test;

constexpr uint32_t kKeyX = 45;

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

  void StartSaver(const std::vector<std::string>& environment = {}) {
    saver_ = Start(mutter_->As({BF_X11_PROGRAM, "/S"}, environment), nullptr, -1, errors_.Fd());
  }
  bool Showing() {
    for (const std::string& name : mutter_->Outputs()) {
      if (!Ringed(mutter_->Screen(name)))
        return false;
    }
    return true;
  }
  bool DesktopsRedrawn();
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

  int64_t IdleMs() { return mutter_->IdleMs(); }

  std::unique_ptr<Mutter> mutter_;
  std::vector<DesktopShot> desktops_;
  pid_t saver_ = -1;
  KeptErrors errors_;
};

// Each monitor, 640 × 480 and 800 × 600, shows its own desktop tinted; a
// typed character ends the run with 18 and gives the desktop back.
TEST_F(Gnome, ShowsEachMonitorsDesktopTintedAndEndsOnACharacter) {
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << errors_.Said();
  for (size_t i = 0; i < desktops_.size(); i++) {
    const DesktopShot shown = mutter_->Screen(mutter_->Outputs()[i]);
    EXPECT_GT(TintedShare(shown, desktops_[i]), 0.97) << mutter_->Outputs()[i];
  }
  EXPECT_TRUE(mutter_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
}

TEST_F(Gnome, SigtermRestoresTheDesktop) {
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << errors_.Said();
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
  // A key first, and the service started once Mutter has seen it (its
  // input comes to the idle monitor after the call returns), so that the
  // first run's idle time starts here.
  ASSERT_TRUE(mutter_->Driver().Type(kShift));
  ASSERT_TRUE(WaitFor([&] {
    const int64_t ms = IdleMs();
    return ms >= 0 && ms < 1000;
  }));
  saver_ = Start(mutter_->As({BF_X11_PROGRAM, "--idle-service", "--after", "2"}), nullptr, -1,
                 errors_.Fd());
  for (int run = 0; run < 2; run++) {
    // The most idle time seen before the saver showed: asked before each
    // look at the screen, which takes a few tenths of a second.
    int64_t before = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          before = std::max(before, IdleMs());
          return Showing();
        },
        20000))
        << "run " << run << ": the saver shows: " << errors_.Said();
    EXPECT_GE(before, 1000) << run << ": it showed before its time";
    // The session's idle time grows past twice the service's time while
    // the saver runs.
    EXPECT_TRUE(WaitFor([&] { return IdleMs() >= 4000; }, 10000))
        << run << ": the session's idle time grows while the saver runs";
    EXPECT_TRUE(Showing()) << run;
    EXPECT_TRUE(mutter_->Driver().Type(kKeyX)) << run;
    ASSERT_TRUE(WaitFor([&] { return DesktopBack(); })) << run << ": the desktop shows again";
    EXPECT_LT(IdleMs(), 2000) << run;
  }
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000))
      << "the third run shows: " << errors_.Said();
  kill(saver_, SIGTERM);
  EXPECT_EQ(DiedOf(saver_), SIGTERM) << errors_.Said();
  saver_ = -1;
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
  EXPECT_EQ(errors_.Said(), "");
}

// The idle service with --after 1 beside GNOME's session manager and
// screen shield (the driver stands in for both): no saver while an
// application keeps the session awake, one as soon as it no longer does;
// the shield coming up ends the saver, and none starts while it is up.
TEST_F(Gnome, TheIdleServiceWaitsForInhibitorsAndGivesWayToTheShield) {
  CommandDriver& hand = mutter_->Driver();
  constexpr uint32_t kShift = 42;
  ASSERT_TRUE(hand.Ok("inhibit 1"));
  ASSERT_TRUE(hand.Type(kShift));
  ASSERT_TRUE(WaitFor([&] {
    const int64_t ms = IdleMs();
    return ms >= 0 && ms < 1000;
  }));
  saver_ = Start(mutter_->As({BF_X11_PROGRAM, "--idle-service", "--after", "1"}), nullptr, -1,
                 errors_.Fd());
  ASSERT_TRUE(WaitFor([&] { return IdleMs() >= 2500; }));
  EXPECT_FALSE(Showing()) << "a saver while the session is kept awake";
  ASSERT_TRUE(hand.Ok("inhibit 0"));
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000))
      << "the saver shows once the inhibitor is gone: " << errors_.Said();
  ASSERT_TRUE(hand.Ok("shield 1"));
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the shield ends the saver";
  ASSERT_TRUE(hand.Type(kShift));
  ASSERT_TRUE(WaitFor([&] { return IdleMs() >= 2500; }));
  EXPECT_TRUE(DesktopBack()) << "a saver under the shield";
  ASSERT_TRUE(hand.Ok("shield 0"));
  ASSERT_TRUE(hand.Type(kShift));
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000))
      << "the saver shows once the shield is down: " << errors_.Said();
  kill(saver_, SIGTERM);
  EXPECT_EQ(DiedOf(saver_), SIGTERM) << errors_.Said();
  saver_ = -1;
  EXPECT_EQ(errors_.Said(), "");
}

// The about box (the saver started with no command line) is a window of
// its own size on GNOME, not one over the whole monitor; Enter closes it and
// the program ends with 0.
TEST_F(Gnome, TheAboutBoxIsAWindowOfItsSizeThatEnterCloses) {
  saver_ = Start(mutter_->As({BF_X11_PROGRAM}), nullptr, -1, errors_.Fd());
  // What changed on the monitor that shows the box, as a rectangle (a pixel
  // changed where it is not the desktop as Mutter shows it: its background
  // is drawn again with other dithering once a window maps), once it is the
  // same in two reads one after the other.
  int32_t left = 0, top = 0, right = -1, bottom = -1, width = 0, height = 0;
  std::vector<int32_t> before;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (size_t i = 0; i < desktops_.size(); i++) {
          const DesktopShot shown = mutter_->Screen(mutter_->Outputs()[i]);
          if (shown.pixels.empty() || shown.pixels == desktops_[i].pixels)
            continue;
          left = shown.width, top = shown.height, right = -1, bottom = -1;
          for (int32_t y = 0; y < shown.height; y++) {
            for (int32_t x = 0; x < shown.width; x++) {
              if (!ShowsDesktopAt(shown, desktops_[i], x, y)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
              }
            }
          }
          width = shown.width, height = shown.height;
          const std::vector<int32_t> now = {static_cast<int32_t>(i), left, top, right, bottom};
          const bool settled = now == before;
          before = now;
          return settled;
        }
        before.clear();
        return false;
      },
      20000))
      << "the box shows: " << errors_.Said();
  EXPECT_GT(right - left, 100);
  EXPECT_GT(bottom - top, 40);
  // Within the monitor, its edges left as they were, and less than half of
  // it.
  EXPECT_TRUE(left > 0 && top > 0 && right < width - 1 && bottom < height - 1)
      << left << " " << top << " " << right << " " << bottom;
  EXPECT_LT((right - left + 1) * (bottom - top + 1), width * height / 2)
      << "a box, not the whole monitor";
  constexpr uint32_t kEnter = 28;
  EXPECT_TRUE(mutter_->Driver().Type(kEnter));
  EXPECT_EQ(Ended(), 0) << errors_.Said();
  EXPECT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";
}

// The share of a monitor's pixels that show its own desktop as it was,
// Mutter having drawn its background anew (ShowsDesktopAt).
double DesktopShare(const DesktopShot& shown, const DesktopShot& desktop) {
  if (shown.width != desktop.width || shown.height != desktop.height || shown.pixels.empty())
    return 0;
  size_t same = 0;
  for (int32_t y = 0; y < shown.height; y++) {
    for (int32_t x = 0; x < shown.width; x++)
      same += ShowsDesktopAt(shown, desktop, x, y);
  }
  return static_cast<double>(same) / shown.pixels.size();
}

// Every monitor of the start shows its desktop again, as Mutter draws it
// once it has laid the monitors out anew.
bool Gnome::DesktopsRedrawn() {
  for (size_t i = 0; i < desktops_.size(); i++) {
    if (DesktopShare(mutter_->Screen(mutter_->Outputs()[i]), desktops_[i]) < 0.99)
      return false;
  }
  return true;
}

// A monitor plugged in during the run (a virtual one of the screen cast,
// such as a remote desktop's) is covered with its own desktop tinted, once
// Mutter has drawn it there; the copies of it are taken while the saver's
// frames go on, so that its trace keeps the virtual display's pace and no
// frame waits for them. Mutter lays the monitors out anew and puts the
// saver's window of one on another: it is asked back onto its own, and
// every monitor goes on showing the saver.
TEST_F(Gnome, AMonitorPluggedInMidRunIsCoveredAndTheFramesGoOn) {
  const std::string trace = mutter_->Dir() + "/plug-trace.txt";
  saver_ = Start(mutter_->As({BF_X11_PROGRAM, "--trace", trace, "/S"}), nullptr, -1, errors_.Fd());
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows: " << errors_.Said();
  const std::string answer = mutter_->Driver().Command("plug 640 480");
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  const std::string plugged = answer.substr(3);
  // Covered: the bits of red and green that the tint takes away gone from
  // nearly every pixel (Mutter's filtering brings a few back where the
  // tinted picture steps), the same from one look to the next (a still
  // picture, no shimmer on it).
  DesktopShot cover;
  EXPECT_TRUE(WaitFor(
      [&] {
        const DesktopShot now = mutter_->Screen(plugged);
        const auto tinted = std::count_if(now.pixels.begin(), now.pixels.end(),
                                          [](uint32_t p) { return (p & ~kTint & 0xFFFF00) == 0; });
        const bool still = now.width == 640 &&
                           tinted > 0.9 * static_cast<double>(now.pixels.size()) &&
                           now.pixels == cover.pixels;
        cover = now;
        return still;
      },
      20000))
      << "the new monitor is covered, tinted: " << errors_.Said();
  // Every monitor of the screen goes on showing the saver: 15 changes of
  // the first seen (a frame of the saver's at least each, and some seconds
  // of frames for the pace, as each look takes a while).
  int changes = 0;
  DesktopShot last = mutter_->Screen(mutter_->Outputs()[0]);
  EXPECT_TRUE(WaitFor(
      [&] {
        DesktopShot now = mutter_->Screen(mutter_->Outputs()[0]);
        changes += Ringed(now) && now.pixels != last.pixels;
        last = std::move(now);
        return changes >= 15;
      },
      30000))
      << "the first monitor goes on: " << changes << " changes";
  EXPECT_TRUE(Showing()) << "the saver shows on every monitor";
  EXPECT_TRUE(mutter_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
  EXPECT_TRUE(WaitFor([&] { return DesktopsRedrawn(); })) << "the desktops show again";
  // The cover was that monitor's own desktop: the blue that the tint keeps
  // whole is the desktop's, as Mutter draws it.
  DesktopShot desktop;
  double blue = 0;
  EXPECT_TRUE(WaitFor([&] {
    desktop = mutter_->Screen(plugged);
    DesktopShot blueOnly[2] = {cover, desktop};
    for (DesktopShot& shot : blueOnly) {
      for (uint32_t& p : shot.pixels)
        p &= 0xFF;
    }
    blue = DesktopShare(blueOnly[0], blueOnly[1]);
    return !Ringed(desktop) && blue > 0.97;
  })) << "the cover was the new monitor's own desktop, tinted: "
      << blue;
  // No frame waited for a copy: none took longer than two of the virtual
  // display's (a copy took as long as a frame or more).
  const TracedPace pace = PaceOfTrace(ReadWhole(trace));
  const TracedPace reference = VirtualPace(pace.seconds, mutter_->Dir());
  ExpectVirtualPace(pace, reference, "GNOME, a monitor plugged in");
  const double frameMs = 1000 / reference.FramesPerSecond();
  EXPECT_LE(pace.longestFrameMs, 2 * frameMs)
      << "the longest frame, beside the virtual display's " << frameMs << " ms";
}

// A monitor of the screen unplugged during the run is let go: the saver
// goes on on the others, Mutter having laid them out anew, and the key
// ends it as ever.
TEST_F(Gnome, AMonitorUnpluggedMidRunIsLetGo) {
  const std::string answer = mutter_->Driver().Command("plug 640 480");
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  const std::string plugged = answer.substr(3);
  ASSERT_TRUE(WaitFor([&] { return !mutter_->Screen(plugged).pixels.empty(); }));
  StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing() && Ringed(mutter_->Screen(plugged)); }, 20000))
      << "the saver shows on the three: " << errors_.Said();
  ASSERT_TRUE(mutter_->Driver().Ok("unplug"));
  int changes = 0;
  DesktopShot last = mutter_->Screen(mutter_->Outputs()[0]);
  EXPECT_TRUE(WaitFor([&] {
    DesktopShot now = mutter_->Screen(mutter_->Outputs()[0]);
    changes += Ringed(now) && now.pixels != last.pixels;
    last = std::move(now);
    return changes >= 10;
  })) << "the first monitor goes on: "
      << changes << " changes; " << errors_.Said();
  EXPECT_TRUE(Showing()) << "the saver shows on both";
  EXPECT_TRUE(mutter_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
  EXPECT_TRUE(WaitFor([&] { return DesktopsRedrawn(); })) << "the desktops show again";
}

// Without Mutter's screen cast and the portal's (here the session bus
// cannot be reached) the saver ends with 255 and one line that names both
// services it did not find and where they are found, and no window shows.
TEST_F(Gnome, WithoutTheScreenCastIs255WithWhereItIs) {
  StartSaver({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + mutter_->Dir() + "/no-bus"});
  EXPECT_EQ(Ended(), 255);
  const std::string said = errors_.Said();
  EXPECT_NE(said.find("and no screen cast of GNOME's on the session bus (neither "
                      "org.gnome.Mutter.ScreenCast nor the portal's "
                      "org.freedesktop.portal.ScreenCast: start bubblefish in the GNOME session, "
                      "outside any sandbox that hides both), and DISPLAY is not set\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(DesktopBack());
}

// Mutter counts a pointer it moves for a client as the user's input: for a
// lock taken while it still grows the new window onto the screen, and for a
// lock's hint as it goes. With no input, the session's idle time is never
// set back: not as the saver starts (it did in about a third of starts,
// more on a loaded machine), not while it runs, and not as a signal ends it
// after the fish has swum (which GNOME's blank does, through the idle
// service). Several starts, since the first took its chance.
TEST_F(Gnome, NoStartAndNoSignalSetsTheSessionsIdleTimeBack) {
  constexpr uint32_t kShift = 42;
  for (int run = 0; run < 5; run++) {
    // A key, and the idle time it set back seen (it comes to the idle
    // monitor a moment after the call returns): the idle time first let
    // grow past what it is set back to, so that it is this key that is seen.
    ASSERT_TRUE(WaitFor([&] { return IdleMs() >= 600; }));
    ASSERT_TRUE(mutter_->Driver().Type(kShift));
    ASSERT_TRUE(WaitFor([&] {
      const int64_t ms = IdleMs();
      return ms >= 0 && ms < 500;
    }));
    // The idle time, asked again and again: the least after the most.
    int64_t most = IdleMs();
    std::string setBack;
    const auto watch = [&] {
      const int64_t ms = IdleMs();
      if (ms >= 0 && ms < most && setBack.empty())
        setBack = std::to_string(most) + " ms -> " + std::to_string(ms) + " ms";
      most = std::max(most, ms);
    };
    StartSaver();
    ASSERT_TRUE(WaitFor(
        [&] {
          watch();
          return Showing();
        },
        20000))
        << run << ": the saver shows: " << errors_.Said();
    // Past the time the lock waits for, and the fish has swum.
    const int64_t shownAt = most;
    ASSERT_TRUE(WaitFor(
        [&] {
          watch();
          return most >= shownAt + 1500;
        },
        10000))
        << run;
    kill(saver_, SIGTERM);
    EXPECT_EQ(DiedOf(saver_), SIGTERM) << run;
    saver_ = -1;
    const int64_t endedAt = most;
    EXPECT_TRUE(WaitFor([&] {
      watch();
      return most >= endedAt + 500;
    })) << run;
    EXPECT_EQ(setBack, "") << run << ": the session's idle time was set back";
  }
  EXPECT_EQ(errors_.Said(), "");
}

}  // namespace
