#include "recording.h"

#include <cstring>

#include "platform/system/output_file.h"
#include "platform/system/quote.h"
#include "png_file.h"
#include "recording_kinds.h"

namespace bf {
namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  if (s.size() < end.size()) {
    return false;
  }
  for (size_t i = 0; i < end.size(); i++) {
    char c = s[s.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != end[i]) {
      return false;
    }
  }
  return true;
}

class PngRecording : public Recording {
 public:
  PngRecording(const std::string& path, int32_t width, int32_t height)
      : out_(path), width_(width), height_(height) {}

  bool Start(std::string* error) {
    if (!out_.Open(error)) {
      return false;
    }
    last_ = Bitmap::Create(width_, height_, 0);
    if (!last_) {
      *error = "not enough memory for the picture";
      return false;
    }
    return true;
  }

  bool AddFrame(const FrameSource& source, std::span<const Rect> changed, std::string*) override {
    UpdateFromSource(source, changed, frames_ == 0, *last_);
    frames_ = 1;
    return true;
  }

  bool Finish(uint64_t, std::string* error) override { return WritePng(*last_, out_, error); }
  int FramesInFile() const override { return frames_; }
  OutputFile& Output() override { return out_; }

 private:
  OutputFile out_;
  int32_t width_;
  int32_t height_;
  std::unique_ptr<Bitmap> last_;
  int frames_ = 0;
};

}  // namespace

void UpdateFromSource(const FrameSource& source, std::span<const Rect> changed, bool first,
                      Bitmap& into) {
  const Rect all = into.View().Bounds();
  if (first) {
    source.Read(all, into.View());
    return;
  }
  const Canvas view = into.View();
  for (const Rect& r : changed) {
    const Rect area = r.Intersect(all);
    if (!area.Empty()) {
      source.Read(area,
                  Canvas{view.Row(area.top) + area.left, area.Width(), area.Height(), view.stride});
    }
  }
}

Recording::Memory Recording::MemoryNeeded(const std::string& path, int32_t width, int32_t height,
                                          const RecordingOptions& options) {
  if (EndsWith(path, ".webp")) {
    return WebpRecordingMemory(width, height, options);
  }
  if (EndsWith(path, ".mp4")) {
    return Mp4RecordingMemory(width, height);
  }
  // The last frame, and the PNG encoder's row and compression state.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  return Memory{4 * pixels, 4 * pixels + 3 * static_cast<uint64_t>(width) + (1u << 20)};
}

std::optional<std::string> Recording::SizeProblem(const std::string& path, int32_t width,
                                                  int32_t height) {
  const bool mp4 = EndsWith(path, ".mp4");
  if (!mp4 && !EndsWith(path, ".webp")) {
    return std::nullopt;
  }
  // libx264 takes at most 16384 either way (an odd side padded by one to
  // even stays within it); libwebp 16383.
  const int32_t most = mp4 ? kMaxMp4Side : kMaxWebpSide;
  if (width <= most && height <= most) {
    return std::nullopt;
  }
  return "cannot record to " + Printable(path, SIZE_MAX) + ": " + (mp4 ? "an MP4" : "a WebP") +
         " can be at most " + std::to_string(most) + " pixels either way, and the screen is " +
         std::to_string(width) + "x" + std::to_string(height);
}

std::unique_ptr<Recording> Recording::Open(const std::string& path, int32_t width, int32_t height,
                                           const RecordingOptions& options, std::string* error) {
  if (auto problem = SizeProblem(path, width, height)) {
    *error = *problem;
    return nullptr;
  }
  if (EndsWith(path, ".webp")) {
    return OpenWebpRecording(path, width, height, options, error);
  }
  if (EndsWith(path, ".mp4")) {
    return OpenMp4Recording(path, width, height, options, error);
  }
  if (EndsWith(path, ".png")) {
    auto recording = std::make_unique<PngRecording>(path, width, height);
    return recording->Start(error) ? std::move(recording) : nullptr;
  }
  *error = "cannot record to " + Printable(path, SIZE_MAX) +
           ": the name must end in .webp (animation), .mp4 (video) or .png (still)";
  return nullptr;
}

}  // namespace bf
