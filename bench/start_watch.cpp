// Times a saver's start on a display server: runs the program and prints,
// on one line, the milliseconds from its exec to its first tinted pixel
// showing, and its peak resident set.
//
//   bubblefish-start-watch x11 X Y PROGRAM [ARGUMENTS...]
//   bubblefish-start-watch wayland X Y PROGRAM [ARGUMENTS...]
//
// x11: the root window of DISPLAY is painted a known colour; the pixel
// (X, Y) of the root window is read every quarter of a millisecond until it
// shows that colour tinted. Prints "first MS peak KIB anon KIB shmem KIB".
//
// wayland: the desktop of WAYLAND_DISPLAY must show the known colour at
// (X, Y) (a sway with `output * bg #C0A080 solid_color`; grim reads it).
// The program runs with WAYLAND_DEBUG=1: the time of its first commit of a
// surface with a buffer attached comes from the log's own timestamps, and
// the time that commit was shown from the done event of the frame callback
// asked for with it. grim then reads the pixel back, which must show the
// tint. Prints "commit MS shown MS peak KIB anon KIB shmem KIB".
//
// The program runs for a second after its first tinted pixel, so that its
// peak (the resident set's high-water mark, from wait4) covers its first
// frames, then gets SIGTERM; what is resident then (RssAnon, RssShmem of
// /proc/PID/status) is printed too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kDesktop = 0xC0A080;
constexpr uint32_t kTint = 0x9B9BFF;
constexpr uint32_t kTinted = kDesktop & kTint;

uint64_t NowNs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bubblefish-start-watch: %s\n", why.c_str());
  std::exit(1);
}

// Starts the program; its standard error goes to errFd when that is set.
pid_t Start(char** argv, int errFd) {
  const pid_t pid = fork();
  if (pid < 0) {
    Fail("cannot fork");
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(errFd >= 0 ? errFd : null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  return pid;
}

// What of the program is resident now, in KiB: " anon KIB shmem KIB", its
// private memory and its shared memory (the buffers it shares with the
// server).
std::string Resident(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) {
    return "";
  }
  long anon = 0, shmem = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::sscanf(line, "RssAnon: %ld", &anon);
    std::sscanf(line, "RssShmem: %ld", &shmem);
  }
  std::fclose(f);
  return " anon " + std::to_string(anon) + " shmem " + std::to_string(shmem);
}

// Ends the program and gives its peak resident set, in KiB.
long Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    Fail("lost the program");
  }
  return usage.ru_maxrss;
}

bool Alive(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

int WatchX11(int x, int y, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    Fail("cannot open the X display");
  }
  const Window root = DefaultRootWindow(d);
  XSetWindowBackground(d, root, kDesktop);
  XClearWindow(d, root);
  XSync(d, False);
  const auto pixel = [&] {
    XImage* image = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      Fail("cannot read the root window");
    }
    const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  };
  if (pixel() != kDesktop) {
    Fail("the root window does not show its colour");
  }
  const uint64_t start = NowNs(CLOCK_MONOTONIC);
  const pid_t pid = Start(argv, -1);
  uint64_t first = 0;
  while (first == 0) {
    if (pixel() == kTinted) {
      first = NowNs(CLOCK_MONOTONIC);
    } else if (!Alive(pid) || NowNs(CLOCK_MONOTONIC) - start > 20000000000ull) {
      Fail("no tinted pixel");
    } else {
      usleep(250);
    }
  }
  usleep(1000000);
  const std::string resident = Resident(pid);
  const long peak = Stop(pid);
  XCloseDisplay(d);
  std::printf("first %.1f peak %ld%s\n", static_cast<double>(first - start) / 1e6, peak,
              resident.c_str());
  return 0;
}

// The pixel (x, y) of the compositor's screen as grim reads it, 0x00RRGGBB;
// 0xFFFFFFFF when it cannot be read.
uint32_t GrimPixel(int x, int y) {
  const std::string command =
      "grim -g '" + std::to_string(x) + "," + std::to_string(y) + " 1x1' -t ppm - 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    return 0xFFFFFFFFu;
  }
  std::vector<unsigned char> out;
  int c = 0;
  while ((c = std::fgetc(p)) != EOF) {
    out.push_back(static_cast<unsigned char>(c));
  }
  pclose(p);
  // "P6\n1 1\n255\n" and three bytes.
  if (out.size() < 3 || out[0] != 'P' || out[1] != '6') {
    return 0xFFFFFFFFu;
  }
  const size_t n = out.size();
  return static_cast<uint32_t>(out[n - 3]) << 16 | static_cast<uint32_t>(out[n - 2]) << 8 |
         out[n - 1];
}

