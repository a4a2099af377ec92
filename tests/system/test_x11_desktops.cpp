// The real bubblefish on X servers of the tests' own, as real desktops have
// them: keyboard layouts other than the US one, and windows that others map
// above the saver, and xscreensaver's helper and settings file as a user
// may have them. Skipped, with the reason, where a program is missing.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fish.h"
#include "run_program.h"
#include "xvfb.h"

namespace {

using namespace bf::test;

// A server of a test's own, its root white: the saver shows when both
// sides' middles are black (its ring).
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
    }
    server_ = std::make_unique<Xvfb>("640x480x24");
    ASSERT_TRUE(server_->Running()) << server_->Error();
    Display* d = server_->Connection();
    XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
  }

  Display* Connection() const { return server_->Connection(); }
  pid_t StartSaver() const { return Start({BF_X11_PROGRAM, "/S"}, server_->Name().c_str()); }
  uint32_t Pixel(int x, int y) const {
    const std::vector<uint32_t> p =
        WindowPixels(Connection(), DefaultRootWindow(Connection()), x, y, 1, 1);
    return p.empty() ? 0xFFFFFFFFu : p[0];
  }
  bool Showing() const { return Pixel(0, 240) == 0 && Pixel(639, 240) == 0; }
  int Run(const std::string& command) const {
    return std::system(("DISPLAY=" + server_->Name() + " " + command + " >/dev/null 2>&1").c_str());
  }
  // Waits for the fish to have moved this many times: the saver has taken
  // in what came before. The fish is found by its pixels: the real pointer
  // stays where it is.
  bool PointerMoves(int moves) const {
    static const std::vector<Sprite> sprites = FishSprites();
    int seen = -1;
    std::optional<FishAt> last;
    return WaitFor([&] {
      const auto now =
          FindFish(WindowPixels(Connection(), DefaultRootWindow(Connection()), 0, 0, 640, 480), 640,
                   480, sprites);
      if (now && (!last || now->x != last->x || now->y != last->y)) {
        seen++;
        last = now;
      }
      return seen >= moves;
    });
  }

  std::unique_ptr<Xvfb> server_;
};

TEST_F(Desktop, AnyLayoutsCharactersEndItAndDeadKeysDoNot) {
  if (!Installed("setxkbmap"))
    GTEST_SKIP() << "setxkbmap is not installed (the bootstrap script installs x11-xkb-utils)";
  // A character of the user's layout ends it, whether the code page has it
  // (the Euro sign, the German letters) or not (Cyrillic, Greek, Hebrew,
  // Arabic); digits too. With Ctrl, another script's letter on a Latin
  // letter's key is that letter's control character, as on Windows.
  const struct {
    const char* layout;
    const char* key;
  } kEnding[] = {
      {"ru", "Cyrillic_ef"},
      {"ru", "Cyrillic_YA"},
      {"ru", "1"},
      {"gr", "Greek_alpha"},
      {"gr", "Greek_OMEGA"},
      {"il", "hebrew_aleph"},
      {"ara", "Arabic_alef"},
      {"de", "EuroSign"},
      {"de", "adiaeresis"},
      {"de", "ssharp"},
      {"de", "z"},
      {"de", "7"},
      {"ru", "ctrl+Cyrillic_ef"},
      {"gr", "ctrl+Greek_alpha"},
  };
  for (const auto& c : kEnding) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.key);
    ASSERT_EQ(Run(std::string("setxkbmap ") + c.layout), 0);
    const pid_t saver = StartSaver();
    ASSERT_TRUE(WaitFor([&] { return Showing(); }));
    ASSERT_EQ(Run(std::string("xdotool key ") + c.key), 0);
    EXPECT_EQ(Wait(saver), 18);
  }
  // Dead keys are no character: none of them ends it, on the German layout
  // (where ^ and the acute are dead keys of their own) or any other.
  ASSERT_EQ(Run("setxkbmap de"), 0);
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }));
  // xdotool types some of them with AltGr: its release is no Alt's.
  ASSERT_EQ(Run("xdotool key dead_circumflex dead_acute dead_grave shift+dead_grave "
                "dead_diaeresis dead_tilde dead_cedilla dead_abovering"),
            0);
  EXPECT_TRUE(PointerMoves(10));
  int status = 0;
  EXPECT_EQ(waitpid(saver, &status, WNOHANG), 0) << "still running";
  ASSERT_EQ(Run("xdotool key x"), 0);
  EXPECT_EQ(Wait(saver), 18);
}

