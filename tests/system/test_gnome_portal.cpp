// The real bubblefish on GNOME where Mutter's own screen cast is refused
// to it: a headless Mutter (mutter.h) whose session bus says no to the
// saver's calls of org.gnome.Mutter.ScreenCast (a policy for the group the
// saver runs in), with GNOME's screen cast portal in the session
// (xdg-desktop-portal, its GNOME backend showing its question on Mutter,
// the permission store), started by the bus as a desktop session does. The
// tests answer the portal's question from the remote desktop's keyboard as
// a user would. Skipped, with the reason, where a part is missing or the
// tests cannot put the saver in that group (not run as root).
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>

#include "mutter.h"
#include "mutter_screen.h"

namespace {

using namespace bf::test;

constexpr uint32_t kKeyX = 45;
constexpr const char* kAsked =
    "bubblefish: GNOME asks once to share the screens with bubblefish: select every monitor "
    "and press Share; the choice is kept\n";

// Linux's key codes.
constexpr uint32_t kTab = 15, kShift = 42, kControl = 29, kDown = 108, kUp = 103, kSpace = 57,
                   kEscape = 1;

bool IsToken(const std::string& s) {
  if (s.size() != 36)
    return false;
  for (size_t i = 0; i < s.size(); i++) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))))
      return false;
  }
  return true;
}

