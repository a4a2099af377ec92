// One frame of a screen cast's PipeWire stream, in shared memory (BGRx):
// what GNOME's screen casts, Mutter's own and the portal's, give.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/raster.h"

namespace bf::wayland {

// The first frame of the node that holds pixels, upright at its real size;
// nullptr with `error` saying why when none came by `end`. `remote` is a
// PipeWire connection handed over (the portal's, kept by the caller), or
// -1 for the session's own PipeWire.
std::unique_ptr<Bitmap> PipeWireFrame(uint32_t node, int remote,
                                      std::chrono::steady_clock::time_point end,
                                      std::string* error);

}  // namespace bf::wayland
