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
  // The window is the screen.
  x.screenWindow = hack->window_;
  x.width = attributes.width;
  x.height = attributes.height;
  x.visual = attributes.visual;
  x.depth = attributes.depth;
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
  if (!given || !RunGetImage()) {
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
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return false;
  }
  // Waited for with a bound; a signal ends the wait (the process ends then).
  int status = 0;
  for (int waited = 0;; waited += 10) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (done < 0 || waited >= kGetImageMs || poll(nullptr, 0, 10) < 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
  }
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
