// What a run of the saver records, found the slow way on the virtual
// display, and recordings decoded back to pixels with the formats' own
// libraries: for the tests of the recorder's files.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/raster.h"

namespace bf::test {

// What a run records, found the slow way: the whole screen captured at each
// frame's time, from the peek at which the saver's window first shows until
// the key or until the window goes away. On the way, checks at every peek
// that the screen rebuilt from the display's damaged areas alone is the
// screen.
struct Watched {
  std::vector<std::unique_ptr<Bitmap>> frames;  // one a frame of the recording
  uint64_t startMs = 0;
  bool gone = false;
  int peeks = 0;
  int damageMisses = 0;  // peeks at which the rebuilt screen was wrong
};

Watched Watch(int32_t width, int32_t height, uint64_t keyMs, const std::string& script = "");

struct DecodedWebp {
  int width = 0, height = 0;
  std::vector<std::vector<uint32_t>> frames;  // 0x00RRGGBB, whole canvases
  std::vector<int> endsMs;                    // when each frame ends
};

DecodedWebp DecodeWebp(const std::string& bytes);

struct DecodedVideo {
  int width = 0, height = 0;
  int frames = 0;
  double seconds = 0;
  std::string codec;
  std::vector<uint8_t> planes[3];  // the first frame's Y, U and V
};

DecodedVideo DecodeVideo(const std::string& path);

struct DecodedGif {
  int width = 0, height = 0;
  std::vector<std::vector<uint32_t>> frames;  // 0x00RRGGBB, whole canvases
  std::vector<int> delays;                    // hundredths of a second
  std::vector<uint32_t> palette;              // the file's own (global)
  bool loops = false;
};

// Every frame composed as a player shows it: each over the one before.
DecodedGif DecodeGif(const std::string& bytes);

// The squared distance of two colours, channel by channel.
int SquaredError(uint32_t a, uint32_t b);

// The squared error of a colour's nearest entry among a GIF palette's 255
// (the 256th is the transparent one), found once a colour.
class NearestError {
 public:
  explicit NearestError(const std::vector<uint32_t>& palette) : palette_(palette) {}
  int operator()(uint32_t colour) {
    auto [at, added] = known_.try_emplace(colour, INT32_MAX);
    for (size_t i = 0; added && i < 255 && i < palette_.size(); i++) {
      at->second = std::min(at->second, SquaredError(palette_[i], colour));
    }
    return at->second;
  }

 private:
  const std::vector<uint32_t>& palette_;
  std::unordered_map<uint32_t, int> known_;
};

// The boxes at the top level of an MP4, in order.
std::vector<std::string> TopBoxes(const std::string& bytes);

// The peak signal-to-noise ratio of a plane against what it should be.
double Psnr(const std::vector<uint8_t>& plane, const std::vector<double>& expected);

}  // namespace bf::test
