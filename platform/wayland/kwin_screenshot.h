// The copy of the screen on KDE Plasma: KWin offers no wlroots screen copy,
// but its own screenshot service on the session bus
// (org.kde.KWin.ScreenShot2), which writes an output's pixels at their real
// size into a pipe. KWin serves it only to a program that a desktop entry
// names (Exec, the real path of the program) with
// X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2.
#pragma once

#include <memory>
#include <string>

#include "wayland_internal.h"

struct sd_bus;

namespace bf::wayland {

class KWinScreenshot : public ScreenCopier {
 public:
  // The service, once it has copied `probe`; nullptr when it cannot be had,
  // with `why` empty when the session has no KWin, else one phrase saying
  // what KWin answered and what the user can do about it.
  static std::unique_ptr<KWinScreenshot> Open(const Output& probe, std::string* why);
  ~KWinScreenshot() override;
  KWinScreenshot(const KWinScreenshot&) = delete;
  KWinScreenshot& operator=(const KWinScreenshot&) = delete;

 protected:
  std::unique_ptr<Bitmap> CopyNamed(const std::string& connector) override;

 private:
  explicit KWinScreenshot(sd_bus* bus) : bus_(bus) {}
  // The copy, or nullptr with the error's D-Bus name and text.
  std::unique_ptr<Bitmap> Capture(const std::string& connector, std::string* errorName,
                                  std::string* error);

  sd_bus* bus_;
};

}  // namespace bf::wayland
