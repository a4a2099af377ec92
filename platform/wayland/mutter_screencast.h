// The copy of the screen on GNOME: Mutter offers no screen copy to Wayland
// clients, but a screen cast of any monitor on the session bus
// (org.gnome.Mutter.ScreenCast); a copy is the first frame of a cast of the
// output, which comes through PipeWire in shared memory (BGRx).
#pragma once

#include <memory>
#include <string>

#include "wayland_internal.h"

struct sd_bus;

namespace bf::wayland {

class MutterScreenCast : public ScreenCopier {
 public:
  // The service, once it has given a frame of `probe`; nullptr when it
  // cannot be had, with `why` empty when the session has no Mutter, else
  // one phrase saying what failed. `absentOrRefused` tells whether the
  // service is not offered to the saver at all (no such name or interface
  // on the bus, or the bus refuses the call), where the screen cast portal
  // may serve instead.
  static std::unique_ptr<MutterScreenCast> Open(const Output& probe, std::string* why,
                                                bool* absentOrRefused);
  ~MutterScreenCast() override;
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

 protected:
  std::unique_ptr<Bitmap> CopyNamed(const std::string& connector) override;

 private:
  explicit MutterScreenCast(sd_bus* bus) : bus_(bus) {}
  // The frame, or nullptr with the error's D-Bus name and text.
  std::unique_ptr<Bitmap> Capture(const std::string& connector, std::string* errorName,
                                  std::string* error);

  sd_bus* bus_;
};

}  // namespace bf::wayland
