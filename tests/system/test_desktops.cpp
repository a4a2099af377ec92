// The behaviours every desktop shares, run on each through its driver: the
// real bubblefish on Xvfb, on a headless sway, on a headless KWin (KDE
// Plasma's compositor) and on a headless Mutter (GNOME's), and
// bubblefish.scr under Wine.
// A new backend gets all of them by writing a driver (tests/support/). A
// desktop whose tools are missing is skipped, with the reason; one whose
// set-up fails where they are installed fails, saying why.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_driver.h"
#include "wine_driver.h"
#include "x11_driver.h"
#ifdef BF_WAYLAND
#include "gnome_driver.h"
#include "kde_driver.h"
#include "wayland_driver.h"
#endif

namespace bf::test {
namespace {

constexpr uint32_t kTint = 0x9B9BFF;

const std::map<std::string, std::function<std::unique_ptr<DesktopDriver>()>>& Drivers() {
  static const std::map<std::string, std::function<std::unique_ptr<DesktopDriver>()>> kDrivers = {
      {"X11", [] { return std::make_unique<X11Driver>(); }},
#ifdef BF_WAYLAND
      {"Wayland", [] { return std::make_unique<WaylandDriver>(); }},
      {"KDE", [] { return std::make_unique<KdeDriver>(); }},
      {"GNOME", [] { return std::make_unique<GnomeDriver>(); }},
#endif
      {"Wine", [] { return std::make_unique<WineDriver>(); }},
  };
  return kDrivers;
}

class Desktops : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    desktop_ = Drivers().at(GetParam())();
    std::string why;
    bool missing = false;
    if (!desktop_->Open(&why, &missing)) {
      if (missing)
        GTEST_SKIP() << why;
      FAIL() << GetParam() << " did not start: " << why;
    }
  }

  DesktopDriver& D() { return *desktop_; }
  const Patience& P() { return desktop_->Patient(); }
  pid_t StartSaver(const std::vector<std::string>& environment = {}) {
    return D().StartSaver({D().SaverSwitch()}, environment);
  }
  // The saver, started; whether it shows.
  bool StartShown(pid_t* saver, const std::vector<std::string>& environment = {}) {
    *saver = StartSaver(environment);
    return *saver > 0 && WaitFor([&] { return D().Showing(); }, P().showMs);
  }
  bool DesktopShowsAgain() {
    return WaitFor([&] { return D().DesktopShows(); }, P().stateMs);
  }
  int WaitSaver(pid_t saver) { return Wait(saver, P().stateMs); }
  // The screen shows the saver alone: the inside of each area of the
  // desktop's picture, clear of shimmer reaching from its edges, is the
  // picture ANDed with the tint; the outer ring is black.
  void ExpectTheTintedPicture(const std::vector<uint32_t>& shown) {
    const int w = D().Width(), h = D().Height();
    ASSERT_EQ(shown.size(), static_cast<size_t>(w) * h);
    const auto tinted = [&](int x, int y) { return D().Picture(x, y) & kTint; };
    int checked = 0, matching = 0;
    for (int y = 40; y < h - 40; y += 3) {
      for (int x = 40; x < w - 40; x += 3) {
        if (!D().InsideAnArea(x, y, 40))
          continue;
        checked++;
        matching += D().ShowsAt(shown, x, y, tinted);
      }
    }
    EXPECT_GT(checked * 4, (w - 80) * (h - 80) / 9)
        << "a quarter of the screen at least is looked at";
    EXPECT_GT(matching, checked * 97 / 100) << matching << " of " << checked;
    const auto black = [](int, int) { return 0u; };
    int ring = 0;
    for (int y = 0; y < h; y++)
      ring += D().ShowsAt(shown, 0, y, black);
    EXPECT_GT(ring, h * 5 / 6);
  }

  std::unique_ptr<DesktopDriver> desktop_;
};

TEST_P(Desktops, ShowsTheTintedPictureAndEndsOnACharacter) {
  pid_t saver = -1;
  ASSERT_TRUE(StartShown(&saver)) << "the saver shows";
  ExpectTheTintedPicture(D().Screen());

  D().Type("x");
  EXPECT_EQ(WaitSaver(saver), 18);
  EXPECT_TRUE(DesktopShowsAgain()) << "the desktop shows again";
}