// A line of libwayland's log: its time, in microseconds of the real-time
// clock modulo 2^32, and what it says.
bool ParseLine(const std::string& line, uint32_t* us, std::string* text) {
  unsigned ms = 0, frac = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), " [%u.%u]%n", &ms, &frac, &used) != 2) {
    return false;
  }
  *us = ms * 1000u + frac;
  *text = line.substr(static_cast<size_t>(used));
  while (!text->empty() && (text->front() == ' ' || text->front() == '-' || text->front() == '>')) {
    text->erase(0, 1);
  }
  return true;
}

// The object named before `.method(`: "wl_surface@12".
std::string ObjectOf(const std::string& text) {
  return text.substr(0, text.find('.'));
}

std::string ArgumentOf(const std::string& text) {
  const size_t open = text.find('(');
  const size_t close = text.find_first_of(",)", open);
  std::string a = text.substr(open + 1, close - open - 1);
  if (a.rfind("new id ", 0) == 0) {
    a.erase(0, 7);
  }
  return a;
}

int WatchWayland(int x, int y, char** argv) {
  for (int i = 0; i < 100 && GrimPixel(x, y) != kDesktop; i++) {
    usleep(100000);
  }
  if (GrimPixel(x, y) != kDesktop) {
    Fail("the desktop does not show its colour");
  }
  int fds[2];
  if (pipe(fds) != 0) {
    Fail("no pipe");
  }
  setenv("WAYLAND_DEBUG", "1", 1);
  const uint32_t startUs = static_cast<uint32_t>(NowNs(CLOCK_REALTIME) / 1000);
  const uint64_t start = NowNs(CLOCK_MONOTONIC);
  const pid_t pid = Start(argv, fds[1]);
  unsetenv("WAYLAND_DEBUG");
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::set<std::string> attached;            // surfaces with a buffer waiting
  std::map<std::string, std::string> asked;  // callbacks asked, by surface
  std::set<std::string> awaited;             // callbacks of the first commit
  uint32_t commitUs = 0, shownUs = 0;
  bool committed = false, shown = false;
  std::string pending;
  uint64_t shownAt = 0;
  bool checked = false;
  while (true) {
    const uint64_t now = NowNs(CLOCK_MONOTONIC);
    if (!Alive(pid)) {
      Fail("the program ended");
    }
    if (now - start > 20000000000ull) {
      Fail("nothing shown");
    }
    if (shown && !checked) {
      // What the compositor shows: the tint, at once or within a second.
      for (int i = 0; i < 20 && GrimPixel(x, y) != kTinted; i++) {
        usleep(50000);
      }
      if (GrimPixel(x, y) != kTinted) {
        Fail("the screen does not show the tint");
      }
      checked = true;
    }
    if (checked && now - shownAt > 1000000000ull) {
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    poll(&p, 1, 50);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
    }
    size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      uint32_t us = 0;
      std::string text;
      if (shown || !ParseLine(line, &us, &text) || text.find('@') == std::string::npos) {
        continue;
      }
      const std::string object = ObjectOf(text);
      if (text.find(".attach(wl_buffer@") != std::string::npos) {
        attached.insert(object);
      } else if (text.find(".frame(") != std::string::npos && object.rfind("wl_surface@", 0) == 0) {
        asked[object] = ArgumentOf(text);
      } else if (!committed && text.find(".commit()") != std::string::npos &&
                 attached.count(object) != 0) {
        committed = true;
        commitUs = us;
        if (asked.count(object) != 0) {
          awaited.insert(asked[object]);
        }
      } else if (committed && text.find(".done(") != std::string::npos &&
                 awaited.count(object) != 0) {
        shown = true;
        shownUs = us;
        shownAt = NowNs(CLOCK_MONOTONIC);
      }
    }
  }
  const std::string resident = Resident(pid);
  const long peak = Stop(pid);
  close(fds[0]);
  std::printf("commit %.1f shown %.1f peak %ld%s\n", static_cast<double>(commitUs - startUs) / 1e3,
              static_cast<double>(shownUs - startUs) / 1e3, peak, resident.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::strcmp(argv[1], "x11") != 0 && std::strcmp(argv[1], "wayland") != 0)) {
    std::fprintf(stderr, "usage: bubblefish-start-watch x11|wayland X Y PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  return std::strcmp(argv[1], "x11") == 0 ? WatchX11(x, y, argv + 4) : WatchWayland(x, y, argv + 4);
}