TEST_F(Desktop, WindowsMappedOrRaisedAboveTheSaverAreCoveredAgain) {
  // Where no window manager runs, any window maps where its client puts
  // it; with one, override-redirect pop-ups (notifications) still do. Each
  // is red; within 2 s the saver is on top of it again.
  Display* d = Connection();
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }));
  const auto covered = [&] {
    // The middle of the pop-up shows the saver again.
    return Pixel(200, 200) != 0xFF0000u;
  };
  for (const bool overrideRedirect : {false, true}) {
    SCOPED_TRACE(overrideRedirect ? "an override-redirect pop-up" : "a plain window");
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    attributes.background_pixel = 0xFF0000;
    const ::Window popUp =
        XCreateWindow(d, DefaultRootWindow(d), 150, 150, 100, 100, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, popUp);
    XSync(d, False);
    EXPECT_TRUE(WaitFor(covered, 2000)) << "mapped above it";
    // Raised above it again (as a pop-up that comes back does).
    XRaiseWindow(d, popUp);
    XSync(d, False);
    EXPECT_TRUE(WaitFor(covered, 2000)) << "raised above it";
    XDestroyWindow(d, popUp);
    XSync(d, False);
  }
  ASSERT_EQ(Run("xdotool key x"), 0);
  EXPECT_EQ(Wait(saver), 18);
}

TEST_F(Desktop, AScreenThatChangesSizeEndsItWithTheDesktopBack) {
  // RandR resizes the screen under the saver (grown, shrunk): the saver
  // cannot follow with its picture, so it ends as on the user's input, with
  // one line, and the whole new screen shows the desktop again. Xephyr's
  // screen can be resized (Xvfb's cannot).
  if (!Installed("Xephyr") || !Installed("xrandr"))
    GTEST_SKIP() << "Xephyr or xrandr is not installed";
  for (const char* size : {"1024x768", "320x240"}) {
    SCOPED_TRACE(size);
    Xvfb nested(
        {"Xephyr", "-screen", "640x480x24", "-resizeable", "-no-host-grab", "-nolisten", "tcp"},
        server_->Name());
    ASSERT_TRUE(nested.Running()) << "Xephyr did not start: " << nested.Error();
    Display* d = nested.Connection();
    const ::Window root = DefaultRootWindow(d);
    XSetWindowBackground(d, root, WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, root);
    XSync(d, False);
    const auto pixel = [&](int x, int y) {
      const std::vector<uint32_t> p = WindowPixels(d, root, x, y, 1, 1);
      return p.empty() ? 0xFFFFFFFFu : p[0];
    };
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t saver = Start({BF_X11_PROGRAM, "/S"}, nested.Name().c_str(), -1, fds[1]);
    close(fds[1]);
    ASSERT_TRUE(WaitFor([&] { return pixel(0, 240) == 0 && pixel(639, 240) == 0; }));
    EXPECT_EQ(std::system(
                  ("DISPLAY=" + nested.Name() + " xrandr -s " + size + " >/dev/null 2>&1").c_str()),
              0);
    EXPECT_EQ(Wait(saver), 18);
    const std::string w = std::string(size).substr(0, std::string(size).find('x'));
    const std::string h = std::string(size).substr(std::string(size).find('x') + 1);
    EXPECT_EQ(ReadToEnd(fds[0]), "bubblefish: the screen changed from 640 x 480 to " + w + " x " +
                                     h + " pixels, which the saver cannot follow; ending\n");
    const int right = std::stoi(w) - 1, bottom = std::stoi(h) - 1;
    EXPECT_TRUE(WaitFor([&] {
      return pixel(0, 0) == 0xFFFFFF && pixel(right, bottom) == 0xFFFFFF &&
             pixel(right / 2, bottom / 2) == 0xFFFFFF;
    })) << "the desktop shows again, all of it";
  }
}

TEST_F(Desktop, AHacksWindowResizedEndsIt) {
  // What xscreensaver's settings app does to its preview: the hack's
  // window of 300 x 200 becomes 600 x 400.
  Display* d = Connection();
  const ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0,
                                              WhitePixel(d, DefaultScreen(d)));
  XMapRaised(d, window);
  XSync(d, False);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t hack =
      Start({"env", "HOME=/nonexistent", BF_X11_PROGRAM, "--window-id", std::to_string(window)},
            server_->Name().c_str(), -1, fds[1]);
  close(fds[1]);
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> p = WindowPixels(d, window, 0, 0, 300, 200);
    return !p.empty() && p[100 * 300] == 0 && p[100 * 300 + 299] == 0;
  }));
  ASSERT_EQ(Run("xdotool windowsize " + std::to_string(window) + " 600 400"), 0);
  EXPECT_EQ(Wait(hack), 18);
  EXPECT_EQ(ReadToEnd(fds[0]),
            "bubblefish: the screen changed from 300 x 200 to 600 x 400 pixels, which the saver "
            "cannot follow; ending\n");
}