TEST_P(Desktops, TheFishSwimsOnePixelSidewaysPerTick) {
  // Two frames a second (at most one tick each): a busy machine's screen
  // reads still see each tick of the fish.
  pid_t saver = -1;
  ASSERT_TRUE(StartShown(&saver, {"BUBBLEFISH_FPS=2"})) << "the saver shows";
  D().GivePointer();  // no other pointer drawn over the fish
  const std::vector<FishAt> steps = D().FishSteps(8);
  for (size_t i = 1; i < steps.size(); i++)
    EXPECT_EQ(std::abs(steps[i].x - steps[i - 1].x), 1) << "step " << i;
  D().Type("x");
  EXPECT_EQ(WaitSaver(saver), 18);
}

// A move of the hand moves the fish by as much, from where the fish is,
// and the real pointer (where the desktop tells it) by as much from where
// it stands.
TEST_P(Desktops, TheFishFollowsTheHand) {
  D().PlacePointer(100, 100);
  const std::optional<Where> before = D().RealPointer();
  // A tick a second, so that the move is seen apart from the fish's own.
  pid_t saver = -1;
  ASSERT_TRUE(StartShown(&saver, {"BUBBLEFISH_FPS=1"})) << "the saver shows";
  D().GivePointer();
  // Just after a tick of the fish: the second move seen from now (the first
  // may be the last of the moves that gave the saver the pointer).
  const std::vector<FishAt> ticked = D().FishSteps(2);
  ASSERT_FALSE(ticked.empty());
  D().Move(30, 20);
  std::optional<FishAt> moved;
  ASSERT_TRUE(WaitFor(
      [&] {
        moved = D().Fish(ticked.back());
        return moved && (moved->x != ticked.back().x || moved->y != ticked.back().y);
      },
      P().stateMs));
  // The hand's (+30, +20), and at most one tick of the fish's own (a step
  // sideways and its bob): the input ends the frame's wait, and the next
  // frame may tick before it is shown.
  EXPECT_LE(std::abs(moved->x - ticked.back().x - 30), 1) << moved->x - ticked.back().x;
  EXPECT_LE(std::abs(moved->y - ticked.back().y - 20), 2) << moved->y - ticked.back().y;
  if (before) {
    EXPECT_EQ(D().RealPointer()->x, before->x + 30);
    EXPECT_EQ(D().RealPointer()->y, before->y + 20);
  }
  D().Type("x");
  EXPECT_EQ(WaitSaver(saver), 18);
}

TEST_P(Desktops, AMoveWithOneButtonEndsIt) {
  pid_t saver = -1;
  ASSERT_TRUE(StartShown(&saver)) << "the saver shows";
  D().GivePointer();
  ASSERT_TRUE(WaitFor([&] { return D().Fish().has_value(); }, P().stateMs)) << "the fish is drawn";
  D().PressButton();
  D().Move(7, 3);
  int status = 0;
  const bool ended =
      D().WhileTheHandMovesOn([&] { return waitpid(saver, &status, WNOHANG) == saver; });
  D().ReleaseButton();
  EXPECT_TRUE(ended) << "a move with one button held ends it";
  if (!ended)
    Wait(saver, 0);
  EXPECT_EQ(ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1, 18);
  EXPECT_TRUE(DesktopShowsAgain()) << "the desktop shows again";
}

// Characters and released system keys end it; keys that are no character
// (or no key of a PC keyboard) do not.
TEST_P(Desktops, KeysEndItAsOnAPcKeyboard) {
  {
    pid_t saver = -1;
    ASSERT_TRUE(StartShown(&saver)) << "the saver shows";
    D().Type(kKeysThatDoNotEnd);
    D().FishSteps(10);  // some ticks of the fish: the keys have been taken in
    EXPECT_EQ(waitpid(saver, nullptr, WNOHANG), 0) << kKeysThatDoNotEnd << ": still running";
    D().Type("x");
    EXPECT_EQ(WaitSaver(saver), 18);
  }
  for (const char* key : kKeysThatEnd) {
    if (const std::string why = D().WhyTheDesktopTakes(key); !why.empty()) {
      std::fprintf(stderr, "%s is not tried: %s\n", key, why.c_str());
      continue;
    }
    pid_t saver = -1;
    ASSERT_TRUE(StartShown(&saver)) << "the saver shows" << key;
    D().Type(key);
    EXPECT_EQ(WaitSaver(saver), 18) << key;
  }
}

