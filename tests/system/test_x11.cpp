// The real bubblefish on a real X server (Xvfb), driven with xdotool: no
// mocks. Skipped, with the reason, where Xvfb or xdotool is missing.
#include <sys/resource.h>

#include <cstring>

#include "desktop_driver.h"
#include "fish.h"
#include "recipes.h"
#include "traced_pace.h"
#include "xvfb.h"

namespace {

using namespace bf::test;

// A bubblefish of a test's own, with what it writes on stderr; killed if
// the test leaves it running.
class Saver {
 public:
  // fps: the machine speed it is held to, or nullptr for the default.
  explicit Saver(const std::string& display, const std::string& commandLine = "/S",
                 const char* fps = nullptr) {
    std::vector<std::string> args = {BF_X11_PROGRAM};
    if (fps != nullptr)
      args = {"env", std::string("BUBBLEFISH_FPS=") + fps, BF_X11_PROGRAM};
    if (!commandLine.empty())
      args.push_back(commandLine);
    int fds[2];
    if (pipe(fds) == 0) {
      pid_ = Start(args, display.c_str(), -1, fds[1]);
      close(fds[1]);
      errors_ = fds[0];
    }
  }
  ~Saver() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (errors_ >= 0)
      close(errors_);
  }
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;

  pid_t Pid() const { return pid_; }
  // The exit status, or -1 if it has not ended in time.
  int Wait(int timeoutMs = 10000) {
    if (pid_ > 0)
      ended_ = bf::test::Wait(pid_, timeoutMs);
    pid_ = -1;
    return ended_;
  }
  // The signal it died of (0: it exited; -1: it has not ended in time).
  int DiedOf(int timeoutMs = 10000) {
    const int signal = pid_ > 0 ? bf::test::DiedOf(pid_, timeoutMs) : -1;
    pid_ = -1;
    return signal;
  }
  // Whether it still runs; once it has ended, Wait() gives its status.
  bool Running() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return pid_ > 0;
  }
  // Everything it wrote on stderr; once it has ended.
  std::string Errors() {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(errors_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int ended_ = -1;
  int errors_ = -1;
};

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The colour (0xRRGGBB) of a pixel of a window, through the colormap, so
// on any visual.
uint32_t Colour(Display* display, ::Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr)
    return 0xFFFFFFFF;
  XColor c{};
  c.pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &c);
  return static_cast<uint32_t>((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
}

// Within what a 5- or 6-bit channel can hold of each 8-bit one.
bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8)
      return false;
  }
  return true;
}

// A server of a test's own, its root white, and the saver showing on it:
// the black ring at the middle of both sides.
struct OwnServer {
  explicit OwnServer(const char* screen) : xvfb(screen) {
    if (!xvfb.Running())
      return;
    Display* d = xvfb.Connection();
    const ::Window root = DefaultRootWindow(d);
    XSetWindowBackground(d, root, WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, root);
    XSync(d, False);
  }
  bool SideIs(uint32_t colour) {
    Display* d = xvfb.Connection();
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    const ::Window root = DefaultRootWindow(d);
    return Colour(d, root, 0, h / 2) == colour && Colour(d, root, w - 1, h / 2) == colour;
  }
  // The box of that caption, once it holds the keyboard focus (0: none).
  ::Window Box(const std::string& caption) {
    const std::string env = "DISPLAY=" + xvfb.Name() + " ";
    ::Window found = 0;
    WaitFor([&] {
      const std::string box = Output(env + "xdotool search --name '" + caption + "'");
      found = !box.empty() && box == Output(env + "xdotool getwindowfocus")
                  ? static_cast<::Window>(std::stoul(box))
                  : 0;
      return found != 0;
    });
    return found;
  }
  void Key(const std::string& key) {
    std::system(("DISPLAY=" + xvfb.Name() + " xdotool key " + key + " >/dev/null 2>&1").c_str());
  }
  Xvfb xvfb;
};

