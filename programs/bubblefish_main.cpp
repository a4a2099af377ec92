// bubblefish: the saver on the user's desktop, started as `bubblefish /S`, or
// inside a window given to it as an xscreensaver hack (`bubblefish -root`).
// The desktop is the first of the backends below that has what it needs.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef BF_WAYLAND
#include "platform/wayland/gnome_idle_service.h"
#include "platform/wayland/wayland_display.h"
#endif
#include "platform/system/exit_status.h"
#include "platform/system/standard_streams.h"
#include "platform/x11/x11_display.h"
#include "programs/desktop_command_line.h"
#include "programs/desktop_trace.h"
#include "programs/xscreensaver_setup.h"
#include "shell/saver.h"

namespace {

// A desktop's display, open and ready for the saver.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Runs the saver; its exit status.
  virtual int Run(std::vector<char>& commandLine) = 0;
};

template <typename Display>
class OpenDesktop final : public Desktop {
 public:
  OpenDesktop(std::unique_ptr<Display> display, const bf::DesktopStart& start,
              bf::DesktopTrace* trace)
      : display_(std::move(display)), start_(start), trace_(trace) {}
  int Run(std::vector<char>& commandLine) override {
    if (start_.delayUs) {
      display_->HoldFramesTo(uint64_t{*start_.delayUs} * 1000);
    }
    int16_t status;
    {
      bf::ScopedPlatform installed(trace_ != nullptr ? trace_->Wrap(*display_) : *display_);
      status = WinMain(display_->Instance(), 0, commandLine.data(), SW_SHOWNORMAL);
    }
    std::string error;
    if (trace_ != nullptr && !trace_->Finish(&error)) {
      std::fprintf(stderr, "bubblefish: %s\n", error.c_str());
      return bf::kExitBadUsage;
    }
    return status & 0xFF;
  }

 private:
  std::unique_ptr<Display> display_;
  const bf::DesktopStart& start_;
  bf::DesktopTrace* trace_;
};

// What a backend is opened with; nullptr with why, and the status to end
// with, when its display cannot be had.
using Opener = std::unique_ptr<Desktop> (*)(const bf::DesktopStart& start, bf::DesktopTrace* trace,
                                            std::string* error, int* status);

struct Backend {
  const char* name;      // as BUBBLEFISH_BACKEND names it
  const char* variable;  // what names its display; unset, it is passed over
  const char* what;      // its display, in "...; using the X display :0"
  bool runsHacks;        // whether an xscreensaver hack can run on it
  Opener open;
};

#ifdef BF_WAYLAND
std::unique_ptr<Desktop> OpenWayland(const bf::DesktopStart& start, bf::DesktopTrace* trace,
                                     std::string* error, int* status) {
  *status = bf::kExitCannotStart;
  auto display = bf::WaylandDisplay::Open(error);
  if (!display) {
    return nullptr;
  }
  return std::make_unique<OpenDesktop<bf::WaylandDisplay>>(std::move(display), start, trace);
}
#endif

std::unique_ptr<Desktop> OpenX11(const bf::DesktopStart& start, bf::DesktopTrace* trace,
                                 std::string* error, int* status) {
  bf::X11Mode mode;
  mode.hack = start.hack;
  mode.window = start.window.value_or(0);
  mode.verbose = start.verbose;
  auto display = bf::X11Display::Open(mode, error, status);
  if (!display) {
    return nullptr;
  }
  return std::make_unique<OpenDesktop<bf::X11Display>>(std::move(display), start, trace);
}

// In the order they are tried: a Wayland compositor (one built on wlroots,
// with the layer shell and screen copies) before an X display, which also
// runs xscreensaver's hacks. The last is tried when no other was, whatever
// its variable says: it names what is missing itself.
constexpr Backend kBackends[] = {
#ifdef BF_WAYLAND
    {"wayland", "WAYLAND_DISPLAY", "the Wayland compositor", false, OpenWayland},
#endif
    {"x11", "DISPLAY", "the X display", true, OpenX11},
};

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// "neither wayland nor x11", or with more "none of a, b or c".
std::string NamesOfBackends() {
  const size_t n = std::size(kBackends);
  if (n == 1) {
    return std::string("not ") + kBackends[0].name;
  }
  std::string names = n == 2 ? "neither " : "none of ";
  for (size_t i = 0; i < n; i++) {
    names += i == 0 ? "" : i + 1 < n ? ", " : n == 2 ? " nor " : " or ";
    names += kBackends[i].name;
  }
  return names;
}

// The service that starts this program's saver when the GNOME session is
// idle.
int RunIdleService(const bf::DesktopStart& start) {
#ifdef BF_WAYLAND
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::fprintf(stderr, "bubblefish: cannot tell where this program is: %s\n",
                 std::strerror(errno));
    return bf::kExitCannotStart;
  }
  bf::wayland::IdleServiceStart service;
  service.afterSeconds = start.idleAfterSeconds;
  service.saver = {std::string(self, static_cast<size_t>(n)), "/S"};
  return bf::wayland::RunIdleService(service);
