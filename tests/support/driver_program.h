// What the tests' driver programs of a desktop's compositor (kwin_driver.cpp,
// mutter_driver.cpp) share: the outputs named through xdg-output, and the
// loop that reads one command a line and answers each with one line, the
// compositor's events (and those of another source the driver serves)
// dispatched in between.
#pragma once

#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xdg-output-client.h"

namespace bf::test {

// Gives each output not yet named its name (OUTPUT has `output`, `xdg` and
// `name`), as the compositor tells it on the next round trip.
template <typename Output>
void NameOutputs(wl_display* display, zxdg_output_manager_v1* manager,
                 std::vector<std::unique_ptr<Output>>& outputs) {
  static const zxdg_output_v1_listener kXdg = {
      [](void*, zxdg_output_v1*, int32_t, int32_t) {},
      [](void*, zxdg_output_v1*, int32_t, int32_t) {},
      [](void*, zxdg_output_v1*) {},
      [](void* data, zxdg_output_v1*, const char* name) {
        static_cast<Output*>(data)->name = name;
      },
      [](void*, zxdg_output_v1*, const char*) {},
  };
  for (auto& o : outputs) {
    if (o->xdg != nullptr)
      continue;
    o->xdg = zxdg_output_manager_v1_get_xdg_output(manager, o->output);
    zxdg_output_v1_add_listener(o->xdg, &kXdg, o.get());
  }
  wl_display_roundtrip(display);
}

// Another source of events a driver serves while it waits for a command (a
// session bus it stands in for services on): `process` handles all that is
// there, before each wait; `poll` says what to wait for on it.
struct EventSource {
  std::function<void()> process;
  std::function<pollfd()> poll;
};

// Runs each line of standard input through `run` and prints its answer, a
// line; the compositor's events (and `other`'s) are dispatched while it
// waits. The program's exit status: 0 once standard input ends, 1 if the
// compositor goes.
inline int ServeCommands(wl_display* display,
                         const std::function<std::string(const std::string&)>& run,
                         const EventSource& other = {}) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string pending;
  for (;;) {
    wl_display_flush(display);
    if (other.process)
      other.process();
    // A negative descriptor is one poll passes over.
    pollfd fds[3] = {{0, POLLIN, 0},
                     {wl_display_get_fd(display), POLLIN, 0},
                     other.poll ? other.poll() : pollfd{-1, 0, 0}};
    if (poll(fds, 3, -1) < 0)
      return 1;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && wl_display_dispatch(display) < 0)
      return 1;
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0)
      continue;
    char buffer[4096];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0)
      return 0;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::printf("%s\n", run(line).c_str());
    }
  }
}

}  // namespace bf::test
