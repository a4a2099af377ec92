// The saver on KDE Plasma's compositor: a headless KWin of its own (kwin.h),
// read through KWin's screenshot service and driven through its fake input,
// both by the tests' driver program. KWin offers the layer shell but no
// wlroots screen copy, so the saver copies the screen through the same
// screenshot service, allowed it by a desktop entry. Its settings give the
// KDE tests' own set-ups: two outputs, one turned, the saver not allowed.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kwin.h"
#include "layer_shell_driver.h"
#include "session_hands.h"

namespace bf::test {

// Four upright bands of colour, each output's own, and a rectangle in the
// upper left, so that no output shows another's picture or a turned one.
inline uint32_t KdePicture(int32_t x, int32_t y, int32_t width, int output) {
  static constexpr uint32_t kBands[2][4] = {{0xF0E0D0, 0x20C0F0, 0xFFFFFF, 0x80FF40},
                                            {0x40A0FF, 0xE0F020, 0xC08060, 0x60FFC0}};
  const bool box = x >= 100 && x < 290 && y >= 80 && y < 220;
  return box ? 0x30E060 : kBands[output % 2][std::clamp(x * 4 / width, 0, 3)];
}

class KdeDriver : public SessionHands<LayerShellDriver> {
 public:
  struct Settings {
    int outputs = 1;  // 640 × 480 each, side by side
    // The saver allowed KWin's screenshot service by a desktop entry.
    bool allowSaver = true;
    // The second output turned a quarter, so standing 480 × 640.
    bool turnSecond = false;
  };

  KdeDriver() : KdeDriver(Settings()) {}
  explicit KdeDriver(Settings settings) : settings_(settings) {
    // A loaded compositor is slow to show a new surface.
    patience_.showMs = 20000;
    patience_.stateMs = 20000;
  }

  bool Open(std::string* why, bool* missing) override {
    *missing = true;
    if (std::string(BF_KWIN_DRIVER).empty()) {
      *why = "bf-kwin-driver was not built (plasma-wayland-protocols is needed)";
      return false;
    }
    for (const char* program : {"kwin_wayland", "dbus-run-session", "setpriv"}) {
      if (!Installed(program)) {
        *why = std::string(program) + " is not installed (the bootstrap script installs it)";
        return false;
      }
    }
    *missing = false;
    kwin_ = std::make_unique<Kwin>(kScreenWidth, kScreenHeight, settings_.outputs,
                                   settings_.allowSaver ? std::vector<std::string>{BF_X11_PROGRAM}
                                                        : std::vector<std::string>{});
    if (!kwin_->Running()) {
      *why = kwin_->Error();
      return false;
    }
    if (settings_.turnSecond && !kwin_->Turn(kwin_->Outputs().at(1), 1)) {
      *why = "KWin did not turn " + kwin_->Outputs().at(1);
      return false;
    }
    for (int i = 0; i < settings_.outputs; i++) {
      const bool turned = settings_.turnSecond && i == 1;
      const int32_t w = turned ? kScreenHeight : kScreenWidth;
      const int32_t h = turned ? kScreenWidth : kScreenHeight;
      auto picture = Bitmap::Create(w, h, 0);
      if (!picture) {
        *why = "no memory for the picture";
        return false;
      }
      for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
          picture->Set(x, y, KdePicture(x, y, w, i));
      const std::string& name = kwin_->Outputs()[static_cast<size_t>(i)];
      if (!kwin_->Show(name, *picture) ||
          !WaitFor([&] { return Same(kwin_->Screen(name), *picture); })) {
        *why = "the desktop does not show on " + name;
        return false;
      }
      pictures_.push_back(std::move(picture));
    }
    return true;
  }

  Kwin& Compositor() { return *kwin_; }
  const std::vector<std::string>& Outputs() const { return kwin_->Outputs(); }
  const Bitmap& PictureOf(size_t output) const { return *pictures_.at(output); }

