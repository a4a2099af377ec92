// A real X server (Xvfb) of a test suite's own, with a known picture on its
// root window, and the helpers that start programs on it and wait for states.
// GoogleTest before Xlib, whose macros (None, Bool) it would not survive.
#pragma once

#include <gtest/gtest.h>

#include "exec_args.h"
#include "fish.h"
#include "run_program.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bf::test {

inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p) != nullptr)
      out += buffer;
    pclose(p);
  }
  return out;
}

inline bool Installed(const char* program) {
  return OnPath(program);
}

// Waits (bounded) for a state; never a fixed sleep.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

inline pid_t Start(const std::vector<std::string>& args, const char* display, int out = -1,
                   int err = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that died
    if (display != nullptr) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    if (out >= 0)
      dup2(out, 1);
    if (err >= 0)
      dup2(err, 2);
    ExecArgs(args);
  }
  return pid;
}

// The wait status as waitpid gives it, or nothing if it has not ended in
// time (it is killed then).
inline std::optional<int> WaitStatus(pid_t pid, int timeoutMs = 10000) {
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return status;
}

// The exit status, 128 + the signal that killed it (as a shell says), or -1
// if it has not ended in time.
inline int Wait(pid_t pid, int timeoutMs = 10000) {
  const std::optional<int> status = WaitStatus(pid, timeoutMs);
  if (!status) {
    return -1;
  }
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// The signal it died of; 0 if it exited (whatever its status), -1 if it has
// not ended in time.
inline int DiedOf(pid_t pid, int timeoutMs = 10000) {
  const std::optional<int> status = WaitStatus(pid, timeoutMs);
  if (!status) {
    return -1;
  }
  return WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
}

// A program run to its end (bounded) with its standard error on a pipe: its
// exit status (as Wait gives it) and all it wrote there.
struct Ended {
  int status = -1;
  std::string errors;
};
inline Ended RunToTheEnd(const std::vector<std::string>& args, const char* display,
                         int timeoutMs = 10000) {
  int fds[2];
  if (pipe(fds) != 0)
    return {};
  const pid_t pid = Start(args, display, -1, fds[1]);
  close(fds[1]);
  std::future<std::string> errors = ReadAll(fds[0]);
  Ended ended;
  ended.status = Wait(pid, timeoutMs);
  ended.errors = errors.get();
  return ended;
}

// An Xvfb of a test's own: every X server the tests start comes from here.
// The server picks a free display number itself (-displayfd), read whole.
// It is handed out only if the display's name leads to it (a connection to
// the socket's abstract name, which clients try first and which no other
// server can take while it runs, has it as its peer) and once it accepts the
// test's own connection, held for the server's life (with -noreset it never
// resets between clients). A start that fails any of this, or a server that
// dies at once, is tried again with a fresh server.
// A window's pixels as the screen shows them (children included), 0xRRGGBB,
// row by row; empty when they cannot be read.
inline std::vector<uint32_t> WindowPixels(Display* display, ::Window window, int left, int top,
                                          int width, int height) {
  std::vector<uint32_t> pixels;
  XImage* image = XGetImage(display, window, left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr)
    return pixels;
  pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixels;
}

class Xvfb {
 public:
  // screen: the one screen's size and depth, e.g. "640x480x24".
  explicit Xvfb(const std::string& screen)
      : Xvfb({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp"}) {}
  // Any X server of this command line (-displayfd and -noreset are added),
  // shown on the display `host` when it is a nested one such as Xephyr.
  explicit Xvfb(const std::vector<std::string>& command, const std::string& host = "")
      : what_(command.front()) {
    for (int attempt = 0; attempt < 10 && display_ == nullptr; attempt++) {
      Start(command, host);
    }
  }
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool Running() const { return display_ != nullptr; }
  // Why the last start failed.
  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  pid_t Pid() const { return pid_; }
  // The test's own connection.
  Display* Connection() const { return display_; }

  // Ends the server at once (SIGKILL), the test's connection closed first.
  void Kill() {
    if (display_ != nullptr)
      XCloseDisplay(display_);
    display_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // Ends the server (SIGTERM; SIGKILL if it has not ended in 10 s), the
  // test's connection closed first: how it ended, as waitpid gives it (0:
  // cleanly), or -1 if no server ran or it had to be killed.
  int Stop() {
    if (pid_ > 0)
      kill(pid_, SIGCONT);  // a test may have stopped it
    if (display_ != nullptr)
      XCloseDisplay(display_);
    display_ = nullptr;
    int status = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status = -1;
      }
    }
    pid_ = -1;
    return status;
  }

 private:
  void Start(const std::vector<std::string>& command, const std::string& host) {
    Stop();
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "no pipe";
      return;
    }
    // What the server says, for the reason a start failed.
    const std::string log = "/tmp/bf-xserver-" + std::to_string(getpid()) + ".log";
    const int said = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(said >= 0 ? said : devnull, 2);
      if (!host.empty())
        setenv("DISPLAY", host.c_str(), 1);
      std::vector<std::string> args = command;
      args.insert(args.begin() + 1, {"-displayfd", std::to_string(fds[1]), "-noreset"});
      ExecArgs(args);
    }
    close(fds[1]);
    // The number, written once the server listens (nothing if it dies),
    // and read to its newline: the server writes the two apart and ends if
    // the second write finds the pipe closed.
    std::string number;
    bool whole = false;
    WaitFor(
        [&] {
          pollfd ready{fds[0], POLLIN, 0};
          char c = 0;
          if (poll(&ready, 1, 100) != 1)
            return false;
          if (read(fds[0], &c, 1) != 1)
            return true;  // the server ended
          if (c == '\n')
            return whole = true;
          number += c;
          return false;
        },
        20000);
    close(fds[0]);
    if (said >= 0)
      close(said);
    std::string told = ReadWhole(log);
    std::filesystem::remove(log);
    if (told.size() > 300)
      told = "..." + told.substr(told.size() - 300);
    if (!whole)
      number.clear();
    if (number.empty()) {
      error_ = what_ + " gave no display number" + (told.empty() ? "" : "; it said: " + told);
      Stop();
      return;
    }
    name_ = ":" + number;
    // The name is this server's before any X client connects to it.
    if (!HoldsTheName(number)) {
      error_ = "another server answers on " + name_;
      Stop();
      return;
    }
    int status = 0;
    bool ended = false;
    WaitFor([&] {
      display_ = XOpenDisplay(name_.c_str());
      ended = display_ == nullptr && waitpid(pid_, &status, WNOHANG) == pid_;
      return display_ != nullptr || ended;
    });
    if (ended)
      pid_ = -1;
    if (display_ == nullptr) {
      error_ = "cannot connect to " + what_ + " on " + name_;
      Stop();
    }
  }
  // Whether a connection to the display's abstract name reaches this server.
  bool HoldsTheName(const std::string& number) const {
    const std::string path = "/tmp/.X11-unix/X" + number;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof address.sun_path)
      return false;
    std::memcpy(address.sun_path + 1, path.data(), path.size());  // sun_path[0] == 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    const bool ours = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 &&
                      peer.pid == pid_;
    if (fd >= 0)
      close(fd);
    return ours;
  }

  std::string what_;  // the server and its screen, for messages
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
  Display* display_ = nullptr;
};