// The settings dialog's Settings button passes /c, with its window after a
// colon on newer systems: the about box answers it, as it does any other
// command line, until Enter.
TEST_P(Desktops, OtherCommandLinesShowTheAboutBox) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/s x"}, {"/S "}, {"/c"}, {"/c:1234"}}) {
    const std::string shown = args.empty() ? "no argument" : "'" + args[0] + "'";
    const pid_t saver = D().StartSaver(args);
    ASSERT_TRUE(WaitFor([&] { return D().AboutBoxShown(); }, P().showMs)) << shown;
    D().DismissAboutBox();
    EXPECT_EQ(WaitSaver(saver), 0) << shown;
    EXPECT_TRUE(
        WaitFor([&] { return D().DesktopShowsAt(D().Width() / 2, D().Height() / 2); }, P().stateMs))
        << shown << ": the desktop shows again";
  }
}

TEST_P(Desktops, SigtermRestoresTheDesktop) {
  pid_t saver = -1;
  ASSERT_TRUE(StartShown(&saver)) << "the saver shows";
  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver, P().stateMs), SIGTERM);
  EXPECT_TRUE(DesktopShowsAgain()) << "the desktop shows again";
  D().ExpectInputLetGo();
}

// The saver leaves the desktop's idle machinery alone: with no input, the
// desktop's idle time grows while the fish swims (so lockers, screen
// blanking and suspend still come), and the real pointer, where the desktop
// tells it, stays where it was until the end, when it is put once where the
// fish is.
TEST_P(Desktops, TheDesktopGoesIdleAndThePointerStaysWhileTheFishSwims) {
  if (const std::string why = D().WhyNoIdle(); !why.empty())
    GTEST_SKIP() << why;
  D().PlacePointer(100, 100);
  const std::optional<Where> before = D().RealPointer();
  pid_t saver = -1;
  ASSERT_TRUE(StartShown(&saver)) << "the saver shows";
  std::optional<FishAt> first;
  ASSERT_TRUE(WaitFor([&] { return (first = D().Fish()).has_value(); }, P().stateMs))
      << "the fish is drawn";
  EXPECT_TRUE(D().IdleFor(3000)) << "the desktop's idle time passes 3 s beside the saver";
  EXPECT_EQ(waitpid(saver, nullptr, WNOHANG), 0) << "the saver still runs";
  if (before) {
    EXPECT_EQ(D().RealPointer()->x, before->x);
    EXPECT_EQ(D().RealPointer()->y, before->y);
  }
  std::optional<FishAt> last;
  ASSERT_TRUE(WaitFor([&] { return (last = D().Fish()) && last->x != first->x; }, P().stateMs))
      << "the fish swam";

  D().Type("x");
  EXPECT_EQ(WaitSaver(saver), 18);
  if (before) {
    const std::optional<Where> after = D().RealPointer();
    EXPECT_LE(std::abs(after->x - last->x), P().lagPixels) << "the pointer is where the fish was";
    EXPECT_LE(std::abs(after->y - last->y), P().lagPixels);
  }
}

// The calls made on the desktop session's bus, by anyone, watched by
// dbus-monitor into a file of the test's own.
class BusWatch {
 public:
  // A call: who made it (its unique name on the bus) and to what interface.
  struct Call {
    std::string sender;
    std::string interface;
  };

