#include "x11_hack.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/system/ending_signals.h"
#include "xscreensaver_settings.h"

extern char** environ;

namespace bf::x11 {
namespace {

// How long xscreensaver-getimage may take before the window's contents are
// taken instead.
constexpr int kGetImageMs = 10000;

std::string Hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// xscreensaver-getimage: on the PATH (xscreensaver puts its hacks' folder
// there), else where Debian and others install it.
std::string FindGetImage() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const size_t colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      if (!dir.empty()) {
        const std::string candidate = dir + "/xscreensaver-getimage";
        if (access(candidate.c_str(), X_OK) == 0)
          return candidate;
      }
      if (colon == std::string_view::npos)
        break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* candidate : {"/usr/libexec/xscreensaver/xscreensaver-getimage",
                                "/usr/lib/xscreensaver/xscreensaver-getimage"}) {
    if (access(candidate, X_OK) == 0)
      return candidate;
  }
  return "";
}

bool GrabsAllowed() {
  const char* home = std::getenv("HOME");
  const std::string user = home != nullptr && *home != '\0'
                               ? ReadSettingsFile(std::string(home) + "/.xscreensaver")
                               : "";
  return DesktopGrabsAllowed(user, ReadSettingsFile("/etc/X11/app-defaults/XScreenSaver"));
}

// xscreensaver-getimage, in a group of its own, to its end: true if it
// succeeded. No process of its group is left.
bool WaitForGetImage(pid_t child) {
  // Waited for with a bound, and not past an ending signal. Its end is seen
  // before it is reaped, so that its group (its id while it is a zombie) is
  // still its own when what is left of it is killed.
  bool succeeded = false;
  for (int waited = 0;; waited += 10) {
    siginfo_t info{};
    const int looked = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == child) {
      succeeded = info.si_code == CLD_EXITED && info.si_status == 0;
      break;
    }
    if ((looked < 0 && errno != EINTR) || EndingSignal() != 0 || waited >= kGetImageMs) {
      break;
    }
    poll(nullptr, 0, 10);
  }
  kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return succeeded;
}

}  // namespace

std::unique_ptr<Hack> Hack::Open(Connection& x, const X11Mode& mode, std::string* error) {
  std::unique_ptr<Hack> hack(new Hack(x));
  hack->verbose_ = mode.verbose;
  hack->window_ = mode.window != 0 ? static_cast<::Window>(mode.window) : x.root;
  Display* d = x.display;
  XWindowAttributes attributes{};
  bool gone;
  {
    ErrorTrap trap(d);
    gone = !XGetWindowAttributes(d, hack->window_, &attributes) || trap.Failed();
    if (!gone) {
      // Told when it is destroyed (the daemon unblanks).
      XSelectInput(d, hack->window_, StructureNotifyMask);
      gone = trap.Failed();
    }
  }
  if (gone) {
    *error = "there is no window " + Hex(hack->window_) + " on this display";
    return nullptr;
  }
  if (attributes.c_class == InputOnly) {
    *error = "the window " + Hex(hack->window_) + " is for input only: it cannot be drawn in";
    return nullptr;
  }
  // The window is the screen.
  x.screenWindow = hack->window_;
  x.width = attributes.width;
  x.height = attributes.height;
  x.visual = attributes.visual;
  x.depth = attributes.depth;
  x.alpha = AlphaOf(x.visual, x.depth);
  x.usable = x.Unusable().empty();
  if (x.gc != nullptr)
    XFreeGC(d, x.gc);
  x.gc = XCreateGC(d, hack->window_, 0, nullptr);
  if (x.usable)
    hack->TakeSnapshot(mode.window != 0);
  return hack;
}

Hack::~Hack() {
  if (snapshot_ != 0) {
    ErrorTrap trap(x_.display);
    XFreePixmap(x_.display, snapshot_);
  }
}

void Hack::TakeSnapshot(bool given) {
  Display* d = x_.display;
  snapshot_ = XCreatePixmap(d, window_, static_cast<unsigned>(x_.width),
                            static_cast<unsigned>(x_.height), static_cast<unsigned>(x_.depth));
  XSync(d, False);
  // With a window of xscreensaver's, the picture it keeps; on the plain
  // root, the root as it stands.
  if (!given || !RunGetImage() || SnapshotBlank()) {
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    GC gc = XCreateGC(d, snapshot_, GCSubwindowMode, &values);
    XCopyArea(d, window_, snapshot_, gc, 0, 0, static_cast<unsigned>(x_.width),
              static_cast<unsigned>(x_.height), 0, 0);
    XFreeGC(d, gc);
  }
  XSync(d, False);
  x_.source = snapshot_;
}

bool Hack::RunGetImage() {
  const std::string program = FindGetImage();
  if (program.empty() || !GrabsAllowed()) {
    return false;
  }
  // Only the desktop: no image files, no video, whatever else the user
  // allows other hacks.
  std::vector<std::string> args = {program, "--no-images", "--no-video", Hex(window_),
                                   Hex(snapshot_)};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // In a process group of its own, so that whatever it starts ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A signal from now on is noted (the process ends once it is back from
  // here), not the end of the process with the helper left running.
  NoteEndingSignals();
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return false;
  }
  return WaitForGetImage(child);
}

bool Hack::SnapshotBlank() {
  // Read in bands, as the root is; the first pixel that is not black ends it.
  constexpr int kBand = 64;
  for (int top = 0; top < x_.height; top += kBand) {
    const int rows = std::min(kBand, x_.height - top);
    XImage* band = XGetImage(x_.display, snapshot_, 0, top, static_cast<unsigned>(x_.width),
                             static_cast<unsigned>(rows), AllPlanes, ZPixmap);
    if (band == nullptr) {
      return true;
    }
    bool blank = true;
    for (int y = 0; y < rows && blank; y++) {
      for (int x = 0; x < x_.width && blank; x++) {
        blank = XGetPixel(band, x, y) == 0;
      }
    }
    XDestroyImage(band);
    if (!blank) {
      return false;
    }
  }
  return true;
}

bool Hack::Destroys(const XEvent& e) const {
  return e.type == DestroyNotify && e.xdestroywindow.window == window_;
}

bool Hack::WindowGone() {
  ErrorTrap trap(x_.display);
  XWindowAttributes attributes{};
  return !XGetWindowAttributes(x_.display, window_, &attributes) || trap.Failed();
}

}  // namespace bf::x11