class GnomePortal : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program :
         {"mutter", "pipewire", "wireplumber", "dbus-run-session", "setpriv"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
    }
    for (const char* service :
         {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome",
          "/usr/libexec/xdg-permission-store"}) {
      if (access(service, X_OK) != 0)
        GTEST_SKIP() << service << " is not installed (the bootstrap script installs it)";
    }
    mutter_ =
        std::make_unique<Mutter>(std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {800, 600}},
                                 Mutter::Portal::kRefusingMutter);
    ASSERT_TRUE(mutter_->Running()) << mutter_->Error();
    if (mutter_->AsRefused({"true"}).empty())
      GTEST_SKIP() << "the saver cannot be put in the group refused Mutter's screen cast "
                      "(the tests are not run as root, or there is no group 'users')";
    // Each monitor's desktop once it is drawn the same twice running: the
    // portal's backend, started with the session, may have had Mutter draw
    // it again.
    for (const std::string& name : mutter_->Outputs()) {
      DesktopShot before = mutter_->Screen(name);
      ASSERT_TRUE(WaitFor([&] {
        DesktopShot now = mutter_->Screen(name);
        const bool same = !now.pixels.empty() && now.pixels == before.pixels;
        before = std::move(now);
        return same;
      })) << name;
      desktops_.push_back(std::move(before));
    }
  }
  void TearDown() override {
    if (saver_ > 0) {
      kill(saver_, SIGKILL);
      waitpid(saver_, nullptr, 0);
    }
  }

  void StartSaver() {
    saver_ = Start(mutter_->AsRefused({BF_X11_PROGRAM, "/S"}), nullptr, -1, errors_.Fd());
  }
  int Ended() {
    const int status = Wait(saver_);
    saver_ = -1;
    return status;
  }
  std::string TokenFile() const {
    return mutter_->Dir() + "/.local/state/bubblefish/screen-cast-token";
  }
  // The token file's text, and its mode (0 when there is none).
  std::string Token(mode_t* mode = nullptr) const {
    struct stat about {};
    if (mode != nullptr)
      *mode = stat(TokenFile().c_str(), &about) == 0 ? about.st_mode & 07777 : 0;
    return ReadWhole(TokenFile());
  }
  // Keeps `text` as the token, as a run before would have (mode 0600, the
  // compositor's user's).
  void KeepToken(const std::string& text) {
    struct stat user {};
    ASSERT_EQ(stat(mutter_->Dir().c_str(), &user), 0);
    std::string path = mutter_->Dir();
    for (const char* part : {"/.local", "/state", "/bubblefish"}) {
      path += part;
      mkdir(path.c_str(), 0700);
      ASSERT_EQ(chown(path.c_str(), user.st_uid, user.st_gid), 0) << path;
    }
    std::ofstream(TokenFile()) << text;
    ASSERT_EQ(chmod(TokenFile().c_str(), 0600), 0);
    ASSERT_EQ(chown(TokenFile().c_str(), user.st_uid, user.st_gid), 0);
  }

  // The monitor the portal's question shows on, once it has been drawn the
  // same for a second of looks (Mutter has grown it onto the screen, and it
  // has the keyboard: on a loaded machine two looks alike came while it
  // still grew, and the first key was lost); -1 when it does not show.
  int QuestionShows() {
    int on = -1;
    std::vector<uint32_t> before;
    std::chrono::steady_clock::time_point sameSince;
    const bool settled = WaitFor(
        [&] {
          for (size_t i = 0; i < desktops_.size(); i++) {
            const DesktopShot shown = mutter_->Screen(mutter_->Outputs()[i]);
            size_t changed = 0;
            for (int32_t y = 0; y < shown.height && !shown.pixels.empty(); y += 2) {
              for (int32_t x = 0; x < shown.width; x += 2)
                changed += !ShowsDesktopAt(shown, desktops_[i], x, y);
            }
            if (changed > 1000) {
              const auto now = std::chrono::steady_clock::now();
              if (static_cast<int>(i) != on || shown.pixels != before)
                sameSince = now;
              on = static_cast<int>(i);
              before = shown.pixels;
              return now - sameSince >= std::chrono::seconds(1);
            }
          }
          on = -1;
          return false;
        },
        30000);
    return settled ? on : -1;
  }
  // The monitor's pixels once drawn the same twice running and other than
  // `was`; empty when they do not change within `ms`.
  std::vector<uint32_t> ChangedFrom(int on, const std::vector<uint32_t>& was, int ms) {
    std::vector<uint32_t> before;
    const bool changed = WaitFor(
        [&] {
          std::vector<uint32_t> now = mutter_->Screen(mutter_->Outputs()[on]).pixels;
          const bool settled = !now.empty() && now != was && now == before;
          before = std::move(now);
          return settled;
        },
        ms);
    return changed ? before : std::vector<uint32_t>{};
  }
  // Answers the question on monitor `on` as a user at the keyboard does,
  // each key seen on the question before the next: Tab into the list of
  // monitors (its first row selected; pressed again while nothing shows it
  // was seen, as the question may not have the keyboard yet), Down to the
  // last (only it selected), Control+Up and Control+Space adding each row
  // above it, then Shift+Tab out of the list and over "Remember this
  // selection" to Share, and Space.
  bool ShareEveryMonitor(int on) {
    CommandDriver& hand = mutter_->Driver();
    std::vector<uint32_t> shown = mutter_->Screen(mutter_->Outputs()[on]).pixels;
    const auto seen = [&](uint32_t key) {
      if (!hand.Type(key))
        return false;
      shown = ChangedFrom(on, shown, 10000);
      return !shown.empty();
    };
    const std::vector<uint32_t> asked = shown;
    for (int tries = 0; tries < 10 && shown == asked; tries++) {
      if (!hand.Type(kTab))
        return false;
      const std::vector<uint32_t> now = ChangedFrom(on, shown, 3000);
      if (!now.empty())
        shown = now;
    }
    bool ok = shown != asked;
    for (size_t i = 1; ok && i < desktops_.size(); i++)
      ok = seen(kDown);
    ok = ok && hand.Key(kControl, true);
    for (size_t i = 1; ok && i < desktops_.size(); i++)
      ok = seen(kUp) && seen(kSpace);
    return ok && hand.Key(kControl, false) && hand.Key(kShift, true) && seen(kTab) && seen(kTab) &&
           hand.Key(kShift, false) && hand.Type(kSpace);
  }
  // Every monitor shows its desktop again, as Mutter draws it.
  bool DesktopBack() {
    for (size_t i = 0; i < desktops_.size(); i++) {
      const DesktopShot shown = mutter_->Screen(mutter_->Outputs()[i]);
      if (shown.width != desktops_[i].width || shown.height != desktops_[i].height)
        return false;
      for (int32_t y = 0; y < shown.height; y++) {
        for (int32_t x = 0; x < shown.width; x++) {
          if (!ShowsDesktopAt(shown, desktops_[i], x, y))
            return false;
        }
      }
    }
    return true;
  }
  // Every monitor shows its desktop tinted, under the saver's ring.
  void ExpectTintedDesktops() {
    ASSERT_TRUE(WaitFor(
        [&] {
          for (const std::string& name : mutter_->Outputs()) {
            if (!Ringed(mutter_->Screen(name)))
              return false;
          }
          return true;
        },
        20000))
        << "the saver shows: " << errors_.Said();
    for (size_t i = 0; i < desktops_.size(); i++) {
      const DesktopShot shown = mutter_->Screen(mutter_->Outputs()[i]);
      EXPECT_GT(TintedShareRedrawn(shown, desktops_[i]), 0.97) << mutter_->Outputs()[i];
    }
  }

  std::unique_ptr<Mutter> mutter_;
  std::vector<DesktopShot> desktops_;
  pid_t saver_ = -1;
  KeptErrors errors_;
};

