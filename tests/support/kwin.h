// A headless KWin of a test's own (kwin_wayland's virtual outputs) in a
// D-Bus session of its own: every KWin the tests start comes from here. As
// the Sway helper does, it runs as an unprivileged user (nobody, when the
// tests run as root) in a runtime folder of its own (mode 0700, that
// user's), and a start that does not give a compositor that answers is
// tried again with a fresh one.
//
// KWin serves its fake input and its screenshot service only to programs
// that a desktop entry names: the entries are written into the folder's
// ~/.local/share/applications before KWin starts, for the tests' driver
// (bf-kwin-driver, which shows the desktop's picture and is the tests'
// hands and eyes) and for the programs a test asks for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/record/png_file.h"
#include "xvfb.h"

namespace bf::test {

// The tests' driver of a KWin (tests/support/kwin_driver.cpp), a process
// of the compositor's user that takes one command a line and answers one.
class KwinDriver {
 public:
  KwinDriver() = default;
  ~KwinDriver() { Stop(); }
  KwinDriver(const KwinDriver&) = delete;
  KwinDriver& operator=(const KwinDriver&) = delete;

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

// One output's pixels as KWin's screenshot service gives them (its real
// pixels, upright), 0x00RRGGBB.
struct KwinShot {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class Kwin {
 public:
  // `outputs` virtual outputs of width × height, side by side; `allowed`
  // names the programs (their real paths) that may use KWin's screenshot
  // service besides the driver.
  Kwin(int32_t width, int32_t height, int outputs = 1,
       const std::vector<std::string>& allowed = {}) {
    for (int attempt = 0; attempt < 5 && !Running(); attempt++) {
      Start(width, height, outputs, allowed);
    }
  }
  ~Kwin() { Stop(); }
  Kwin(const Kwin&) = delete;
  Kwin& operator=(const Kwin&) = delete;

  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }
  const std::string& Dir() const { return dir_; }
  const std::vector<std::string>& Outputs() const { return outputs_; }
  KwinDriver& Driver() { return driver_; }

  // The command line that runs a program as the compositor's user, with its
  // environment: its Wayland socket and session bus (and no DISPLAY).
  std::vector<std::string> As(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> args;
    if (geteuid() == 0) {
      args = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
              "--pdeathsig=SIGKILL"};
    }
    args.insert(args.end(), {"env", "-u", "DISPLAY", "XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_,
                             "WAYLAND_DISPLAY=" + std::string(kSocket),
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus"});
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

  // Shows the picture, stretched, as the desktop of an output.
  bool Show(const std::string& output, const Bitmap& picture) {
    const std::string path = dir_ + "/desktop-" + output + ".png";
    std::string error;
    if (!WritePng(picture, path, &error))
      return false;
    chmod(path.c_str(), 0644);
    return driver_.Ok("show " + output + " " + path);
  }
  // Turns an output (wl_output's transform: 1 a quarter) as a user does in
  // the display settings.
  bool Turn(const std::string& output, int transform) {
    return driver_.Ok("transform " + output + " " + std::to_string(transform));
  }
  // An output's pixels; empty when they cannot be had.
  KwinShot Screen(const std::string& output) {
    const std::string path = dir_ + "/shot.png";
    KwinShot shot;
    if (!driver_.Ok("shot " + output + " " + path))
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

 private:
  static constexpr const char* kSocket = "wayland-bf";

  void Start(int32_t width, int32_t height, int outputs, const std::vector<std::string>& allowed) {
    Stop();
    char dir[] = "/tmp/bf-kwin.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = dir;
    // The entries that let the driver and the programs use what KWin keeps
    // to the programs it knows.
    const std::string entries = dir_ + "/.local/share/applications";
    std::filesystem::create_directories(entries);
    std::vector<std::string> programs = {BF_KWIN_DRIVER};
    programs.insert(programs.end(), allowed.begin(), allowed.end());
    for (size_t i = 0; i < programs.size(); i++) {
      std::ofstream entry(entries + "/bf-test-" + std::to_string(i) + ".desktop");
      entry << "[Desktop Entry]\nType=Application\nName=bubblefish test " << i
            << "\nNoDisplay=true\nExec=" << std::filesystem::canonical(programs[i]).string()
            << "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"
            << (i == 0 ? "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n" : "");
    }
    // The session bus listens in the folder, where its clients find it.
    {
      std::ofstream config(dir_ + "/bus.conf");
      config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path="
             << dir_
             << "/bus</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    // kwin_wayland carries a file capability that an unprivileged user may
    // not be given here: a copy of it, which has none, runs instead.
    std::error_code failed;
    std::filesystem::copy_file("/usr/bin/kwin_wayland", dir_ + "/kwin_wayland", failed);
    if (failed) {
      error_ = "cannot copy kwin_wayland: " + failed.message();
      return;
    }
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) {
        error_ = "no user nobody";
        return;
      }
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
        chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
      chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    chmod(dir_.c_str(), 0700);
    chmod((dir_ + "/kwin_wayland").c_str(), 0755);
    // KWin's own id is written down, so that it is what is asked to end;
    // it dies with the session that runs it.
    const std::string kwin = "echo $$ > " + dir_ + "/kwin.pid; exec setpriv --pdeathsig=SIGKILL " +
                             dir_ + "/kwin_wayland --virtual --no-lockscreen --socket " + kSocket +
                             " --width " + std::to_string(width) + " --height " +
                             std::to_string(height) + " --output-count " + std::to_string(outputs);
    const std::string log = dir_ + "/kwin.log";
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = bf::test::Start(
        As({"dbus-run-session", "--config-file=" + dir_ + "/bus.conf", "--", "sh", "-c", kwin},
           {"QT_QPA_PLATFORM=offscreen"}),
        nullptr, out, out);
    close(out);
    // Ready once its socket is there and the driver, connected to it and to
    // the bus, finds every output.
    const std::string socket = dir_ + "/" + kSocket;
    const bool ready = WaitFor(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          return access(socket.c_str(), F_OK) == 0 && access((dir_ + "/bus").c_str(), F_OK) == 0;
        },
        20000);
    if (ready && pid_ > 0 && driver_.Start(As({BF_KWIN_DRIVER}))) {
      outputs_ = driver_.Outputs();
    }
    if (pid_ <= 0 || static_cast<int>(outputs_.size()) != outputs) {
      error_ = "kwin_wayland did not start with " + std::to_string(outputs) + " outputs in " +
               dir_ + ": " + ReadLog();
      Stop();
      return;
    }
    running_ = true;
  }

  std::string ReadLog() const {
    std::ifstream in(dir_ + "/kwin.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Stop() {
    running_ = false;
    outputs_.clear();
    driver_.Stop();
    if (pid_ > 0) {
      // KWin asked to end; the session ends with it.
      std::ifstream in(dir_ + "/kwin.pid");
      pid_t kwin = 0;
      if (in >> kwin && kwin > 0)
        kill(kwin, SIGTERM);
      if (Wait(pid_, 10000) < 0) {
        if (kwin > 0)
          kill(kwin, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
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
  KwinDriver driver_;
};

}  // namespace bf::test
