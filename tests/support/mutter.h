// A headless Mutter of a test's own (GNOME's compositor, its virtual
// monitors) in a D-Bus session of its own with PipeWire and WirePlumber in
// it: every Mutter the tests start comes from here. As the Sway and KWin
// helpers do, it runs as an unprivileged user in a runtime folder of its
// own, and a start that does not give a compositor that answers is tried
// again with a fresh one.
//
// Mutter 43 crashes when a window maps on a seat with no keyboard: once it
// answers, the driver (bf-mutter-driver, the tests' hands and eyes) makes
// the remote desktop's keyboard and presses a key, and moves its pointer
// once, so that the seat has a pointer before the saver starts (a client
// started before the pointer came is never told it is on its window); the
// helper is ready only once a frame of every monitor has come through a
// screen cast.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "desktop_session.h"

namespace bf::test {

class Mutter {
 public:
  // A virtual monitor of each size, side by side in this order.
  explicit Mutter(const std::vector<std::pair<int32_t, int32_t>>& monitors) {
    for (int attempt = 0; attempt < 5 && !Running(); attempt++) {
      Start(monitors);
    }
  }
  ~Mutter() { Stop(); }
  Mutter(const Mutter&) = delete;
  Mutter& operator=(const Mutter&) = delete;

  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }
  const std::string& Dir() const { return dir_; }
  const std::vector<std::string>& Outputs() const { return outputs_; }
  CommandDriver& Driver() { return driver_; }

  std::vector<std::string> As(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment = {}) const {
    return AsTheUser(dir_, kSocket, command, environment);
  }
  // An output's pixels as a frame of a screen cast of it gives them.
  DesktopShot Screen(const std::string& output) { return driver_.Shot(output, dir_ + "/shot.png"); }

 private:
  static constexpr const char* kSocket = "wayland-bf";

  void Start(const std::vector<std::pair<int32_t, int32_t>>& monitors) {
    Stop();
    dir_ = NewFolder("/tmp/bf-mutter.XXXXXX");
    if (dir_.empty()) {
      error_ = "no temporary folder";
      return;
    }
    WriteBusConfig(dir_);
    if (!GiveToTheUser(dir_)) {
      error_ = "no user nobody";
      return;
    }
    // PipeWire and WirePlumber in the session, dying with Mutter (which
    // the shell becomes); Mutter's id written down, so that it is what is
    // asked to end.
    std::string session = "cd " + dir_ + "; setpriv --pdeathsig=SIGKILL pipewire & " +
                          "setpriv --pdeathsig=SIGKILL wireplumber & echo $$ > mutter.pid; " +
                          "exec setpriv --pdeathsig=SIGKILL mutter --headless --wayland " +
                          "--no-x11 --wayland-display " + kSocket;
    for (const auto& [width, height] : monitors)
      session += " --virtual-monitor " + std::to_string(width) + "x" + std::to_string(height);
    const std::string log = dir_ + "/mutter.log";
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = bf::test::Start(
        As({"dbus-run-session", "--config-file=" + dir_ + "/bus.conf", "--", "sh", "-c", session}),
        nullptr, out, out);
    close(out);
    const std::string socket = dir_ + "/" + kSocket;
    const bool up = WaitFor(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          return access(socket.c_str(), F_OK) == 0 &&
                 access((dir_ + "/pipewire-0").c_str(), F_OK) == 0;
        },
        20000);
    // Ready once the driver finds every monitor, the seat has its keyboard,
    // and each monitor gives a frame of its size.
    bool ready = up && pid_ > 0 && driver_.Start(As({BF_MUTTER_DRIVER}));
    if (ready) {
      outputs_ = driver_.Outputs();
      ready = outputs_.size() == monitors.size() && driver_.Ok("keyboard");
    }
    for (size_t i = 0; ready && i < monitors.size(); i++) {
      ready = WaitFor([&] {
        const DesktopShot shot = Screen(outputs_[i]);
        return shot.width == monitors[i].first && shot.height == monitors[i].second;
      });
    }
    if (!ready) {
      std::ifstream in(log);
      error_ = "mutter did not start with " + std::to_string(monitors.size()) + " monitors in " +
               dir_ + ": " + std::string(std::istreambuf_iterator<char>(in), {});
      Stop();
      return;
    }
    running_ = true;
  }

  void Stop() {
    running_ = false;
    outputs_.clear();
    driver_.Stop();
    EndSession(pid_, dir_ + "/mutter.pid");
    pid_ = -1;
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

  pid_t pid_ = -1;
  bool running_ = false;
  std::string dir_;
  std::string error_;
  std::vector<std::string> outputs_;
  CommandDriver driver_;
};

}  // namespace bf::test