// The command line of an Xorg with the dummy driver (a server with no
// hardware that, unlike Xvfb, has the DPMS machinery of a real one where the
// driver offers it), of width × height, its configuration and log in
// `dir`; for the Xvfb helper above, which adds -displayfd and -noreset.
inline std::vector<std::string> DummyXorg(const std::string& dir, int width, int height) {
  const std::string config = dir + "/xorg.conf";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fprintf(f,
                 "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                 "  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
                 "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
                 "  VideoRam 16384\nEndSection\n"
                 "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0 - 1000.0\n"
                 "  VertRefresh 5.0 - 200.0\n  Option \"DPMS\" \"true\"\nEndSection\n"
                 "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
                 "  Monitor \"monitor\"\n  DefaultDepth 24\n  SubSection \"Display\"\n"
                 "    Depth 24\n    Virtual %d %d\n  EndSubSection\nEndSection\n",
                 width, height);
    std::fclose(f);
  }
  return {"/usr/lib/xorg/Xorg", "-config",   config, "-configdir",  dir + "/none", "-logfile",
          dir + "/xorg.log",    "-nolisten", "tcp",  "-novtswitch", "-sharevts"};
}

// The tests' own X screen: 640 x 480, a known picture as the root window's
// background: white, with red, grey and blue squares and a yellow band.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

inline uint32_t KnownPicture(int x, int y) {
  if (y >= 400 && y < 440)
    return 0xFFFF00;
  if (y >= 60 && y < 160) {
    if (x >= 60 && x < 160)
      return 0xFF0000;
    if (x >= 260 && x < 360)
      return 0xC0C0C0;
    if (x >= 460 && x < 560)
      return 0x0000FF;
  }
  return 0xFFFFFF;
}

// Puts a picture of width x height as the root window's background.
inline void PaintPicture(Display* display, int width, int height,
                         const std::function<uint32_t(int, int)>& picture) {
  const ::Window root = DefaultRootWindow(display);
  Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      XPutPixel(image, x, y, picture(x, y));
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XSync(display, False);
}

// Puts the known picture on the root window and the pointer in the middle.
inline void PaintKnownPicture(Display* display) {
  PaintPicture(display, kScreenWidth, kScreenHeight, KnownPicture);
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, kScreenWidth / 2,
               kScreenHeight / 2);
  XSync(display, False);
}

inline std::vector<uint32_t> RootPixels(Display* display) {
  return WindowPixels(display, DefaultRootWindow(display), 0, 0, kScreenWidth, kScreenHeight);
}

struct Where {
  int x, y;
};

// Where the real pointer is.
inline Where PointerOf(Display* display) {
  ::Window r, c;
  int x, y, wx, wy;
  unsigned m;
  XQueryPointer(display, DefaultRootWindow(display), &r, &c, &x, &y, &wx, &wy, &m);
  return {x, y};
}