// The first run: the saver says what GNOME will ask, the portal asks, the
// user shares both monitors, and each shows its desktop tinted; the choice
// is kept in the user's state folder, mode 0600. The second run starts
// without a question: the token kept is given back, and the screen is the
// saver's at once.
TEST_F(GnomePortal, AsksOnceThenReusesTheKeptChoice) {
  StartSaver();
  const int on = QuestionShows();
  ASSERT_GE(on, 0) << "the portal asks: " << errors_.Said();
  EXPECT_EQ(errors_.Said(), kAsked);
  ASSERT_TRUE(ShareEveryMonitor(on));
  ExpectTintedDesktops();
  if (HasFatalFailure())
    return;
  mode_t mode = 0;
  const std::string kept = Token(&mode);
  EXPECT_TRUE(IsToken(kept.substr(0, 36)) && kept.size() == 37 && kept.back() == '\n') << kept;
  EXPECT_EQ(mode, 0600u);
  EXPECT_TRUE(mutter_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
  ASSERT_TRUE(WaitFor([&] { return DesktopBack(); })) << "the desktop shows again";

  StartSaver();
  ExpectTintedDesktops();
  if (HasFatalFailure())
    return;
  EXPECT_EQ(errors_.Said(), "");
  const std::string again = Token(&mode);
  EXPECT_TRUE(IsToken(again.substr(0, 36))) << again;
  EXPECT_EQ(mode, 0600u);
  EXPECT_TRUE(mutter_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
}

// A kept token that is not one (the file damaged) is not given to the
// portal, which would refuse the request over it: the saver asks as the
// first time. One that the portal no longer knows (its permission gone)
// brings the question back. Either way the user's new answer replaces it.
struct KeptCase {
  const char* name;
  const char* kept;
  bool saysItAsks;
};

// Named in the test's listing by its name, not its bytes.
void PrintTo(const KeptCase& c, std::ostream* os) {
  *os << c.name;
}

class KeptTokens : public GnomePortal, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(KeptTokens, AreReplacedByTheNewChoice) {
  KeepToken(GetParam().kept);
  StartSaver();
  const int on = QuestionShows();
  ASSERT_GE(on, 0) << "the portal asks: " << errors_.Said();
  ASSERT_TRUE(ShareEveryMonitor(on));
  ExpectTintedDesktops();
  if (HasFatalFailure())
    return;
  EXPECT_EQ(errors_.Said(), GetParam().saysItAsks ? kAsked : "");
  mode_t mode = 0;
  const std::string kept = Token(&mode);
  EXPECT_TRUE(IsToken(kept.substr(0, 36)) && kept.size() == 37) << kept;
  EXPECT_NE(kept, GetParam().kept);
  EXPECT_EQ(mode, 0600u);
  EXPECT_TRUE(mutter_->Driver().Type(kKeyX));
  EXPECT_EQ(Ended(), 18) << errors_.Said();
}

INSTANTIATE_TEST_SUITE_P(
    GnomePortal, KeptTokens,
    ::testing::Values(KeptCase{"Damaged", "not a token\n", true},
                      KeptCase{"Unknown", "0f0e0d0c-0b0a-4908-8706-050403020100\n", false}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// The question turned down (Escape): the saver ends with 255 and one line
// after the one that said what GNOME would ask, naming both ways it tried,
// and keeps no token.
TEST_F(GnomePortal, AQuestionTurnedDownIs255NamingBoth) {
  StartSaver();
  const int on = QuestionShows();
  ASSERT_GE(on, 0) << "the portal asks: " << errors_.Said();
  // Pressed again while the question shows: it may not have had the
  // keyboard yet.
  const std::vector<uint32_t> asked = mutter_->Screen(mutter_->Outputs()[on]).pixels;
  bool gone = false;
  for (int tries = 0; tries < 10 && !gone; tries++) {
    ASSERT_TRUE(mutter_->Driver().Type(kEscape));
    gone = !ChangedFrom(on, asked, 3000).empty();
  }
  ASSERT_TRUE(gone) << "the question goes";
  EXPECT_EQ(Ended(), 255);
  const std::string said = errors_.Said();
  EXPECT_EQ(said.rfind(kAsked, 0), 0u) << said;
  const std::string last = said.substr(std::string(kAsked).size());
  EXPECT_NE(last.find(": bubblefish must be let use org.gnome.Mutter.ScreenCast on the session "
                      "bus, and the screens were not shared with bubblefish when GNOME asked"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << said;
  EXPECT_EQ(Token(), "");
}

}  // namespace
