#include "x11_dpms.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace bf::x11::dpms {

bool Capable(Display* display) {
  int event = 0, error = 0;
  return DPMSQueryExtension(display, &event, &error) && DPMSCapable(display);
}

uint32_t OffSeconds(Display* display) {
  CARD16 level = 0, standby = 0, suspend = 0, off = 0;
  BOOL enabled = False;
  if (!DPMSInfo(display, &level, &enabled) || !enabled) {
    return 0;
  }
  if (!DPMSGetTimeouts(display, &standby, &suspend, &off)) {
    return 0;
  }
  return off;
}

void Force(Display* display, bool on) {
  DPMSForceLevel(display, on ? DPMSModeOn : DPMSModeOff);
  XFlush(display);
}

}  // namespace bf::x11::dpms