// A process that is gone: no such process, or one that has ended and waits
// only to be reaped.
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// A home of the hack's own, with its settings file, and a hung
// xscreensaver-getimage on the PATH that starts a child and notes the ids
// of both.
class HackHome {
 public:
  HackHome() : home_("bf-hack"), dir_(home_.Path()) {
    if (!home_.Made())
      return;
    std::filesystem::create_directory(dir_ + "/bin");
    const std::string helper = dir_ + "/bin/xscreensaver-getimage";
    std::ofstream(helper) << "#!/bin/sh\n"
                             "sleep 1000 &\n"
                             "echo $$ $! > \"" +
                                 dir_ +
                                 "/pids.part\"\n"
                                 "mv \"" +
                                 dir_ + "/pids.part\" \"" + dir_ +
                                 "/pids\"\n"
                                 "wait\n";
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  }
  bool Made() const { return home_.Made(); }
  void Settings(const std::string& text) const { std::ofstream(dir_ + "/.xscreensaver") << text; }
  bool SettingsAsAFifo() const { return mkfifo((dir_ + "/.xscreensaver").c_str(), 0600) == 0; }
  // The hack in the window, with this home and the helper first on the PATH.
  pid_t Start(const std::string& display, ::Window window) const {
    const char* path = std::getenv("PATH");
    return bf::test::Start({"env", "HOME=" + dir_,
                            "PATH=" + dir_ + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"),
                            BF_X11_PROGRAM, "--window-id", std::to_string(window)},
                           display.c_str());
  }
  void ForgetHelpers() const { std::filesystem::remove(dir_ + "/pids"); }
  // The helper's process and its child, once it has started both.
  std::vector<pid_t> Helpers() const {
    std::ifstream in(dir_ + "/pids");
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;)
      pids.push_back(pid);
    return pids;
  }

 private:
  bf::test::TemporaryFolder home_;
  std::string dir_;
};

class XscreensaverHelper : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(home_.Made());
    Display* d = Connection();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0,
                                  WhitePixel(d, DefaultScreen(d)));
    XMapRaised(d, window_);
    XSync(d, False);
  }
  // The saver shows in the window: its ring at the middle of both sides.
  bool ShowsInTheWindow() const {
    const std::vector<uint32_t> p = WindowPixels(Connection(), window_, 0, 0, 320, 240);
    return !p.empty() && p[120 * 320] == 0 && p[120 * 320 + 319] == 0;
  }

  HackHome home_;
  ::Window window_ = 0;
};

TEST_F(XscreensaverHelper, AHungHelperAndItsChildEndWithItsTimeOrTheHack) {
  home_.Settings("grabDesktopImages: True\n");
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "SIGTERM while the helper runs" : "the helper's time runs out");
    home_.ForgetHelpers();
    const pid_t hack = home_.Start(server_->Name(), window_);
    std::vector<pid_t> helpers;
    ASSERT_TRUE(WaitFor([&] { return (helpers = home_.Helpers()).size() == 2; }));
    if (signalled) {
      kill(hack, SIGTERM);
      EXPECT_EQ(Wait(hack), 128 + SIGTERM);
    } else {
      // It draws once the helper's 10 s are up, from the window's contents.
      EXPECT_TRUE(WaitFor([&] { return ShowsInTheWindow(); }, 20000));
      kill(hack, SIGTERM);
      EXPECT_EQ(Wait(hack), 128 + SIGTERM);
    }
    for (const pid_t pid : helpers)
      EXPECT_TRUE(WaitFor([&] { return Gone(pid); })) << "process " << pid << " is left";
    for (const pid_t pid : helpers)
      kill(pid, SIGKILL);  // should the test fail, nothing is left either
  }
}

TEST_F(XscreensaverHelper, ASettingsFileThatIsAFifoDoesNotHoldTheHackUp) {
  ASSERT_TRUE(home_.SettingsAsAFifo());
  const pid_t hack = home_.Start(server_->Name(), window_);
  EXPECT_TRUE(WaitFor([&] { return ShowsInTheWindow(); }));
  kill(hack, SIGTERM);
  EXPECT_EQ(Wait(hack), 128 + SIGTERM);
  EXPECT_TRUE(home_.Helpers().empty()) << "no desktop grabs are allowed by a FIFO";
}

