// What the tests' headless desktops (kwin.h, mutter.h) share: a runtime
// folder of the compositor's user, a session bus of its own listening
// there, the command line that runs a program as that user in that session,
// and the driver process that is the tests' hands and eyes on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exec_args.h"
#include "platform/record/png_file.h"
#include "xvfb.h"

namespace bf::test {

// A new folder from a mkdtemp pattern; "" when none can be made.
inline std::string NewFolder(const std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// Gives the folder and all in it to the compositor's user (nobody, when the
// tests run as root), mode 0700 for the folder; false when there is no such
// user.
inline bool GiveToTheUser(const std::string& dir) {
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
      return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid);
  }
  chmod(dir.c_str(), 0700);
  return true;
}

// The session bus's configuration: it listens at DIR/bus, where the
// session's clients find it (sd-bus looks in XDG_RUNTIME_DIR for it too),
// and starts the services the desktop's packages describe.
inline void WriteBusConfig(const std::string& dir) {
  std::ofstream config(dir + "/bus.conf");
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
            "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path="
         << dir
         << "/bus</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// The command line that runs a program as the compositor's user with its
// environment: its runtime folder and home, its Wayland socket and session
// bus (and no DISPLAY).
inline std::vector<std::string> AsTheUser(const std::string& dir, const std::string& socket,
                                          const std::vector<std::string>& command,
                                          const std::vector<std::string>& environment) {
  std::vector<std::string> args;
  if (geteuid() == 0) {
    // A change of user clears the death signal the test's Start sets:
    // setpriv sets it again.
    args = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
            "--pdeathsig=SIGKILL"};
  }
  args.insert(args.end(),
              {"env", "-u", "DISPLAY", "XDG_RUNTIME_DIR=" + dir, "HOME=" + dir,
               "WAYLAND_DISPLAY=" + socket, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus"});
  args.insert(args.end(), environment.begin(), environment.end());
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Ends a session started with dbus-run-session whose compositor wrote its
// id into `pidFile`: the compositor is asked to end, and the session ends
// with it; killed where they do not within 10 s.
inline void EndSession(pid_t session, const std::string& pidFile) {
  if (session <= 0)
    return;
  std::ifstream in(pidFile);
  pid_t compositor = 0;
  if (in >> compositor && compositor > 0)
    kill(compositor, SIGTERM);
  if (Wait(session, 10000) < 0) {
    if (compositor > 0)
      kill(compositor, SIGKILL);
    kill(session, SIGKILL);
    waitpid(session, nullptr, 0);
  }
}

// One output's pixels as a desktop's own service gives them (its real
// pixels, upright), 0x00RRGGBB; empty when they could not be had.
struct DesktopShot {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A driver of a desktop's compositor (kwin_driver.cpp, mutter_driver.cpp):
// a process of the compositor's user that takes one command a line and
// answers one ("ok ..." or "error ...").
class CommandDriver {
 public:
  CommandDriver() = default;
  ~CommandDriver() { Stop(); }
  CommandDriver(const CommandDriver&) = delete;
  CommandDriver& operator=(const CommandDriver&) = delete;

  bool Start(const std::vector<std::string>& command) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      ExecArgs(command);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    return pid_ > 0;
  }
  void Stop() {
    if (to_ >= 0)
      close(to_);
    if (from_ >= 0)
      close(from_);
    to_ = from_ = -1;
    if (pid_ > 0) {
      if (Wait(pid_, 5000) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
  }

  // The driver's answer to one command ("ok ..." or "error ..."); "error"
  // alone when it gave none within the time.
  std::string Command(const std::string& line, int timeoutMs = 20000) {
    const std::string sent = line + "\n";
    if (to_ < 0 || write(to_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
      return "error";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t newline = read_.find('\n');
      if (newline != std::string::npos) {
        const std::string answer = read_.substr(0, newline);
        read_.erase(0, newline + 1);
        return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      pollfd p{from_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
        return "error";
      char buffer[512];
      const ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0)
        return "error";
      read_.append(buffer, static_cast<size_t>(n));
    }
  }
  bool Ok(const std::string& line) { return Command(line).rfind("ok", 0) == 0; }

  // The outputs' names, in the compositor's order.
  std::vector<std::string> Outputs() {
    std::istringstream in(Command("outputs"));
    std::string word;
    std::vector<std::string> names;
    in >> word;
    if (word != "ok")
      return {};
    while (in >> word)
      names.push_back(word);
    return names;
  }
  // An output's pixels, through a PNG file at `path` that the driver
  // writes.
  DesktopShot Shot(const std::string& output, const std::string& path) {
    DesktopShot shot;
    if (!Ok("shot " + output + " " + path))
      return shot;
    std::string error;
    auto bitmap = ReadPng(path, &error);
    std::filesystem::remove(path);
    if (!bitmap)
      return shot;
    shot.width = bitmap->Width();
    shot.height = bitmap->Height();
    shot.pixels.assign(bitmap->Pixels(),
                       bitmap->Pixels() + static_cast<size_t>(shot.width) * shot.height);
    return shot;
  }
  // The pointer moved by (dx, dy), no button held.
  bool Move(int dx, int dy) { return Ok("move " + std::to_string(dx) + " " + std::to_string(dy)); }
  // A button of Linux's codes (0x110 the left) pressed or let go.
  bool Button(uint32_t code, bool down) {
    return Ok("button " + std::to_string(code) + (down ? " 1" : " 0"));
  }
  // A key of Linux's codes (45 is X on a US keyboard) pressed and let go.
  bool Type(uint32_t code) {
    return Ok("key " + std::to_string(code) + " 1") && Ok("key " + std::to_string(code) + " 0");
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string read_;
};

}  // namespace bf::test
