// A headless Mutter of a test's own (GNOME's compositor, its virtual
// monitors) in a D-Bus session of its own with PipeWire and WirePlumber in
// it: every Mutter the tests start comes from here. As the Sway and KWin
// helpers do, it runs as an unprivileged user in a runtime folder of its
// own, and a start that does not give a compositor that answers is tried
// again with a fresh one (CompositorSession, desktop_session.h).
//
// Mutter 43 crashes when a window maps on a seat with no keyboard: once it
// answers, the driver (bf-mutter-driver, the tests' hands and eyes) makes
// the remote desktop's keyboard and presses a key, and moves its pointer
// once, so that the seat has a pointer before the saver starts (a client
// started before the pointer came is never told it is on its window); the
// helper is ready only once a frame of every monitor has come through a
// screen cast.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop_session.h"

namespace bf::test {

class Mutter : public CompositorSession {
 public:
  // A virtual monitor of each size, side by side in this order.
  explicit Mutter(const std::vector<std::pair<int32_t, int32_t>>& monitors)
      : CompositorSession("mutter") {
    StartTrying([&] { return Start(monitors); });
  }

  // The session's idle time, as Mutter's idle monitor gives it; -1 when it
  // does not answer.
  int64_t IdleMs() {
    std::istringstream in(Driver().Command("idletime"));
    std::string ok;
    int64_t ms = -1;
    return in >> ok >> ms && ok == "ok" ? ms : -1;
  }

 private:
  // One try in the fresh folder: why it gave no Mutter that answers, or "".
  std::string Start(const std::vector<std::pair<int32_t, int32_t>>& monitors) {
    WriteBusConfig(Dir());
    if (!GiveToTheUser(Dir()))
      return "no user nobody";
    // PipeWire and WirePlumber in the session, dying with Mutter (which
    // the shell becomes); Mutter's id written down, so that it is what is
    // asked to end. Mutter looks for PipeWire once, as it starts, and has
    // no screen cast if it is not there yet (a loaded machine is slow to
    // start it): it starts once PipeWire's socket is there, or 20 s on.
    std::string session =
        "cd " + Dir() + "; setpriv --pdeathsig=SIGKILL pipewire & " +
        "setpriv --pdeathsig=SIGKILL wireplumber & echo $$ > " + PidFile() +
        "; i=0; while [ ! -S pipewire-0 ] && [ $i -lt 400 ]; do sleep 0.05; " +
        "i=$((i + 1)); done; exec setpriv --pdeathsig=SIGKILL mutter --headless --wayland " +
        "--no-x11 --wayland-display " + kSocket;
    for (const auto& [width, height] : monitors)
      session += " --virtual-monitor " + std::to_string(width) + "x" + std::to_string(height);
    RunSession(session);
    // Ready once its socket and PipeWire's are there, the driver finds every
    // monitor, the seat has its keyboard, and each monitor gives a frame of
    // its size.
    bool ready = WaitUntilUp({"pipewire-0"}) && StartDriver(BF_MUTTER_DRIVER) &&
                 Outputs().size() == monitors.size() && Driver().Ok("keyboard");
    for (size_t i = 0; ready && i < monitors.size(); i++) {
      ready = WaitFor([&] {
        const DesktopShot shot = Screen(Outputs()[i]);
        return shot.width == monitors[i].first && shot.height == monitors[i].second;
      });
    }
    if (!ready) {
      return "mutter did not start with " + std::to_string(monitors.size()) + " monitors in " +
             Dir() + ": " + ReadWhole(Log());
    }
    return "";
  }
};

}  // namespace bf::test