// A server of two screens, the saver on the second (DISPLAY=:N.1). The
// pointer is given back on the screen it is on: on the saver's it is put
// where the fish was; on the other it is left where it is, for a warp
// across screens into a window with a cursor of its own, as the saver's,
// corrupts Xvfb's memory, and it aborts as it ends. (With the pointer on
// that screen it aborts anyway: any client's window there with a cursor of
// its own under the pointer does it, a font cursor too.)
TEST(X11Screens, TheSaverOnTheSecondScreenGivesThePointerBackOnItsOwn) {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (!Installed(program))
      GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
  }
  const std::vector<Sprite> sprites = FishSprites();
  ASSERT_FALSE(sprites.empty());
  for (const int pointerScreen : {0, 1}) {
    SCOPED_TRACE("the pointer on screen " + std::to_string(pointerScreen));
    Xvfb server(
        {"Xvfb", "-screen", "0", "640x480x24", "-screen", "1", "640x480x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.Running()) << server.Error();
    Display* d = server.Connection();
    ASSERT_EQ(ScreenCount(d), 2);
    const ::Window second = RootWindow(d, 1);
    XSetWindowBackground(d, second, WhitePixel(d, 1));
    XClearWindow(d, second);
    XWarpPointer(d, None, RootWindow(d, pointerScreen), 0, 0, 0, 0, 100, 50);
    XSync(d, False);
    const auto pixel = [&](int x, int y) {
      const std::vector<uint32_t> p = WindowPixels(d, second, x, y, 1, 1);
      return p.empty() ? 0xFFFFFFFFu : p[0];
    };
    const std::string display = server.Name() + ".1";
    const pid_t saver = Start({BF_X11_PROGRAM, "/S"}, display.c_str());
    ASSERT_TRUE(WaitFor([&] { return pixel(0, 240) == 0 && pixel(639, 240) == 0; }))
        << "the saver shows on the second screen";
    std::optional<FishAt> fish;
    ASSERT_TRUE(WaitFor([&] {
      return (fish = FindFish(WindowPixels(d, second, 0, 0, 640, 480), 640, 480, sprites))
          .has_value();
    })) << "the fish is drawn";
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool key x >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(Wait(saver), 18);
    EXPECT_TRUE(WaitFor([&] { return pixel(0, 240) == 0xFFFFFF; })) << "the desktop shows again";
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    const bool onSecond = XQueryPointer(d, second, &root, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(onSecond, pointerScreen == 1);
    if (pointerScreen == 0) {
      EXPECT_EQ(x, 100);
      EXPECT_EQ(y, 50);
      const int status = server.Stop();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the server ends cleanly (wait status " << status << ")";
    } else {
      EXPECT_LE(std::abs(x - fish->x), 3) << "the pointer is where the fish was";
      EXPECT_LE(std::abs(y - fish->y), 3);
    }
  }
}

TEST(X11StartUp, AServerThatRefusesIsOneLineOfOurOwn) {
  // Xlib's own line about the refusal is not printed: its reason is in ours.
  if (!Installed("Xvfb") || !Installed("xauth"))
    GTEST_SKIP() << "Xvfb or xauth is not installed";
  char dir[] = "/tmp/bf-auth-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cookies = std::string(dir) + "/cookies";
  // A cookie for any display (family, address and number wild): the server
  // picks its number only as it starts.
  ASSERT_EQ(std::system(("echo 'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 "
                         "0123456789abcdef0123456789abcdef' | xauth -q -f " +
                         cookies + " nmerge - >/dev/null 2>&1")
                            .c_str()),
            0);
  // The helper's own connection uses the cookie; the saver has none.
  const char* before = std::getenv("XAUTHORITY");
  const std::string kept = before != nullptr ? before : "";
  setenv("XAUTHORITY", cookies.c_str(), 1);
  {
    Xvfb server({"Xvfb", "-screen", "0", "64x64x24", "-nolisten", "tcp", "-auth", cookies});
    ASSERT_TRUE(server.Running()) << server.Error();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t saver =
        Start({"env", "XAUTHORITY=" + std::string(dir) + "/none", BF_X11_PROGRAM, "/S"},
              server.Name().c_str(), -1, fds[1]);
    close(fds[1]);
    EXPECT_EQ(Wait(saver), 255);
    char text[512];
    const ssize_t n = read(fds[0], text, sizeof text);
    close(fds[0]);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0),
              "bubblefish: cannot open the X display '" + server.Name() +
                  "' (refused: Authorization required, but no authorization protocol "
                  "specified)\n");
  }
  if (before != nullptr)
    setenv("XAUTHORITY", kept.c_str(), 1);
  else
    unsetenv("XAUTHORITY");
  std::filesystem::remove_all(dir);
}

}  // namespace