// Grabs that another client holds: the test's own connection, on the root.
class OthersGrabs {
 public:
  OthersGrabs(Display* display, bool keyboard, bool pointer) : display_(display) {
    const ::Window root = DefaultRootWindow(display_);
    keyboard_ = keyboard && XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync,
                                          CurrentTime) == GrabSuccess;
    pointer_ = pointer && XGrabPointer(display_, root, False, 0, GrabModeAsync, GrabModeAsync, None,
                                       None, CurrentTime) == GrabSuccess;
    held_ = keyboard_ == keyboard && pointer_ == pointer;
    XSync(display_, False);
  }
  ~OthersGrabs() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (keyboard_)
      XUngrabKeyboard(display_, CurrentTime);
    if (pointer_)
      XUngrabPointer(display_, CurrentTime);
    keyboard_ = pointer_ = false;
    XSync(display_, True);  // the input the grabs brought is not looked at
  }

 private:
  Display* display_;
  bool keyboard_ = false;
  bool pointer_ = false;
  bool held_ = false;
};

class X11 : public XvfbTest {
 protected:
  static std::optional<FishAt> FishOnScreen() {
    static const std::vector<Sprite> sprites = FishSprites();
    return FindFish(Screen(), kWidth, kHeight, sprites);
  }
  static pid_t StartSaver(const std::string& commandLine = "/S") {
    std::vector<std::string> args = {BF_X11_PROGRAM};
    if (!commandLine.empty())
      args.push_back(commandLine);
    return Start(args, name_.c_str());
  }
  // Whether another client can have the keyboard and the pointer now
  // (what it grabs to find out is let go at once).
  static bool OthersCanGrab(bool keyboard) {
    const ::Window root = DefaultRootWindow(display_);
    const int result =
        keyboard ? XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime)
                 : XGrabPointer(display_, root, False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                CurrentTime);
    if (result == GrabSuccess) {
      if (keyboard)
        XUngrabKeyboard(display_, CurrentTime);
      else
        XUngrabPointer(display_, CurrentTime);
    }
    XSync(display_, False);
    return result == GrabSuccess;
  }
};

// The call trace of a run on the desktop, and from it the pace: the
// virtual display's frames and ticks a second, though at each tick the
// saver's own SetCursorPos queues a move.
TEST_F(X11, TheTraceHoldsTheVirtualDisplaysPace) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bf-x11-pace-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path trace = dir / "trace.txt";
  const pid_t saver = Start({BF_X11_PROGRAM, "--trace", trace.string(), "/S"}, name_.c_str());
  ASSERT_TRUE(WaitFor(Showing)) << "the saver's window shows";
  // Some 60 ticks of the fish (a pixel each), looked for now and then.
  std::optional<FishAt> start;
  ASSERT_TRUE(WaitFor([&] { return (start = FishOnScreen()).has_value(); }));
  EXPECT_TRUE(SwimsSixtyPixels(*start, [&] { return FishOnScreen(); }));
  EXPECT_FALSE(std::filesystem::exists(trace)) << "the trace appears only at the end";
  Xdotool("key x");
  EXPECT_EQ(Wait(saver), 18);
  const std::string text = ReadWhole(trace);
  EXPECT_EQ(text.rfind("LoadIcon(", 0), 0u) << "the virtual display's lines, from the first call";
  const TracedPace pace = PaceOfTrace(text);
  ExpectVirtualPace(pace, VirtualPace(pace.seconds, dir), "X11");
  std::filesystem::remove_all(dir);
}

// The fish at the desktop's cursor size: a whole factor of its 32 pixels,
// nearest neighbour, every pixel as at 1x; 32 pixels where nothing says.
TEST_F(X11, TheFishIsDrawnAtTheDesktopsCursorSize) {
  const struct {
    const char* size;
    int scale;
  } kCases[] = {{"", 1}, {"24", 1}, {"48", 2}, {"64", 2}, {"96", 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("XCURSOR_SIZE=") + c.size);
    const pid_t saver =
        Start({"env", std::string("XCURSOR_SIZE=") + c.size, BF_X11_PROGRAM, "/S"}, name_.c_str());
    ASSERT_TRUE(WaitFor(Showing));
    const std::vector<Sprite> sprites = FishSprites(c.scale);
    std::optional<FishAt> fish;
    EXPECT_TRUE(WaitFor([&] {
      return (fish = FindFish(Screen(), kWidth, kHeight, sprites)).has_value();
    })) << "a fish of "
        << 32 * c.scale << " pixels";
    if (fish) {
      EXPECT_EQ(fish->sprite->width, 32 * c.scale);
    }
    Xdotool("key x");
    EXPECT_EQ(Wait(saver), 18);
  }
}

