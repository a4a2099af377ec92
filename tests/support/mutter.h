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
// screen cast. A session with the screen cast portal (Portal) is ready once
// the portal, started by the bus, says what it shares.
#pragma once

#include <grp.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop_session.h"

namespace bf::test {

class Mutter : public CompositorSession {
 public:
  // Whether the session has GNOME's screen cast portal, and a bus that
  // refuses Mutter's own screen cast to programs of one group (AsRefused).
  enum class Portal { kNone, kRefusingMutter };

  // A virtual monitor of each size, side by side in this order.
  explicit Mutter(const std::vector<std::pair<int32_t, int32_t>>& monitors,
                  Portal portal = Portal::kNone)
      : CompositorSession("mutter") {
    StartTrying([&] { return Start(monitors, portal); });
  }

  // The command line that runs a program as the compositor's user in the
  // group the session bus refuses Mutter's screen cast to (with
  // Portal::kRefusingMutter); empty where the tests cannot give it that
  // group (not run as root, or no such group).
  std::vector<std::string> AsRefused(const std::vector<std::string>& command,
                                     const std::vector<std::string>& environment = {}) const {
    const group* refused = getgrnam(kRefusedGroup);
    std::vector<std::string> args = As(command, environment);
    const auto clear = std::find(args.begin(), args.end(), "--clear-groups");
    if (geteuid() != 0 || refused == nullptr || clear == args.end())
      return {};
    *clear = "--groups=" + std::to_string(refused->gr_gid);
    return args;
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
  static constexpr const char* kRefusedGroup = "users";

  // One try in the fresh folder: why it gave no Mutter that answers, or "".
  std::string Start(const std::vector<std::pair<int32_t, int32_t>>& monitors, Portal portal) {
    // The portal, its GNOME backend and the permission store are started
    // by the bus when first called, as in a desktop session; the bus says
    // no to calls of Mutter's screen cast from the refused group, as a
    // policy of a system that keeps it from other programs would.
    const std::string refusing =
        std::string("<standard_session_servicedirs/><policy group=\"") + kRefusedGroup +
        "\"><deny send_interface=\"org.gnome.Mutter.ScreenCast\"/>"
        "<deny send_interface=\"org.gnome.Mutter.ScreenCast.Session\"/></policy>";
    WriteBusConfig(Dir(), portal == Portal::kRefusingMutter ? refusing : "");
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
    // The portal picks GNOME's backend by the desktop's name.
    RunSession(session, portal == Portal::kNone
                            ? std::vector<std::string>{}
                            : std::vector<std::string>{"XDG_CURRENT_DESKTOP=GNOME"});
    // Ready once its socket and PipeWire's are there, the driver finds every
    // monitor, the seat has its keyboard, and each monitor gives a frame of
    // its size.
    bool ready = WaitUntilUp({"pipewire-0"}) && StartDriver(BF_MUTTER_DRIVER) &&
                 Outputs().size() == monitors.size() && Driver().Ok("keyboard") &&
                 (portal == Portal::kNone || Driver().Command("portal", 30000).rfind("ok", 0) == 0);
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