  explicit BusWatch(DesktopDriver& desktop) {
    file_.reset(std::tmpfile());
    if (file_)
      pid_ = desktop.StartInSession({"dbus-monitor", "--session", "type='method_call'"},
                                    fileno(file_.get()));
  }
  ~BusWatch() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait(pid_);
    }
  }
  // The calls seen so far, from dbus-monitor's lines "method call ...
  // sender=S -> destination=D ...; interface=I; member=M".
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    if (!file_)
      return calls;
    std::rewind(file_.get());
    char text[4096];
    while (std::fgets(text, sizeof text, file_.get()) != nullptr) {
      const std::string line = text;
      if (line.rfind("method call ", 0) != 0)
        continue;
      calls.push_back({Field(line, "sender="), Field(line, "interface=")});
    }
    return calls;
  }

 private:
  // The value after `name` up to the next space or ';'.
  static std::string Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(name);
    if (at == std::string::npos)
      return "";
    const size_t from = at + name.size();
    return line.substr(from, line.find_first_of(" ;\n", from) - from);
  }

  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, std::fclose};
  pid_t pid_ = -1;
};

// How often a client's Wayland protocol log (WAYLAND_DEBUG=client) has the
// registry's `message` ("bind", a request; "global", an event) name the
// global `interface`.
int Registry(const std::string& log, const std::string& message, const std::string& interface) {
  int found = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool request = line.find("-> wl_registry@") != std::string::npos;
    found += (request == (message == "bind")) && line.find("wl_registry@") != std::string::npos &&
             line.find("." + message + "(") != std::string::npos &&
             line.find("\"" + interface + "\"") != std::string::npos;
  }
  return found;
}

// Where the desktop opens a dialog when a program asks for something (GNOME
// asks the user to allow a keyboard-shortcuts inhibitor; a portal's screen
// cast opens a chooser), the saver asks for none of it through a whole run:
// its Wayland protocol log binds none of the globals that would, though the
// desktop offers them; a watch on the session's bus, which sees the saver's
// own calls for its copy of the screen, sees no call to a portal by anyone;
// and the screen, late in the run, shows the saver alone.
TEST_P(Desktops, AsksForNothingThatOpensADialog) {
  const std::optional<DesktopDriver::DialogOpeners> openers = D().WhatOpensDialogs();
  if (!openers)
    GTEST_SKIP() << "nothing the saver could ask for opens a dialog on " << GetParam();
  if (!Installed("dbus-monitor"))
    GTEST_SKIP() << "dbus-monitor is not installed (the bootstrap script installs dbus)";
  const BusWatch bus(D());
  // The watch is on once it sees the test's own reads of the screen; who
  // calls before the saver starts is not the saver.
  const auto copies = [&](const BusWatch::Call& c) { return c.interface == openers->screenCopy; };
  std::vector<BusWatch::Call> before;
  ASSERT_TRUE(WaitFor(
      [&] {
        D().Screen();
        before = bus.Calls();
        return std::any_of(before.begin(), before.end(), copies);
      },
      P().stateMs))
      << "the watch sees the calls on the bus";
  pid_t saver = -1;
  ASSERT_TRUE(StartShown(&saver, {"WAYLAND_DEBUG=client"})) << "the saver shows";
  D().GivePointer();
  D().FishSteps(3);
  // Nothing has come over the saver.
  ExpectTheTintedPicture(D().Screen());
  D().Type("x");
  EXPECT_EQ(WaitSaver(saver), 18);

  const std::string protocol = D().SaverSaid();
  EXPECT_GT(Registry(protocol, "bind", "wl_compositor"), 0) << "the protocol log: " << protocol;
  for (const std::string& global : openers->globals) {
    EXPECT_GT(Registry(protocol, "global", global), 0) << GetParam() << " offers " << global;
    EXPECT_EQ(Registry(protocol, "bind", global), 0) << "the saver binds " << global;
  }
  int saversCopies = 0;
  for (const BusWatch::Call& call : bus.Calls()) {
    const bool known = std::any_of(before.begin(), before.end(), [&](const BusWatch::Call& c) {
      return c.sender == call.sender;
    });
    saversCopies += !known && copies(call);
    for (const std::string& interface : openers->interfaces)
      EXPECT_NE(call.interface.rfind(interface, 0), 0u)
          << call.sender << " calls " << call.interface;
  }
  EXPECT_GT(saversCopies, 0) << "the saver's calls for its copy of the screen are seen";
}

std::vector<std::string> DriverNames() {
  std::vector<std::string> names;
  for (const auto& [name, make] : Drivers())
    names.push_back(name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(, Desktops, ::testing::ValuesIn(DriverNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace bf::test
