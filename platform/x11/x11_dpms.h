// The DPMS extension's calls, in a file of their own: its headers define
// names (BOOL) that the platform's own headers define otherwise.
#pragma once

#include <cstdint>

struct _XDisplay;

namespace bf::x11::dpms {

// Whether the server has the extension and can set the monitor's power.
bool Capable(_XDisplay* display);
// The server's off timeout in seconds, 0 when DPMS is disabled or the
// timeout is 0.
uint32_t OffSeconds(_XDisplay* display);
// Turns the monitor off, or on.
void Force(_XDisplay* display, bool on);

}  // namespace bf::x11::dpms
