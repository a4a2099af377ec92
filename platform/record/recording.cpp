/*
 * Turns a file name or a format into a recorder, and tells beforehand whether the screen's size
 * suits that format and how much memory it will hold. WebP, MP4 and GIF are passed on to their own
 * openers, while the still PNG is recorded here. Its single bitmap is brought up to date in place
 * by each frame and encoded only at the end. The choice of kind is made afresh for each question,
 * from the same path and format, so the answers agree only if callers pass the same pair.
 */
#include "recording.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/system/memory.h"

#include "platform/system/output_file.h"
#include "platform/system/quote.h"
#include "png_file.h"
#include "recording_kinds.h"

namespace bf {
namespace {

// Only the characters of `s` are lowered, and only ASCII ones, so `end` must be given in lower
// case: "Shot.PNG" ends with ".png", but nothing ends with ".PNG".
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

  // Must succeed before AddFrame or Finish, which use last_ without a check. The output is opened
  // first, so an unwritable path fails before the bitmap is allocated.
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
    // Later frames overwrite only their changed areas, so the bitmap must keep the previous
    // picture between calls.
    UpdateFromSource(source, changed, frames_ == 0, *last_);
    // Set, not counted: however many frames come, the file holds one picture.
    frames_ = 1;
    return true;
  }

  // The end time is unused, as a still has no duration. The output is closed here but left for the
  // caller to commit.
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

RecordingKind RecordingKindOf(const std::string& path, const std::string& format) {
  const std::pair<const char*, RecordingKind> kinds[] = {{"webp", RecordingKind::kWebp},
                                                         {"mp4", RecordingKind::kMp4},
                                                         {"gif", RecordingKind::kGif},
                                                         {"png", RecordingKind::kPng}};
  for (const auto& [name, kind] : kinds) {
    // A format, when given, overrides the ending and must match exactly: "a.webp" with "gif" is a
    // GIF, and with "GIF" it is kNone.
    if (format.empty() ? EndsWith(path, std::string(".") + name) : format == name) {
      return kind;
    }
  }
  return RecordingKind::kNone;
}

uint64_t RecorderBudget(uint64_t cap) {
  const uint64_t half = AvailableMemory() / 2;
  return cap != 0 ? std::min(cap, half) : half;
}

void KeepFreedMemory() {
  // Blocks up to the largest threshold the allocator takes come from its
  // heap, not from a mapping of their own, and the heap's top is not given
  // back: each frame finds its buffers where the last one left them, with
  // no page faults and no system calls.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // These settings hold for the whole process, not just for the recorder's buffers.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  // Nor do larger ones (a 4K frame's working buffers): the heap takes them
  // all, and what a frame frees the next one finds.
  mallopt(M_MMAP_MAX, 0);
}

void UpdateFromSource(const FrameSource& source, std::span<const Rect> changed, bool first,
                      Bitmap& into) {
  const Rect all = into.View().Bounds();
  if (first) {
    source.Read(all, into.View());
    return;
  }
  const Canvas view = into.View();
  for (const Rect& r : changed) {
    // Clipping keeps the source from writing outside the bitmap; an area wholly outside becomes
    // empty and is skipped.
    const Rect area = r.Intersect(all);
    if (!area.Empty()) {
      // The canvas starts at the area's top left pixel but keeps the bitmap's stride, so each row
      // lands under the one before without an intermediate copy.
      source.Read(area,
                  Canvas{view.Row(area.top) + area.left, area.Width(), area.Height(), view.stride});
    }
  }
}

Recording::Memory Recording::MemoryNeeded(const std::string& path, int32_t width, int32_t height,
                                          const RecordingOptions& options) {
  switch (RecordingKindOf(path, options.format)) {
    case RecordingKind::kWebp:
      return WebpRecordingMemory(width, height, options);
    case RecordingKind::kMp4:
      return Mp4RecordingMemory(width, height);
    case RecordingKind::kGif:
      return GifRecordingMemory(width, height);
    default:
      break;
  }
  // The last frame, and the PNG encoder's row and compression state.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // For 1920x1080 this is 8294400 bytes when open and 9348736 at the peak: 5760 more for a row and
  // 1 MiB for compression.
  return Memory{4 * pixels, 4 * pixels + 3 * static_cast<uint64_t>(width) + (1u << 20)};
}

std::optional<std::string> Recording::SizeProblem(const std::string& path,
                                                  const std::string& format, int32_t width,
                                                  int32_t height) {
  const RecordingKind kind = RecordingKindOf(path, format);
  const bool mp4 = kind == RecordingKind::kMp4;
  // An unknown kind passes here too, and is reported by Open.
  if (!mp4 && kind != RecordingKind::kWebp) {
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
  // Checked before any recorder is made, so a refused size never opens the output.
  if (auto problem = SizeProblem(path, options.format, width, height)) {
    *error = *problem;
    return nullptr;
  }
  switch (RecordingKindOf(path, options.format)) {
    case RecordingKind::kWebp:
      return OpenWebpRecording(path, width, height, options, error);
    case RecordingKind::kMp4:
      return OpenMp4Recording(path, width, height, options, error);
    case RecordingKind::kGif:
      return OpenGifRecording(path, width, height, options, error);
    case RecordingKind::kPng: {
      auto recording = std::make_unique<PngRecording>(path, width, height);
      return recording->Start(error) ? std::move(recording) : nullptr;
    }
    case RecordingKind::kNone:
      break;
  }
  *error = "cannot record to " + Printable(path, SIZE_MAX) +
           ": the name must end in .webp (animation), .mp4 (video), .gif (animation) or .png "
           "(still), or --record-format name one of them";
  return nullptr;
}

}  // namespace bf
