// A headless KWin of a test's own (kwin_wayland's virtual outputs) in a
// D-Bus session of its own: every KWin the tests start comes from here. As
// the Sway helper does, it runs as an unprivileged user (nobody, when the
// tests run as root) in a runtime folder of its own (mode 0700, that
// user's), and a start that does not give a compositor that answers is
// tried again with a fresh one (CompositorSession, desktop_session.h).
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

class Kwin : public CompositorSession {
 public:
  // `outputs` virtual outputs of width × height, side by side; `allowed`
  // names the programs (their real paths) that may use KWin's screenshot
  // service besides the driver.
  Kwin(int32_t width, int32_t height, int outputs = 1, const std::vector<std::string>& allowed = {})
      : CompositorSession("kwin") {
    StartTrying([&] { return Start(width, height, outputs, allowed); });
  }

  // Shows the picture, stretched, as the desktop of an output.
  bool Show(const std::string& output, const Bitmap& picture) {
    const std::string path = Dir() + "/desktop-" + output + ".png";
    std::string error;
    if (!WritePng(picture, path, &error))
      return false;
    chmod(path.c_str(), 0644);
    return Driver().Ok("show " + output + " " + path);
  }
  // Turns an output (wl_output's transform: 1 a quarter) as a user does in
  // the display settings.
  bool Turn(const std::string& output, int transform) {
    return Driver().Ok("transform " + output + " " + std::to_string(transform));
  }
  // Turns an output on or off, as a user does in the display settings: its
  // wl_output comes or goes. One turned on shows `picture`, where given, as
  // its desktop as soon as it comes.
  bool Enable(const std::string& output, bool on, const Bitmap* picture = nullptr) {
    std::string command = "enable " + output + (on ? " 1" : " 0");
    if (picture != nullptr) {
      const std::string path = Dir() + "/desktop-" + output + ".png";
      std::string error;
      if (!WritePng(*picture, path, &error))
        return false;
      chmod(path.c_str(), 0644);
      command += " " + path;
    }
    return Driver().Ok(command);
  }

 private:
  // One try in the fresh folder: why it gave no KWin that answers, or "".
  std::string Start(int32_t width, int32_t height, int outputs,
                    const std::vector<std::string>& allowed) {
    // The entries that let the driver and the programs use what KWin keeps
    // to the programs it knows.
    const std::string entries = Dir() + "/.local/share/applications";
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
    WriteBusConfig(Dir());
    // kwin_wayland carries a file capability that an unprivileged user may
    // not be given here: a copy of it, which has none, runs instead.
    std::error_code failed;
    std::filesystem::copy_file("/usr/bin/kwin_wayland", Dir() + "/kwin_wayland", failed);
    if (failed)
      return "cannot copy kwin_wayland: " + failed.message();
    chmod((Dir() + "/kwin_wayland").c_str(), 0755);
    if (!GiveToTheUser(Dir()))
      return "no user nobody";
    // KWin's own id is written down, so that it is what is asked to end;
    // it dies with the session that runs it.
    RunSession("echo $$ > " + PidFile() + "; exec setpriv --pdeathsig=SIGKILL " + Dir() +
                   "/kwin_wayland --virtual --no-lockscreen --socket " + kSocket + " --width " +
                   std::to_string(width) + " --height " + std::to_string(height) +
                   " --output-count " + std::to_string(outputs),
               {"QT_QPA_PLATFORM=offscreen"});
    // Ready once its socket and the bus are there and the driver, connected
    // to both, finds every output.
    if (!WaitUntilUp({"bus"}) || !StartDriver(BF_KWIN_DRIVER) ||
        static_cast<int>(Outputs().size()) != outputs) {
      return "kwin_wayland did not start with " + std::to_string(outputs) + " outputs in " + Dir() +
             ": " + ReadWhole(Log());
    }
    return "";
  }
};

}  // namespace bf::test
