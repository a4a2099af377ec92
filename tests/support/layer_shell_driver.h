// What the drivers of the saver's Wayland backend on a desktop with the
// layer shell share (sway's, wayland_driver.h, and KWin's, kde_driver.h):
// its about box, drawn on a surface of its own, and the compositor's idle
// time as an idle daemon watching the compositor sees it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_driver.h"

namespace bf::test {

class LayerShellDriver : public DesktopDriver {
 public:
  // The box's grey face in the middle of the output.
  bool AboutBoxShown() override {
    const std::vector<uint32_t> now = Screen();
    return !now.empty() && std::count(now.begin() + 240 * kScreenWidth,
                                      now.begin() + 241 * kScreenWidth, 0xC0C0C0u) > 100;
  }

  std::string WhyNoIdle() const override {
    return Installed("swayidle") ? ""
                                 : "swayidle is not installed (the bootstrap script installs it)";
  }
  // An idle daemon's timeout fires: swayidle's, touching a file.
  bool IdleFor(int ms) override {
    const std::string fired = Folder() + "/idle";
    std::filesystem::remove(fired);
    const pid_t idle = Start(AsClient({"swayidle", "-w", "timeout",
                                       std::to_string((ms + 999) / 1000), "touch " + fired}),
                             nullptr);
    const bool went =
        WaitFor([&] { return access(fired.c_str(), F_OK) == 0; }, ms + patience_.stateMs);
    if (idle > 0) {
      kill(idle, SIGTERM);
      Wait(idle);
    }
    return went;
  }

 protected:
  // The command line that runs a program as the compositor's user, as one
  // of its clients.
  virtual std::vector<std::string> AsClient(const std::vector<std::string>& command) const = 0;
  // A folder of the compositor's, for the tests' files.
  virtual std::string Folder() const = 0;
};

}  // namespace bf::test