TEST_F(X11, ShiftWithAButtonOrShiftAloneDoesNotEndIt) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor(Showing));
  Xdotool("keydown shift mousedown 1 mousemove_relative 7 3 mouseup 1 keyup shift");
  Xdotool("key shift");
  FishSteps(10);  // some ticks of the fish
  int status = 0;
  EXPECT_EQ(waitpid(saver, &status, WNOHANG), 0) << "still running";
  Xdotool("key x");
  EXPECT_EQ(Wait(saver), 18);
}

TEST_F(X11, NoDisplayIs255WithOneLine) {
  for (const char* display : {static_cast<const char*>(nullptr), ":987"}) {
    const Ended ended =
        RunToTheEnd({"env", "-u", "WAYLAND_DISPLAY", BF_X11_PROGRAM, "/S"}, display);
    EXPECT_EQ(ended.status, 255);
    const std::string& message = ended.errors;
    EXPECT_EQ(message.rfind(display == nullptr ? "bubblefish: no display to run on: "
                                               : "bubblefish: cannot open the X display",
                            0),
              0u)
        << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
}

// README's and docs/x11.md's xautolock recipe: its notifier and its locker
// run as written, through /bin/sh as xautolock runs them, the test's
// bubblefish first on the PATH and the lock a line in a file: the notifier
// starts the saver, the locker ends that one and locks, and another process
// named bubblefish runs on.
TEST_F(X11, TheXautolockRecipeEndsOnlyTheSaverItStarted) {
  if (!Installed("pkill") || !Installed("sleep"))
    GTEST_SKIP() << "pkill or sleep is not installed";
  const std::string written = RecipeOf("docs/x11.md", "xautolock -time 10 -notify 300 ");
  ASSERT_EQ(written, RecipeOf("README.md", "xautolock -time 10 -notify 300 "))
      << "README.md gives the page's recipe";
  const std::string notifier = QuotedAfter(written, "-notifier");
  std::string locker = QuotedAfter(written, "-locker");
  ASSERT_FALSE(notifier.empty()) << written;
  ASSERT_NE(locker.find("; i3lock -n"), std::string::npos) << written;
  char pattern[] = "/tmp/bubblefish-recipe-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  locker = Replaced(locker, "i3lock -n", "echo locked >" + (dir / "lock").string());
  for (const char* sub : {"bin", "other", "run"})
    std::filesystem::create_directories(dir / sub);
  const std::filesystem::path saverPath = dir / "bin/bubblefish",
                              otherPath = dir / "other/bubblefish";
  std::filesystem::copy_file(BF_X11_PROGRAM, saverPath);
  const std::string sleep = Output("command -v sleep");
  std::filesystem::copy_file(sleep.substr(0, sleep.find('\n')), otherPath);
  const auto runs = [](pid_t pid, const std::filesystem::path& program) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
  };
  const pid_t other = Start({otherPath.string(), "600"}, nullptr);
  ASSERT_TRUE(WaitFor([&] { return runs(other, otherPath); }));
  const char* path = std::getenv("PATH");
  const auto shell = [&](const std::string& command) {
    return Start({"env", "PATH=" + (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                  "XDG_RUNTIME_DIR=" + (dir / "run").string(), "/bin/sh", "-c", command},
                 name_.c_str());
  };
  const auto saver = [&] {
    std::ifstream in(dir / "run/bubblefish.pid");
    pid_t pid = 0;
    return in >> pid && runs(pid, saverPath) ? pid : 0;
  };
  EXPECT_EQ(Wait(shell(notifier)), 0) << notifier;
  EXPECT_TRUE(WaitFor([&] { return saver() != 0; })) << "the notifier started the saver";
  EXPECT_TRUE(WaitFor(Showing)) << "and it shows";
  EXPECT_EQ(Wait(shell(locker)), 0) << locker;
  EXPECT_TRUE(WaitFor([&] { return saver() == 0; })) << "the locker ended the saver";
  EXPECT_EQ(ReadWhole(dir / "lock"), "locked\n") << "and locked";
  EXPECT_TRUE(runs(other, otherPath)) << "the other bubblefish runs on";
  kill(other, SIGKILL);
  Wait(other);
  std::filesystem::remove_all(dir);
}

// Every signal whose default ends a process gives the desktop back, and the
// saver then dies of it, as the shell and a daemon expect; one ignored at
// the start (nohup) stays ignored.
TEST_F(X11, EveryEndingSignalRestoresTheDesktopAndKillsIt) {
  // SIGQUIT's default dumps core: none is left behind.
  const rlimit noCore{0, 0};
  rlimit before{};
  getrlimit(RLIMIT_CORE, &before);
  setrlimit(RLIMIT_CORE, &noCore);
  for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN + 3}) {
    const pid_t saver = StartSaver();
    ASSERT_TRUE(WaitFor(Showing)) << strsignal(signal);
    kill(saver, signal);
    EXPECT_EQ(DiedOf(saver), signal) << strsignal(signal);
    EXPECT_TRUE(WaitFor([] { return Screen()[240 * 640] == Picture(0, 240); }))
        << strsignal(signal);
  }
  setrlimit(RLIMIT_CORE, &before);
  // Ignored before it started: it goes on, and SIGTERM still ends it.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous);
  const pid_t saver = StartSaver();
  sigaction(SIGHUP, &previous, nullptr);
  ASSERT_TRUE(WaitFor(Showing));
  kill(saver, SIGHUP);
  kill(saver, SIGUSR2);  // marks a moment after the SIGHUP was delivered
  EXPECT_EQ(DiedOf(saver), SIGUSR2) << "SIGHUP stayed ignored";
}