// Where the fish is drawn, whole, on the root window: near a place it was,
// if one is given, the screen read only around it, so that each read keeps
// up with its ticks on a busy machine.
inline std::optional<FishAt> FishOnRoot(Display* display,
                                        const std::optional<FishAt>& near = std::nullopt) {
  static const std::vector<Sprite> sprites = FishSprites();
  constexpr int kReach = 48;
  int left = 0, top = 0, width = kScreenWidth, height = kScreenHeight;
  if (near) {
    left = std::max(0, near->left - kReach);
    top = std::max(0, near->top - kReach);
    width = std::min(kScreenWidth, near->left + kReach + 32) - left;
    height = std::min(kScreenHeight, near->top + kReach + 32) - top;
  }
  return FindFish(WindowPixels(display, DefaultRootWindow(display), left, top, width, height),
                  width, height, sprites, left, top);
}

// The fish's places, from now through `steps` moves, each found by `find`
// given the last place seen.
inline std::vector<FishAt> FishSteps(
    int steps, const std::function<std::optional<FishAt>(const std::optional<FishAt>&)>& find,
    int timeoutMs = 20000) {
  std::vector<FishAt> at;
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto now = find(at.empty() ? std::nullopt : std::optional<FishAt>(at.back()));
        if (now && (at.empty() || now->x != at.back().x || now->y != at.back().y))
          at.push_back(*now);
        return static_cast<int>(at.size()) > steps;
      },
      timeoutMs))
      << "the fish moved " << (at.empty() ? 0 : at.size() - 1) << " times, not " << steps;
  return at;
}

// Runs xdotool on a display; false if it failed.
inline bool XdotoolOn(const std::string& display, const std::string& args) {
  return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Why a test's own Xvfb cannot be had here, or "".
inline std::string WhyNoXvfb() {
  if (!Installed("Xvfb") || !Installed("xdotool"))
    return "Xvfb or xdotool is not installed (the bootstrap script installs them)";
  return "";
}

class XvfbTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = kScreenWidth;
  static constexpr int kHeight = kScreenHeight;

  static void SetUpTestSuite() { StartDisplay(); }
  static void TearDownTestSuite() { StopDisplay(); }

  // Starts the suite's server; where it cannot, sets skip_ to why (a tool
  // is missing) or failure_ (it is there, and failed).
  static void StartDisplay() {
    skip_ = WhyNoXvfb();
    if (!skip_.empty())
      return;
    server_ = std::make_unique<Xvfb>("640x480x24");
    if (!server_->Running()) {
      failure_ = "Xvfb did not start: " + server_->Error();
      return;
    }
    name_ = server_->Name();
    display_ = server_->Connection();
    setenv("DISPLAY", name_.c_str(), 1);
  }
  static void StopDisplay() {
    server_.reset();
    display_ = nullptr;
  }
  void SetUp() override {
    if (!failure_.empty())
      FAIL() << failure_;
    if (!skip_.empty())
      GTEST_SKIP() << skip_;
    PaintRoot();
  }

  static uint32_t Picture(int x, int y) { return KnownPicture(x, y); }
  static void PaintRoot() { PaintKnownPicture(display_); }
  static std::vector<uint32_t> Screen() { return RootPixels(display_); }
  static Where Pointer() { return PointerOf(display_); }
  // The saver is showing: the black ring is on the screen.
  static bool Showing() {
    const std::vector<uint32_t> s = Screen();
    return s[240 * 640] == 0 && s[240 * 640 + 639] == 0;
  }
  static void Xdotool(const std::string& args) { ASSERT_TRUE(XdotoolOn(name_, args)) << args; }
  // The fish's places, from now through `steps` moves.
  static std::vector<FishAt> FishSteps(int steps) {
    return bf::test::FishSteps(
        steps, [](const std::optional<FishAt>& near) { return FishOnRoot(display_, near); });
  }
  // The pointer's x, from now through `steps` changes.
  static std::vector<int> PointerSteps(int steps) {
    std::vector<int> xs = {Pointer().x};
    EXPECT_TRUE(WaitFor([&] {
      const int x = Pointer().x;
      if (x != xs.back())
        xs.push_back(x);
      return static_cast<int>(xs.size()) > steps;
    })) << "the pointer moved "
        << xs.size() - 1 << " times, not " << steps;
    return xs;
  }
  // The fish swims one pixel sideways per tick.
  static void ExpectSidewaysSteps(int steps) {
    const std::vector<int> xs = PointerSteps(steps);
    for (size_t i = 1; i < xs.size(); i++)
      EXPECT_EQ(std::abs(xs[i] - xs[i - 1]), 1) << "step " << i;
  }

  static inline std::string skip_;
  static inline std::string failure_;
  static inline std::string name_;
  static inline std::unique_ptr<Xvfb> server_;
  static inline Display* display_ = nullptr;
};

}  // namespace bf::test
