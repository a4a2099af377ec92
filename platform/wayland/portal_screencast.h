// The copy of the screen on GNOME where Mutter's own screen cast is not
// offered to the saver (a sandbox that hides it, a policy that refuses it):
// the desktop's screen cast portal (org.freedesktop.portal.ScreenCast). The
// first time, GNOME asks the user which monitors to share; the answer is
// kept (a restore token, restore_token.h) and given back on later runs,
// which then start without asking. The copies are the first frames of one
// cast of every monitor, taken when the portal opens; the cast ends at once,
// so that GNOME does not show the screens as shared while the saver runs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wayland_internal.h"

namespace bf::wayland {

class PortalScreenCast : public ScreenCopier {
 public:
  // A frame of every output of `screen`; nullptr when they cannot be had,
  // with `why` empty when the session has no screen cast portal, else one
  // phrase saying what failed and what the user can do about it.
  static std::unique_ptr<PortalScreenCast> Open(const std::vector<Output*>& screen,
                                                std::string* why);

 protected:
  // The frame of the output of that name taken when the portal opened,
  // once; nullptr for an output that came after (no cast of it was shared).
  std::unique_ptr<Bitmap> CopyNamed(const std::string& connector) override;

 private:
  PortalScreenCast() = default;

  std::map<std::string, std::unique_ptr<Bitmap>> frames_;  // by output name
};

}  // namespace bf::wayland