TEST_F(X11, AnotherVisualTakesTheFailureRoad) {
  // A 16-bit screen of its own: the screen's context cannot be had, so
  // set-up fails, the failure box shows, and the run ends with 18.
  OwnServer server("320x200x16");
  ASSERT_TRUE(server.xvfb.Running()) << server.xvfb.Error();
  Saver saver(server.xvfb.Name());
  EXPECT_NE(server.Box("BIG PROBLEMS !"), 0u);
  server.Key("Return");
  EXPECT_EQ(saver.Wait(), 18);
  const std::string errors = saver.Errors();
  EXPECT_EQ(errors.rfind("bubblefish: the screen is 16-bit", 0), 0u) << errors;
  EXPECT_EQ(Lines(errors), 1) << errors;
}

TEST_F(X11, EndsOnItsInputWhateverGrabsAnotherClientHolds) {
  // Another client holds the keyboard, the pointer or both: the saver still
  // ends on a character or a move with one button, and on nothing else.
  const struct {
    bool keyboard, pointer;
    const char* input;
    bool ends;
  } kCases[] = {
      {true, false, "key x", true},
      {true, false, "mousedown 1 mousemove_relative 7 3 mouseup 1", true},
      {false, true, "key x", true},
      {false, true, "mousedown 3 mousemove_relative 7 3 mouseup 3", true},
      {true, true, "key x", true},
      {true, true, "keydown alt key q keyup alt", true},  // q released with Alt held
      {true, true, "mousedown 2 mousemove_relative 7 3 mouseup 2", true},
      {true, true, "keydown shift mousedown 1 mousemove_relative 7 3 mouseup 1 keyup shift", false},
      {true, true, "mousedown 1 mousedown 3 mousemove_relative 7 3 mouseup 3 mouseup 1", false},
      {true, true, "key Delete key XF86AudioMute key shift", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.keyboard ? "keyboard " : "") + (c.pointer ? "pointer " : "") +
                 "held by another client; " + c.input);
    OthersGrabs grabs(display_, c.keyboard, c.pointer);
    ASSERT_TRUE(grabs.Held());
    // Where it must not end, the fish ticks four times a second: the move
    // a tick makes reports the buttons held, and between two of xdotool's
    // presses only one is held.
    Saver saver(name_, "/S", c.ends ? nullptr : "4");
    ASSERT_TRUE(WaitFor(Showing));
    Xdotool(c.input);
    if (!c.ends) {
      FishSteps(3);  // some ticks of the fish
      EXPECT_TRUE(saver.Running()) << "ended with " << saver.Wait() << ", " << saver.Errors();
      Xdotool("key x");
    }
    EXPECT_EQ(saver.Wait(), 18);
    // One line for each grab it could not have.
    const std::string errors = saver.Errors();
    EXPECT_EQ(Lines(errors), int{c.keyboard} + int{c.pointer}) << errors;
    EXPECT_EQ(errors.find("another client holds the keyboard") != std::string::npos, c.keyboard);
    EXPECT_EQ(errors.find("another client holds the pointer") != std::string::npos, c.pointer);
  }
}

