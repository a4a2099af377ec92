// The saver on GNOME's compositor: a headless Mutter of its own with one
// 640 × 480 virtual monitor (mutter.h), read through frames of Mutter's
// screen cast and driven through its remote desktop, both by the tests'
// driver program. Mutter offers neither the layer shell nor a screen copy:
// the saver covers the monitor with a full-screen window and copies it as a
// frame of the same screen cast. The desktop's picture is Mutter's own
// background (a dithered gradient), as the first frame showed it.
//
// Mutter shows a client's pixels through one more filtering
// (mutter_screen.h): what the saver shows is compared with a 3 × 3
// neighbourhood's tolerance; the desktop, once the saver has gone, shows
// again exactly.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop_driver.h"
#include "mutter.h"
#include "mutter_screen.h"
#include "session_hands.h"

namespace bf::test {

class GnomeDriver : public SessionHands<DesktopDriver> {
 public:
  GnomeDriver() {
    // A loaded compositor is slow to show a new window, and each read of
    // the screen is a screen cast of its own.
    patience_.showMs = 20000;
    patience_.stateMs = 20000;
  }

  bool Open(std::string* why, bool* missing) override {
    *missing = true;
    if (std::string(BF_MUTTER_DRIVER).empty()) {
      *why = "bf-mutter-driver was not built (libpipewire-0.3-dev is needed)";
      return false;
    }
    for (const char* program :
         {"mutter", "pipewire", "wireplumber", "dbus-run-session", "setpriv"}) {
      if (!Installed(program)) {
        *why = std::string(program) + " is not installed (the bootstrap script installs it)";
        return false;
      }
    }
    *missing = false;
    mutter_ = std::make_unique<Mutter>(
        std::vector<std::pair<int32_t, int32_t>>{{kScreenWidth, kScreenHeight}});
    if (!mutter_->Running()) {
      *why = mutter_->Error();
      return false;
    }
    desktop_ = mutter_->Screen(Output());
    if (desktop_.width != kScreenWidth || desktop_.height != kScreenHeight) {
      *why = "no frame of the desktop came";
      return false;
    }
    return true;
  }

  Mutter& Compositor() { return *mutter_; }
  const std::string& Output() const { return mutter_->Outputs().at(0); }

  uint32_t Picture(int x, int y) const override { return desktop_.At(x, y); }
  std::vector<uint32_t> Screen() override { return Shot().pixels; }
  std::optional<FishAt> Fish(const std::optional<FishAt>& near) override {
    (void)near;
    return FilteredFish(Shot());
  }
  // The saver filtered as Mutter shows it.
  bool ShowsAt(const std::vector<uint32_t>& shown, int x, int y,
               const std::function<uint32_t(int, int)>& picture) const override {
    return FilteredAt(shown[static_cast<size_t>(y) * kScreenWidth + x], picture, x, y, kScreenWidth,
                      kScreenHeight);
  }
  // The desktop is one gradient: no edge of an area anywhere.
  bool InsideAnArea(int x, int y, int reach) const override {
    (void)x, (void)y, (void)reach;
    return true;
  }

  // The saver's Wayland protocol log kept with its standard error, which
  // tells when Mutter gives its window the keyboard.
  pid_t StartSaver(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) override {
    std::vector<std::string> logged = environment;
    logged.push_back("WAYLAND_DEBUG=client");
    return StartAsTheUser(args, logged);
  }
  // The ring along the top row and a pixel well inside tinted, and the
  // keyboard given to the saver: Mutter may show a new window a little
  // before it gives it the keyboard, and keys typed then are not the
  // saver's.
  bool Showing() override {
    const DesktopShot shown = Shot();
    return HasTheKeyboard() && Ringed(shown) &&
           ShowsAt(shown.pixels, 40, 240, [&](int x, int y) { return Picture(x, y) & 0x9B9BFFu; });
  }
  // The whole monitor shows the desktop again, pixel for pixel.
  bool DesktopShows() override { return Shot().pixels == desktop_.pixels; }

  // Mutter tells the saver the pointer is on its window once it moves
  // there; the fish is drawn where it is then.
  void GivePointer() override {
    Move(1, 0);
    EXPECT_TRUE(WaitFor([&] { return Fish(std::nullopt).has_value(); }, patience_.stateMs))
        << "the fish is drawn: " << SaverSaid();
  }
  // The real pointer's place is not told: Mutter tells a client nothing of
  // it, so, as on sway and KWin, no check of where it stands is made here.

  // A window of its own, which Mutter places in the upper part of the
  // monitor: its grey face, a part of the monitor but not half of it; the
  // keyboard given to it.
  bool AboutBoxShown() override {
    if (!HasTheKeyboard())
      return false;
    const std::vector<uint32_t> shown = Screen();
    const auto grey = std::count(shown.begin(), shown.end(), 0xC0C0C0u);
    return grey > kScreenWidth * kScreenHeight / 20 && grey < kScreenWidth * kScreenHeight / 2;
  }

  // Mutter's idle monitor, which GNOME's lockers and power settings read.
  bool IdleFor(int ms) override {
    return WaitFor([&] { return mutter_->IdleMs() > ms; }, ms + patience_.stateMs);
  }

  // Mutter's own shortcuts: the saver asks for no keyboard-shortcuts
  // inhibitor here (GNOME would ask the user).
  std::string WhyTheDesktopTakes(const std::string& key) const override {
    return key == "alt+F4"
               ? "Mutter's Close Window shortcut closes the saver's window (it asks for no "
                 "keyboard-shortcuts inhibitor on GNOME): it ends with 0 or 18, as the close "
                 "or the key comes first"
               : "";
  }

 protected:
  CompositorSession& Session() const override { return *mutter_; }
  // GNOME asks the user before a client may keep the shortcuts from
  // Mutter.
  std::vector<std::string> AskingGlobals() const override {
    return {"zwp_keyboard_shortcuts_inhibit_manager_v1"};
  }
  std::string ScreenCopy() const override { return "org.gnome.Mutter.ScreenCast"; }

 private:
  // The saver's protocol log says its window has been given the keyboard.
  bool HasTheKeyboard() const {
    const std::string log = SaverSaid();
    for (size_t at = log.find("wl_keyboard@"); at != std::string::npos;
         at = log.find("wl_keyboard@", at + 1)) {
      const size_t end = log.find('\n', at);
      const std::string event = log.substr(at, end - at);
      if (event.find(".enter(") != std::string::npos &&
          event.find("wl_surface@") != std::string::npos)
        return true;
    }
    return false;
  }

  DesktopShot Shot() {
    DesktopShot shot = mutter_->Screen(Output());
    if (shot.width != kScreenWidth || shot.height != kScreenHeight)
      return {};
    return shot;
  }

  std::unique_ptr<Mutter> mutter_;
  DesktopShot desktop_;
};

}  // namespace bf::test
