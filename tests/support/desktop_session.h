// What the tests' headless desktops (kwin.h, mutter.h, and sway.h in part)
// share: a runtime folder of the compositor's user, a session bus of its own
// listening there, the command line that runs a program as that user in that
// session, the driver process that is the tests' hands and eyes on it, and
// the session itself, started and tried again until it answers
// (CompositorSession).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// Removes the folder and all in it, and forgets its name.
inline void RemoveFolder(std::string* dir) {
  if (dir->empty())
    return;
  std::error_code ignored;
  std::filesystem::remove_all(*dir, ignored);
  dir->clear();
}

// Whether the process has ended; its id is forgotten (-1) if it has.
inline bool Reaped(pid_t* pid) {
  int status = 0;
  if (*pid <= 0 || waitpid(*pid, &status, WNOHANG) != *pid)
    return *pid <= 0;
  *pid = -1;
  return true;
}

// What a program says on its standard error, kept in a file of its own for
// a failure's message or a test of what it says.
class KeptErrors {
 public:
  // A fresh file for a new run (-1 when none can be made).
  int Fd() {
    file_.reset(std::tmpfile());
    return file_ ? fileno(file_.get()) : -1;
  }
  std::string Said() const {
    std::string said;
    if (file_) {
      std::rewind(file_.get());
      char line[1024];
      while (std::fgets(line, sizeof line, file_.get()) != nullptr)
        said += line;
    }
    return said;
  }

 private:
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, std::fclose};
};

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
// session's clients find it (sd-bus looks in XDG_RUNTIME_DIR for it too);
// `more` is more of it (the services it may start, policies).
inline void WriteBusConfig(const std::string& dir, const std::string& more = "") {
  std::ofstream config(dir + "/bus.conf");
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
            "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path="
         << dir
         << "/bus</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
         << more << "</busconfig>\n";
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
    if (to_ < 0 || !WriteWhole(sent))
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

 private:
  // A driver that died (its compositor gone) makes the write fail rather
  // than end the test's process by SIGPIPE without a word: the signal is
  // held off this thread for the write and taken back if it came. Not
  // ignored for the process, since the programs the tests start would
  // inherit that.
  bool WriteWhole(const std::string& sent) {
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const bool whole = write(to_, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
    if (!whole) {
      const timespec none{0, 0};
      sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return whole;
  }

 public:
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
  // writes; with the pointer's arrow drawn in where `cursor` asks for it
  // (and the driver can).
  DesktopShot Shot(const std::string& output, const std::string& path, bool cursor = false) {
    DesktopShot shot;
    if (!Ok("shot " + output + " " + path + (cursor ? " cursor" : "")))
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
  // A key of Linux's codes (45 is X on a US keyboard) pressed or let go.
  bool Key(uint32_t code, bool down) {
    return Ok("key " + std::to_string(code) + (down ? " 1" : " 0"));
  }
  // A key pressed and let go.
  bool Type(uint32_t code) { return Key(code, true) && Key(code, false); }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string read_;
};

// A headless compositor of a test's own in a D-Bus session of its own, run
// as the compositor's user in a runtime folder of its own with the tests'
// driver program on it: what the KWin (kwin.h) and Mutter (mutter.h)
// helpers are. A start that does not give a compositor that answers is
// tried again with a fresh folder and session.
class CompositorSession {
 public:
  virtual ~CompositorSession() { Stop(); }
  CompositorSession(const CompositorSession&) = delete;
  CompositorSession& operator=(const CompositorSession&) = delete;

  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }
  const std::string& Dir() const { return dir_; }
  const std::vector<std::string>& Outputs() const { return outputs_; }
  CommandDriver& Driver() { return driver_; }

  // The command line that runs a program as the compositor's user, in its
  // session.
  std::vector<std::string> As(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment = {}) const {
    return AsTheUser(dir_, kSocket, command, environment);
  }
  // An output's pixels as the desktop's own service gives them, the
  // pointer's arrow in them where `cursor` asks for it.
  DesktopShot Screen(const std::string& output, bool cursor = false) {
    return driver_.Shot(output, dir_ + "/shot.png", cursor);
  }

 protected:
  static constexpr const char* kSocket = "wayland-bf";

  // `name` names the folder (/tmp/bf-NAME.XXXXXX), the session's log
  // (NAME.log in it) and the file its compositor writes its id into
  // (NAME.pid).
  explicit CompositorSession(std::string name) : name_(std::move(name)) {}

  // Up to five tries of `attempt`, each in a fresh folder, until one gives
  // a compositor that answers: `attempt` says why it did not, or "".
  void StartTrying(const std::function<std::string()>& attempt) {
    for (int tries = 0; tries < 5 && !running_; tries++) {
      Stop();
      dir_ = NewFolder("/tmp/bf-" + name_ + ".XXXXXX");
      error_ = dir_.empty() ? "no temporary folder" : attempt();
      if (error_.empty())
        running_ = true;
      else
        Stop();
    }
  }

  // Runs the shell script in a new session bus (WriteBusConfig's) as the
  // compositor's user with the environment, its output into the log. The
  // script writes its compositor's id into PidFile() and then becomes it.
  void RunSession(const std::string& script, const std::vector<std::string>& environment = {}) {
    const int out = open(Log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = bf::test::Start(
        As({"dbus-run-session", "--config-file=" + dir_ + "/bus.conf", "--", "sh", "-c", script},
           environment),
        nullptr, out, out);
    close(out);
  }
  // Waits until the compositor's socket and these files of the folder are
  // there; false if the session ends first or they do not come in 20 s.
  bool WaitUntilUp(const std::vector<std::string>& files) {
    const bool up = WaitFor(
        [&] {
          if (Reaped(&pid_))
            return true;
          if (access((dir_ + "/" + kSocket).c_str(), F_OK) != 0)
            return false;
          for (const std::string& file : files) {
            if (access((dir_ + "/" + file).c_str(), F_OK) != 0)
              return false;
          }
          return true;
        },
        20000);
    return up && pid_ > 0;
  }
  // Starts the driver program on the compositor; true once it names the
  // outputs.
  bool StartDriver(const std::string& program) {
    if (!driver_.Start(As({program})))
      return false;
    outputs_ = driver_.Outputs();
    return !outputs_.empty();
  }
  std::string PidFile() const { return dir_ + "/" + name_ + ".pid"; }
  std::string Log() const { return dir_ + "/" + name_ + ".log"; }

 private:
  void Stop() {
    running_ = false;
    outputs_.clear();
    driver_.Stop();
    EndSession(pid_, PidFile());
    pid_ = -1;
    RemoveFolder(&dir_);
  }

  std::string name_;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string dir_;
  std::string error_;
  std::vector<std::string> outputs_;
  CommandDriver driver_;
};

}  // namespace bf::test