TEST_F(X11, TakesTheGrabsOnceAnotherClientLetsGo) {
  OthersGrabs grabs(display_, true, true);
  ASSERT_TRUE(grabs.Held());
  Saver saver(name_);
  ASSERT_TRUE(WaitFor(Showing));
  grabs.Release();
  EXPECT_TRUE(WaitFor([] { return !OthersCanGrab(true) && !OthersCanGrab(false); }))
      << "the saver takes the keyboard and the pointer";
  Xdotool("key x");
  EXPECT_EQ(saver.Wait(), 18);
}

TEST_F(X11, ASecondSaverBesideTheFirstEndsOnTheSameInput) {
  for (const char* input : {"key x", "mousedown 1 mousemove_relative 7 3 mouseup 1"}) {
    SCOPED_TRACE(input);
    Saver first(name_);
    ASSERT_TRUE(WaitFor(Showing));
    Saver second(name_);
    // Both windows show, the second over the first.
    ASSERT_TRUE(WaitFor(
        [] { return Lines(Output("xdotool search --onlyvisible --name '^kEb98$'")) == 2; }));
    Xdotool(input);
    EXPECT_EQ(first.Wait(), 18);
    EXPECT_EQ(second.Wait(), 18);
    EXPECT_EQ(Lines(first.Errors()), 0);
    EXPECT_EQ(Lines(second.Errors()), 2) << "the first holds both grabs";
  }
}

TEST_F(X11, KeysEndItAsOnAPcKeyboardWhileAnotherClientHoldsTheKeyboard) {
  // As with the saver's own grab (Desktops.KeysEndItAsOnAPcKeyboard), when
  // the keys come from raw events.
  OthersGrabs grabs(display_, true, false);
  ASSERT_TRUE(grabs.Held());
  {
    Saver saver(name_);
    ASSERT_TRUE(WaitFor(Showing));
    Xdotool(std::string("key ") + kKeysThatDoNotEnd);
    FishSteps(10);
    EXPECT_TRUE(saver.Running()) << kKeysThatDoNotEnd << ": ended with " << saver.Wait() << ", "
                                 << saver.Errors();
    Xdotool("key x");
    EXPECT_EQ(saver.Wait(), 18);
  }
  for (const char* key : kKeysThatEnd) {
    Saver saver(name_);
    ASSERT_TRUE(WaitFor(Showing));
    Xdotool(std::string("key ") + key);
    EXPECT_EQ(saver.Wait(), 18) << key;
  }
}

TEST_F(X11, StoppedServerStillEndsOnASignal) {
  // The server stops answering: after SIGTERM the saver tries to restore the
  // desktop for a bounded time, then dies of the signal regardless; the
  // server drops its window with the connection once it goes on.
  OwnServer server("320x240x24");
  ASSERT_TRUE(server.xvfb.Running()) << server.xvfb.Error();
  Saver saver(server.xvfb.Name());
  ASSERT_TRUE(WaitFor([&] { return server.SideIs(0); }));
  ASSERT_EQ(kill(server.xvfb.Pid(), SIGSTOP), 0);
  kill(saver.Pid(), SIGTERM);
  EXPECT_EQ(saver.DiedOf(6000), SIGTERM);
  kill(server.xvfb.Pid(), SIGCONT);
  EXPECT_TRUE(WaitFor([&] { return server.SideIs(0xFFFFFF); })) << "the desktop shows again";
}

