// The saver on an X server of its own (Xvfb), driven with xdotool and read
// through the test's own connection.
#pragma once

#include <string>
#include <vector>

#include "desktop_driver.h"

namespace bf::test {

// Drives a saver for desktop tests: input goes out as xdotool commands aimed at the server's
// display name, while pixels, pointer and fish are read over the connection that server_ holds.
// Open has to succeed first, because the methods that send input or read the screen dereference
// server_, which is null until then.
class X11Driver : public DesktopDriver {
 public:
  // On false, *missing tells the two cases apart: true where a tool is not installed, false where
  // the server was tried and did not start.
  bool Open(std::string* why, bool* missing) override {
    *why = WhyNoXvfb();
    *missing = !why->empty();
    if (*missing)
      return false;
    server_ = std::make_unique<Xvfb>("640x480x24");
    if (!server_->Running()) {
      *why = "Xvfb did not start: " + server_->Error();
      return false;
    }
    PaintKnownPicture(server_->Connection());
    return true;
  }

  uint32_t Picture(int x, int y) const override { return KnownPicture(x, y); }
  std::vector<uint32_t> Screen() override { return RootPixels(server_->Connection()); }
  std::optional<FishAt> Fish(const std::optional<FishAt>& near) override {
    return FishOnRoot(server_->Connection(), near);
  }
  pid_t StartSaver(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) override {
    // env takes the NAME=value entries that precede the program, so the order is environment,
    // program, arguments.
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(BF_X11_PROGRAM);
    command.insert(command.end(), args.begin(), args.end());
    return Start(command, server_->Name().c_str());
  }
  // The black ring is on the screen.
  bool Showing() override {
    const std::vector<uint32_t> s = Screen();
    // The two ends of row 240, where the known picture is white: black there was drawn over it.
    return s[240 * 640] == 0 && s[240 * 640 + 639] == 0;
  }

  std::optional<Where> RealPointer() override { return PointerOf(server_->Connection()); }
  void PlacePointer(int x, int y) override {
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
  }
  void Move(int dx, int dy) override {
    // The "--" keeps a negative offset such as -5 from being read as an option.
    Xdotool("mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy));
  }
  void PressButton() override { Xdotool("mousedown 1"); }
  void ReleaseButton() override { Xdotool("mouseup 1"); }
  void Type(const std::string& keys) override { Xdotool("key " + keys); }

  // Found by its caption, holding the keyboard focus.
  bool AboutBoxShown() override {
    const std::string box =
        Output(Env() + "xdotool search --name 'THIS SAVER CAN NOT BE CONFIGURED !'");
    // Both outputs are compared whole, so two windows with this caption give two lines and never
    // match.
    return !box.empty() && box == Output(Env() + "xdotool getwindowfocus");
  }
  std::string WhyNoIdle() const override {
    return Installed("xprintidle")
               ? ""
               : "xprintidle is not installed (the bootstrap script installs it)";
  }
  // The server's own idle time.
  bool IdleFor(int ms) override {
    // The leading "0" turns empty output into 0, where stoi would throw; "01234" still reads as
    // 1234.
    return WaitFor([&] { return std::stoi("0" + Output(Env() + "xprintidle")) > ms; },
                   ms + patience_.stateMs);
  }
  // The grabs are gone: another client can take the keyboard.
  void ExpectInputLetGo() override {
    Display* d = server_->Connection();
    EXPECT_EQ(
        XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime),
        GrabSuccess);
    // Kept, the test's own grab would take the keys typed later; XSync sends the buffered release
    // now.
    XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
  }

 protected:
  std::string Env() const { return "DISPLAY=" + server_->Name() + " "; }
  void Xdotool(const std::string& args) { EXPECT_TRUE(XdotoolOn(server_->Name(), args)) << args; }

  std::unique_ptr<Xvfb> server_;
};

}  // namespace bf::test
