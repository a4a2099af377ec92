// platform/record: recordings and stills of what a screen shows, and their
// encoders (WebP on a pool of workers, H.264 through libav loaded when
// needed, PNG through libpng). It may use the engine's bitmaps and the
// process plumbing; it knows no backend: a display hands it frames.
//
// Recordings of what a screen shows, chosen by the name's ending or a
// format given: an animated WebP (lossless, its frames encoded on a pool of
// worker threads) for .webp, an H.264 video in MP4 for .mp4, an animated GIF
// for .gif, a still PNG of the last frame for .png. The file appears only when complete: Finish
// writes it, and committing its Output() puts it in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/engine/raster.h"
#include "platform/system/output_file.h"

namespace bf {

// Where a recording takes its frames' pixels from: what the screen shows in
// `area`, the cursor included, into `out` of the area's size.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual void Read(const Rect& area, const Canvas& out) const = 0;
};

enum class RecordingKind { kNone, kWebp, kMp4, kGif, kPng };

// The kind that `format` names (webp, mp4, gif, png), else the one of the
// name's ending (in any case); kNone for neither.
RecordingKind RecordingKindOf(const std::string& path, const std::string& format);

struct RecordingOptions {
  uint32_t rate = 25;  // frames per second of the recording's time
  int jobs = 1;        // worker threads for the WebP encoder
  std::string format;  // webp, mp4, gif or png; empty: by the name's ending
  // What the running encoders may hold together, in bytes; 0: from the
  // memory available when it is asked (RecorderBudget).
  uint64_t budget = 0;
  // `jobs` is the default (the processors): fewer start where the screen's
  // frames would make them hold much memory (DefaultWebpWorkers).
  bool defaultJobs = false;
};

// The encoders' memory budget of a run: half of the memory available now
// (the smaller of MemAvailable and the limits' headroom), at most `cap`
// when that is not 0.
uint64_t RecorderBudget(uint64_t cap);

// The WebP workers started by default on `processors` for a screen of
// width × height: the processors, but no more than hold about
// kDefaultWebpBytes together on the saver's frames, and at least one.
constexpr uint64_t kDefaultWebpBytes = uint64_t{448} << 20;
int DefaultWebpWorkers(int32_t width, int32_t height, int processors);

class Recording {
 public:
  virtual ~Recording() = default;

  // Chooses the kind by options.format or the name's ending and opens the output, so that an
  // unwritable path fails before anything runs.
  static std::unique_ptr<Recording> Open(const std::string& path, int32_t width, int32_t height,
                                         const RecordingOptions& options, std::string* error);

  // Why a recording of this kind cannot be width × height (its format's
  // limit, with the file's name), or nothing: checked before a run, and by
  // Open.
  static std::optional<std::string> SizeProblem(const std::string& path, const std::string& format,
                                                int32_t width, int32_t height);

  // What a recording of width × height holds: from Open on, and at its
  // peak, while frames are encoded and the file is written.
  struct Memory {
    uint64_t open = 0;
    uint64_t peak = 0;
  };
  static Memory MemoryNeeded(const std::string& path, int32_t width, int32_t height,
                             const RecordingOptions& options);

  // The next frame, frame n showing from n / rate s on: the screen as
  // `source` shows it, where only the areas in `changed` may differ from the
  // frame before (the first frame is read whole whatever `changed` says).
  virtual bool AddFrame(const FrameSource& source, std::span<const Rect> changed,
                        std::string* error) = 0;
  // Ends the last frame at endMs and writes the file's data.
  virtual bool Finish(uint64_t endMs, std::string* error) = 0;
  // The frames that go into the file so far: a WebP's frames equal to the
  // one before only lengthen it; a video has every frame.
  virtual int FramesInFile() const = 0;
  virtual OutputFile& Output() = 0;
};

// The time at which frame n of a recording at `rate` starts.
inline uint64_t FrameStartMs(uint64_t n, uint32_t rate) {
  return n * (1000000 / rate) / 1000;
}

}  // namespace bf