TEST_F(X11, ALostConnectionEndsWithOneLineAnd255) {
  OwnServer server("320x240x24");
  ASSERT_TRUE(server.xvfb.Running()) << server.xvfb.Error();
  const std::string name = server.xvfb.Name();
  Saver saver(name);
  ASSERT_TRUE(WaitFor([&] { return server.SideIs(0); }));
  server.xvfb.Kill();
  EXPECT_EQ(saver.Wait(), 255);
  EXPECT_EQ(saver.Errors(), "bubblefish: lost the connection to the X display '" + name + "'\n");
}

TEST_F(X11, ScreensOver32767TakeTheFailureRoad) {
  for (const char* screen : {"32768x16x24", "16x32768x24"}) {
    SCOPED_TRACE(screen);
    OwnServer server(screen);
    ASSERT_TRUE(server.xvfb.Running()) << server.xvfb.Error();
    Saver saver(server.xvfb.Name());
    EXPECT_NE(server.Box("BIG PROBLEMS !"), 0u);
    server.Key("Return");
    EXPECT_EQ(saver.Wait(), 18);
    const std::string size = screen[0] == '3' ? "32768 x 16" : "16 x 32768";
    const std::string errors = saver.Errors();
    EXPECT_EQ(errors.rfind("bubblefish: the screen is " + size + " pixels", 0), 0u) << errors;
    EXPECT_EQ(Lines(errors), 1) << errors;
  }
}

TEST_F(X11, TheMessageBoxShowsItsColoursOnEveryDepth) {
  // The about box (an exclamation mark) on every depth, and the failure box
  // (a stop sign) where set-up fails: grey, with the icon's colours, black
  // text and a white button.
  const struct {
    const char* screen;
    const char* commandLine;
    const char* caption;
  } kCases[] = {
      {"800x600x8", "", "THIS SAVER CAN NOT BE CONFIGURED !"},
      {"800x600x8", "/S", "BIG PROBLEMS !"},
      {"800x600x16", "", "THIS SAVER CAN NOT BE CONFIGURED !"},
      {"800x600x16", "/S", "BIG PROBLEMS !"},
      {"800x600x24", "", "THIS SAVER CAN NOT BE CONFIGURED !"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.screen) + " '" + c.commandLine + "'");
    OwnServer server(c.screen);
    ASSERT_TRUE(server.xvfb.Running()) << server.xvfb.Error();
    Saver saver(server.xvfb.Name(), c.commandLine);
    const ::Window box = server.Box(c.caption);
    ASSERT_NE(box, 0u);
    Display* d = server.xvfb.Connection();
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(d, box, &a));
    ASSERT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= 800 && a.y + a.height <= 600)
        << "the box is all on the screen, to be read";
    const bool stop = c.caption[0] == 'B';
    // The icon is a 40-pixel disc at (16, 16); the button 80 x 26, centred,
    // 16 pixels above the bottom.
    const struct {
      int x, y;
      uint32_t colour;
    } kPoints[] = {
        {4, 4, 0xC0C0C0},
        {36, 20, stop ? 0xFF0000u : 0xFFFF00u},
        {36, 36, stop ? 0xFFFFFFu : 0x000000u},
        {16, 36, 0x000000},  // the disc's ring
        {a.width / 2 - 30, a.height - 16 - 20, 0xFFFFFF},
        {a.width / 2 - 40, a.height - 16 - 13, 0x000000},  // the button's edge
    };
    std::string shown;
    EXPECT_TRUE(WaitFor([&] {
      shown.clear();
      bool all = true;
      for (const auto& p : kPoints) {
        const uint32_t colour = Colour(d, box, p.x, p.y);
        char text[40];
        std::snprintf(text, sizeof text, "(%d, %d) %06X; ", p.x, p.y, colour);
        shown += text;
        all = all && Near(colour, p.colour);
      }
      return all;
    })) << shown;
    // Some of the text is black: pixels of it right of the icon.
    int black = 0;
    for (int x = 72; x < a.width - 16; x++)
      black += Colour(d, box, x, 24) == 0;
    EXPECT_GT(black, 0);
    server.Key("Return");
    EXPECT_EQ(saver.Wait(), stop ? 18 : 0);
  }
}

}  // namespace
