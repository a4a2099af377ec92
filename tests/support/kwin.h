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

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_session.h"

namespace bf::test {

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
  CommandDriver& Driver() { return driver_; }

  // The command line that runs a program as the compositor's user, in its
  // session.
  std::vector<std::string> As(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment = {}) const {
    return AsTheUser(dir_, kSocket, command, environment);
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
  // An output's pixels as KWin's screenshot service gives them.
  DesktopShot Screen(const std::string& output) { return driver_.Shot(output, dir_ + "/shot.png"); }

 private:
  static constexpr const char* kSocket = "wayland-bf";

  void Start(int32_t width, int32_t height, int outputs, const std::vector<std::string>& allowed) {
    Stop();
    dir_ = NewFolder("/tmp/bf-kwin.XXXXXX");
    if (dir_.empty()) {
      error_ = "no temporary folder";
      return;
    }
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
    WriteBusConfig(dir_);
    // kwin_wayland carries a file capability that an unprivileged user may
    // not be given here: a copy of it, which has none, runs instead.
    std::error_code failed;
    std::filesystem::copy_file("/usr/bin/kwin_wayland", dir_ + "/kwin_wayland", failed);
    if (failed) {
      error_ = "cannot copy kwin_wayland: " + failed.message();
      return;
    }
    chmod((dir_ + "/kwin_wayland").c_str(), 0755);
    if (!GiveToTheUser(dir_)) {
      error_ = "no user nobody";
      return;
    }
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
               dir_ + ": " + ReadWhole(log);
      Stop();
      return;
    }
    running_ = true;
  }

  static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Stop() {
    running_ = false;
    outputs_.clear();
    driver_.Stop();
    EndSession(pid_, dir_ + "/kwin.pid");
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
