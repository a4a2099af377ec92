// Recordings of what a screen shows: an animated WebP (lossless, through
// libwebp's animation encoder) for a name ending in .webp, a still PNG of the
// last frame for .png. The file appears only when complete: Finish writes it,
// and committing its Output() puts it in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "output_file.h"
#include "raster.h"

namespace bf {

class Recording {
 public:
  virtual ~Recording() = default;

  // Chooses the kind by the name's ending and opens the output, so that an
  // unwritable path fails before anything runs.
  static std::unique_ptr<Recording> Open(const std::string& path, int32_t width, int32_t height,
                                         std::string* error);

  // What a recording of width × height holds: from Open on, and at its
  // peak, while frames are encoded and the file is written.
  struct Memory {
    uint64_t open = 0;
    uint64_t peak = 0;
  };
  static Memory MemoryNeeded(const std::string& path, int32_t width, int32_t height);

  // A frame that shows from timestampMs on. A frame equal to the one before
  // only lengthens it.
  virtual bool AddFrame(const Bitmap& frame, uint64_t timestampMs, std::string* error) = 0;
  // Ends the last frame at endMs and writes the file's data.
  virtual bool Finish(uint64_t endMs, std::string* error) = 0;
  virtual int FramesAdded() const = 0;
  virtual OutputFile& Output() = 0;
};

}  // namespace bf
