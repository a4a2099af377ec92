// A headless sway of a test's own, with a known picture as its background:
// every compositor the tests start comes from here. It runs as an
// unprivileged user (sway refuses root: the tests run as nobody when they are
// root), in a runtime directory of its own (mode 0700, that user's), so its
// socket name is its own; a start that does not give a compositor that
// answers is tried again with a fresh one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "platform/record/png_file.h"
#include "xvfb.h"

namespace bf::test {

class Sway {
 public:
  // Each output's mode is width × height and shows `picture` (of that
  // size, stretched over the output); the outputs stand side by side, the
  // first on the left. `first` is more of the first output's configuration
  // ("scale 2", "transform 90"). With no output (as when no monitor is on),
  // it is ready once it answers on its IPC socket.
  Sway(int32_t width, int32_t height, const Bitmap& picture, int outputs = 1,
       const std::string& first = "") {
    for (int attempt = 0; attempt < 5 && !Running(); attempt++) {
      Start(width, height, picture, outputs, first);
    }
  }
  ~Sway() { Stop(); }
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  bool Running() const { return !socket_.empty(); }
  const std::string& Error() const { return error_; }
  const std::string& Dir() const { return dir_; }
  // WAYLAND_DISPLAY for its clients.
  const std::string& Socket() const { return socket_; }

  // The command line that runs a program as the compositor's user and with
  // its environment (and no DISPLAY).
  std::vector<std::string> As(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> args;
    if (geteuid() == 0) {
      // A change of user clears the death signal the test's Start sets:
      // setpriv sets it again.
      args = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
              "--pdeathsig=SIGKILL"};
    }
    args.insert(args.end(), {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                             "XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_});
    if (!socket_.empty()) {
      args.push_back("WAYLAND_DISPLAY=" + socket_);
    }
    // Its IPC socket, as sway gives its own children (swaymsg finds it so).
    if (!dir_.empty()) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
        const std::string name = entry.path().filename();
        if (name.rfind("sway-ipc.", 0) == 0)
          args.push_back("SWAYSOCK=" + entry.path().string());
      }
    }
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

  // Runs a command of sway's (`swaymsg COMMAND`, such as "create_output" or
  // "output HEADLESS-1 transform 90"); true when sway took it.
  bool Msg(const std::string& command) const {
    std::string socket;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      if (name.rfind("sway-ipc.", 0) == 0) {
        socket = entry.path();
      }
    }
    if (socket.empty()) {
      return false;
    }
    const int devnull = open("/dev/null", O_WRONLY);
    const pid_t pid =
        bf::test::Start(As({"swaymsg", command}, {"SWAYSOCK=" + socket}), nullptr, devnull);
    close(devnull);
    return Wait(pid, 10000) == 0;
  }

  // The screen as grim reads it (at the outputs' real pixels, upright),
  // 0x00RRGGBB; empty when it cannot be had. `output` names one output
  // alone.
  std::vector<uint32_t> Screen(int32_t* width = nullptr, int32_t* height = nullptr,
                               const std::string& output = "") const {
    const std::string shot = dir_ + "/shot.png";
    std::filesystem::remove(shot);
    std::vector<std::string> grim = {"grim"};
    if (!output.empty()) {
      grim.insert(grim.end(), {"-o", output});
    }
    grim.push_back(shot);
    if (Wait(bf::test::Start(As(grim), nullptr), 10000) != 0) {
      return {};
    }
    std::string error;
    auto bitmap = ReadPng(shot, &error);
    if (!bitmap) {
      return {};
    }
    if (width != nullptr)
      *width = bitmap->Width();
    if (height != nullptr)
      *height = bitmap->Height();
    return std::vector<uint32_t>(
        bitmap->Pixels(),
        bitmap->Pixels() + static_cast<size_t>(bitmap->Width()) * bitmap->Height());
  }

 private:
  void Start(int32_t width, int32_t height, const Bitmap& picture, int outputs,
             const std::string& first) {
    Stop();
    dir_ = NewFolder("/tmp/bf-sway.XXXXXX");
    if (dir_.empty()) {
      error_ = "no temporary folder";
      return;
    }
    if (!GiveToTheUser(dir_)) {
      error_ = "no user nobody";
      return;
    }
    if (!WritePng(picture, dir_ + "/desktop.png", &error_)) {
      return;
    }
    chmod((dir_ + "/desktop.png").c_str(), 0644);
    {
      std::ofstream config(dir_ + "/config");
      config << "output * mode --custom " << width << "x" << height << "\n"
             << "output * bg " << dir_ << "/desktop.png stretch\n"
             << "seat * hide_cursor 0\n";
      for (int i = 0; i < outputs; i++) {
        config << "output HEADLESS-" << i + 1 << " pos " << i * width << " 0"
               << (i == 0 && !first.empty() ? " " + first : "") << "\n";
      }
    }
    chmod((dir_ + "/config").c_str(), 0644);
    // sway names its socket itself, the first free name in its own folder.
    const std::vector<std::string> args =
        As({"sway", "-c", dir_ + "/config"},
           {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
            "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs)});
    const int devnull = open("/dev/null", O_WRONLY);
    pid_ = bf::test::Start(args, nullptr, devnull, devnull);
    close(devnull);
    // Ready once its socket is there and grim reads the picture from it
    // (its middle, wherever the outputs' scales and rotations put it).
    const bool ready = WaitFor(
        [&] {
          if (Reaped(&pid_))
            return true;
          for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
              socket_ = name;
            }
          }
          if (socket_.empty()) {
            return false;
          }
          if (outputs == 0) {
            return Msg("nop");
          }
          const std::vector<uint32_t> shown = Screen();
          return std::find(shown.begin(), shown.end(), picture.At(width / 2, height / 2)) !=
                 shown.end();
        },
        20000);
    if (!ready || pid_ <= 0) {
      error_ = "sway did not start with its picture in " + dir_;
      socket_.clear();
      Stop();
    }
  }

  void Stop() {
    socket_.clear();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (Wait(pid_, 10000) < 0) {
        kill(pid_, SIGKILL);
      }
    }
    pid_ = -1;
    RemoveFolder(&dir_);
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string socket_;
  std::string error_;
};

}  // namespace bf::test