  // The first output's.
  uint32_t Picture(int x, int y) const override { return KdePicture(x, y, kScreenWidth, 0); }
  std::vector<uint32_t> Screen() override {
    DesktopShot shot = kwin_->Screen(Outputs()[0]);
    if (shot.width != kScreenWidth || shot.height != kScreenHeight)
      return {};
    return std::move(shot.pixels);
  }

  // The saver as the compositor's user (whose desktop entries KWin reads),
  // what it says on its standard error into `errors` where one is given.
  pid_t StartSaver(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) override {
    return StartAsTheUser(args, environment);
  }
  pid_t StartSaver(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, int errors) {
    std::vector<std::string> command = {BF_X11_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return Start(kwin_->As(command, environment), nullptr, -1, errors);
  }
  // The saver's black ring down the edge of each output (the outputs stand
  // side by side: the first's left, the others' right), and the middle of
  // the first output's first band tinted. The desktops have no black; the
  // shimmer takes some of the ring away as it runs.
  bool Showing() override {
    for (size_t i = 0; i < Outputs().size(); i++) {
      const DesktopShot s = kwin_->Screen(Outputs()[i]);
      if (s.pixels.empty())
        return false;
      const int32_t column = i == 0 ? 0 : s.width - 1;
      int ring = 0;
      for (int32_t y = 0; y < s.height; y++)
        ring += s.At(column, y) == 0;
      if (ring <= s.height / 2 || (i == 0 && s.At(40, 240) != (Picture(40, 240) & 0x9B9BFFu)))
        return false;
    }
    return true;
  }
  // Every output shows its own desktop again, pixel for pixel.
  bool DesktopShows() override {
    for (size_t i = 0; i < pictures_.size(); i++) {
      if (!Same(kwin_->Screen(Outputs()[i]), *pictures_[i]))
        return false;
    }
    return true;
  }

  // KWin gives the saver the pointer once the pointer moves over it: its
  // own arrow (which the screenshot shows where it is asked to) is hidden
  // then, so the only white pixels on the first output are the fish's
  // (and the desktop's white band, tinted, has none).
  void GivePointer() override {
    static const std::vector<Sprite> sprites = FishSprites();
    long white = -1;
    std::optional<FishAt> fish;
    EXPECT_TRUE(WaitFor(
        [&] {
          Move(1, 0);
          const DesktopShot shot = kwin_->Screen(Outputs()[0], true);
          fish = FindFish(shot.pixels, shot.width, shot.height, sprites);
          white = std::count(shot.pixels.begin(), shot.pixels.end(), 0xFFFFFFu);
          return fish && white == std::count(fish->sprite->colours.begin(),
                                             fish->sprite->colours.end(), 0xFFFFFFu);
        },
        patience_.stateMs))
        << "the saver hides the real pointer: " << white << " white, the fish "
        << (fish ? "drawn" : "not drawn");
  }
  // The real pointer's place is not told: KWin tells a client nothing of
  // it (only KWin's own scripts see it), so, as on sway, no check of where
  // it stands is made here.

 protected:
  CompositorSession& Session() const override { return *kwin_; }
  // KWin grants the keyboard-shortcuts inhibitor, which the saver asks
  // for, without asking anyone.
  std::vector<std::string> AskingGlobals() const override { return {}; }
  std::string ScreenCopy() const override { return "org.kde.KWin.ScreenShot2"; }
  std::vector<std::string> AsClient(const std::vector<std::string>& command) const override {
    return kwin_->As(command);
  }
  std::string Folder() const override { return kwin_->Dir(); }

 private:
  static bool Same(const DesktopShot& s, const Bitmap& picture) {
    return s.width == picture.Width() && s.height == picture.Height() &&
           std::equal(s.pixels.begin(), s.pixels.end(), picture.Pixels());
  }

  Settings settings_;
  std::unique_ptr<Kwin> kwin_;
  std::vector<std::unique_ptr<Bitmap>> pictures_;
};

}  // namespace bf::test