#else
  (void)start;
  std::fprintf(stderr,
               "bubblefish: this build has no idle service (it needs the Wayland "
               "platform's libraries)\n");
  return bf::kExitCannotStart;
#endif
}

// The one line for a start with no display to run on, or nothing where
// one is named: with no variable set at all, what to set; a hack, which
// runs on X11 alone, without DISPLAY.
std::optional<std::string> NoDisplayAtAll(const bf::DesktopStart& start,
                                          const std::string& chosen) {
  if (start.hack) {
    if (Set("DISPLAY")) {
      return std::nullopt;
    }
    return std::string(
               "hack mode (-root, -window-id) is for X11, where xscreensaver starts it, "
               "and DISPLAY is not set") +
           (Set("WAYLAND_DISPLAY") ? "; on Wayland run 'bubblefish /S' instead"
                                   : "; start it from xscreensaver, or set DISPLAY");
  }
  if (!chosen.empty() || std::any_of(std::begin(kBackends), std::end(kBackends),
                                     [](const Backend& b) { return Set(b.variable); })) {
    return std::nullopt;
  }
  std::string names;
  for (size_t i = 0; i < std::size(kBackends); i++) {
    names += (i == 0 ? "" : i + 1 < std::size(kBackends) ? ", " : " nor ");
    names += kBackends[i].variable;
  }
  return std::string("no display to run on: ") + (std::size(kBackends) > 1 ? "neither " : "") +
         names + " is set; run it inside a desktop session, or set " +
         (std::size(kBackends) > 1 ? "one of them" : "it") + " to the display's name";
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened (the display's connection included), so that
  // none of it takes the place of a closed standard descriptor.
  if (!bf::OpenStandardDescriptors()) {
    return bf::kExitCannotStart;
  }
  // Our own options first; the rest is the saver's command line, and the
  // saver itself decides what it means.
  bf::DesktopStart start;
  if (auto status = bf::ReadDesktopCommandLine(argc, argv, std::cout, std::cerr, &start)) {
    return *status;
  }
  if (start.idleService) {
    return RunIdleService(start);
  }
  if (start.settings != bf::DesktopStart::Settings::kNone) {
    return bf::ChangeXscreensaverSettings(
        start.settings == bf::DesktopStart::Settings::kXscreensaverAdd
            ? bf::XscreensaverChange::kAdd
            : bf::XscreensaverChange::kRemove,
        bf::XscreensaverSettingsPath(), std::cout, std::cerr);
  }
  std::vector<char> text(start.saver.begin(), start.saver.end());
  text.push_back('\0');
  // The trace's file is checked before any display is touched.
  std::unique_ptr<bf::DesktopTrace> trace;
  if (!start.tracePath.empty()) {
    trace = std::make_unique<bf::DesktopTrace>(start.tracePath);
    std::string error;
    if (!trace->Open(&error)) {
      std::fprintf(stderr, "bubblefish: %s\n", error.c_str());
      return bf::kExitBadUsage;
    }
  }
  // BUBBLEFISH_BACKEND chooses one, tried whatever its variable says; a
  // hack runs where hacks run.
  const char* named = std::getenv("BUBBLEFISH_BACKEND");
  std::string chosen = named != nullptr ? named : "";
  if (!chosen.empty() && std::none_of(std::begin(kBackends), std::end(kBackends),
                                      [&](const Backend& b) { return chosen == b.name; })) {
    std::fprintf(stderr, "bubblefish: BUBBLEFISH_BACKEND='%s' is %s\n", named,
                 NamesOfBackends().c_str());
    return bf::kExitCannotStart;
  }
  if (start.hack) {
    chosen.clear();
  }
  if (auto missing = NoDisplayAtAll(start, chosen)) {
    std::fprintf(stderr, "bubblefish: %s\n", missing->c_str());
    return bf::kExitCannotStart;
  }
  // Why each one tried was not used, in one line.
  std::string failures;
  int status = bf::kExitCannotStart;
  bool tried = false;
  for (const Backend& b : kBackends) {
    if ((!chosen.empty() && chosen != b.name) || (start.hack && !b.runsHacks)) {
      continue;
    }
    const bool last = &b == std::end(kBackends) - 1;
    if (chosen.empty() && !Set(b.variable) && !(last && !tried)) {
      if (tried) {
        failures += std::string(", and ") + b.variable + " is not set";
      }
      continue;
    }
    tried = true;
    std::string error;
    if (auto desktop = b.open(start, trace.get(), &error, &status)) {
      if (!failures.empty()) {
        std::fprintf(stderr, "bubblefish: %s; using %s %s\n", failures.c_str(), b.what,
                     std::getenv(b.variable));
      }
      status = desktop->Run(text);
      desktop.reset();
      return status;
    }
    failures += (failures.empty() ? "" : ", and ") + error;
  }
  std::fprintf(stderr, "bubblefish: %s\n", failures.c_str());
  return status;
}
