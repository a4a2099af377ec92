// The animated WebP: every frame after the first is the smallest rectangle
// (at even offsets, as the format wants) that holds what changed, with the
// pixels that did not change transparent and blended onto the frame before;
// the first frame is the whole screen. Each is encoded as a lossless WebP of
// its own on the pool's workers (by libwebp for the first and for any of
// more than 256 colours, else by the palette writer of webp_palette.h, in
// about a tenth of the time), and the muxer puts them together in order.
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "encoder_pool.h"
#include "platform/system/memory.h"
#include "recording_kinds.h"
#include "webp_palette.h"

namespace bf {
namespace {

// What encoding a frame holds, measured with libwebp 1.2 at the settings
// below: the frame's pixels and up to 14 bytes a pixel of them, and up to 24
// bytes more for each pixel that changed (transparent pixels cost least,
// noise most), and its tables.
constexpr uint64_t kBytesPerPixel = 4 + 14;
constexpr uint64_t kBytesPerChanged = 24;
constexpr uint64_t kBytesPerFrame = uint64_t{1} << 20;
// What a worker holds at its peak when libwebp encodes the frames (a
// rectangle of about half the screen, libwebp's copies of it and its hash
// chain), measured at 3840 x 2160: about 10 bytes a pixel of the screen.
// The palette writer's frames hold less than half of that.
constexpr uint64_t kTypicalBytesPerPixel = 10;
// The largest frame duration the format holds, in milliseconds.
constexpr uint64_t kMaxDuration = (1u << 24) - 1;

constexpr uint32_t kOpaque = 0xFF000000u;

// Pixels of a damaged area: the new ones where they changed (opaque), and
// transparent where they did not.
struct Piece {
  Rect rect;
  std::vector<uint32_t> pixels;
};

struct FrameJob {
  Rect box;  // in screen pixels, at even offsets
  std::vector<Piece> pieces;
  bool key = false;  // the whole screen, drawn over what was there
  int number = 0;    // from 1, for messages
};

uint64_t BudgetOf(const RecordingOptions& options) {
  return options.budget != 0 ? options.budget : RecorderBudget(0);
}

// What encoding a frame of width × height holds at most: one of which every
// pixel changed (noise, the hardest case).
uint64_t WorstFrameBytes(int32_t width, int32_t height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  return 4 * pixels + kBytesPerPixel * pixels + kBytesPerChanged * pixels + kBytesPerFrame;
}

// As many workers as asked for, but no more than the budget lets encode the
// worst frames at once: when it binds, workers that would only wait for
// memory are not started (nor do frames queue up for them).
int WorkersOf(int32_t width, int32_t height, const RecordingOptions& options, uint64_t budget) {
  const int jobs =
      options.defaultJobs ? DefaultWebpWorkers(width, height, options.jobs) : options.jobs;
  const uint64_t fit = budget / WorstFrameBytes(width, height);
  return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(std::max(1, jobs))));
}

uint64_t Pixels(const Rect& r) {
  return static_cast<uint64_t>(r.Width()) * static_cast<uint64_t>(r.Height());
}

int WriteToVector(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
  try {
    out->insert(out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

// Runs on a worker: the frame's rectangle put together from its pieces, and
// encoded.
EncoderPool::Result EncodeFrame(FrameJob& job) {
  EncoderPool::Result result;
  const int32_t w = job.box.Width(), h = job.box.Height();
  // Each worker keeps the rectangle it puts frames together in, grown to
  // the largest so far: a frame is put together in memory the last one
  // left, without the page faults of a new mapping.
  thread_local std::vector<uint32_t> composed;
  uint32_t* argb = nullptr;
  if (job.pieces.size() == 1 && job.pieces[0].rect == job.box) {
    argb = job.pieces[0].pixels.data();
  } else {
    const size_t pixels = static_cast<size_t>(w) * h;
    if (composed.size() < pixels) {
      composed.clear();
      composed.shrink_to_fit();
      composed.resize(pixels);
    }
    std::fill_n(composed.data(), pixels, 0u);
    for (const Piece& piece : job.pieces) {
      const Rect area = piece.rect.Intersect(job.box);
      for (int32_t y = area.top; y < area.bottom; y++) {
        const uint32_t* s = piece.pixels.data() +
                            static_cast<size_t>(y - piece.rect.top) * piece.rect.Width() +
                            (area.left - piece.rect.left);
        uint32_t* d =
            composed.data() + static_cast<size_t>(y - job.box.top) * w + (area.left - job.box.left);
        for (int32_t x = 0; x < area.Width(); x++) {
          if (s[x] != 0) {
            d[x] = s[x];
          }
        }
      }
    }
    job.pieces.clear();
    job.pieces.shrink_to_fit();
    argb = composed.data();
  }
  // A frame after the first usually has few colours: the writer of its
  // own takes it in about the time of what changed. The first, and any of
  // many colours, go to libwebp.
  if (!job.key) {
    try {
      if (EncodeWebpOfFewColours(argb, w, h, &result.bytes)) {
        return result;
      }
    } catch (const std::bad_alloc&) {
      result.bytes.clear();
      result.error =
          "not enough memory for the WebP encoder to encode frame " + std::to_string(job.number);
      return result;
    }
  }
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    result.error = "cannot start the WebP encoder (library version mismatch)";
    return result;
  }
  // Lossless, at an effort that gives small files of the saver's frames
  // quickly (from 25 on, a slow search that gains almost nothing on them
  // is added); the pixels kept exactly, transparent ones too.
  config.lossless = 1;
  config.quality = 24;
  config.method = 1;
  config.exact = 1;
  config.image_hint = WEBP_HINT_GRAPH;
  config.thread_level = 0;
  picture.use_argb = 1;
  picture.width = w;
  picture.height = h;
  picture.argb = argb;
  picture.argb_stride = w;
  picture.writer = WriteToVector;
  picture.custom_ptr = &result.bytes;
  if (!WebPEncode(&config, &picture)) {
    const WebPEncodingError code = picture.error_code;
    result.bytes.clear();
    result.error =
        code == VP8_ENC_ERROR_OUT_OF_MEMORY || code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
            ? "not enough memory for the WebP encoder to encode frame " + std::to_string(job.number)
            : "WebP encoder: failed to encode frame " + std::to_string(job.number) + " (error " +
                  std::to_string(static_cast<int>(code)) + ")";
  }
  // The picture's pixels are ours: nothing of it is freed here.
  return result;
}

class WebpRecording : public Recording {
 public:
  WebpRecording(const std::string& path, int32_t width, int32_t height,
                const RecordingOptions& options)
      : out_(path), width_(width), height_(height), options_(options) {}

  bool Start(std::string* error) {
    if (!out_.Open(error)) {
      return false;
    }
    canvas_ = Bitmap::Create(width_, height_, 0);
    if (!canvas_) {
      *error = "not enough memory for the WebP encoder's " + std::to_string(width_) + "x" +
               std::to_string(height_) + " frames";
      return false;
    }
    KeepFreedMemory();
    const uint64_t budget = BudgetOf(options_);
    pool_ = EncoderPool::Start(WorkersOf(width_, height_, options_, budget), budget,
                               4 * Pixels(Rect{0, 0, width_, height_}), error);
    return pool_ != nullptr;
  }

  bool AddFrame(const FrameSource& source, std::span<const Rect> changed,
                std::string* error) override {
    const uint64_t startMs = FrameStartMs(slots_++, options_.rate);
    FrameJob job;
    uint64_t changedPixels = 0;
    if (frames_.empty()) {
      const Rect all{0, 0, width_, height_};
      source.Read(all, canvas_->View());
      Piece piece{all, std::vector<uint32_t>(canvas_->Pixels(), canvas_->Pixels() + Pixels(all))};
      for (uint32_t& p : piece.pixels) {
        p |= kOpaque;
      }
      job.pieces.push_back(std::move(piece));
      job.box = all;
      job.key = true;
      changedPixels = Pixels(all);
    } else {
      job.box = Rect{};
      for (const Rect& r : changed) {
        TakePiece(source, r, &job, &changedPixels);
      }
      if (job.pieces.empty()) {
        return Collect(error);  // the same frame: the one before lasts longer
      }
      job.box.left &= ~1;
      job.box.top &= ~1;
    }
    job.number = static_cast<int>(frames_.size()) + 1;
    frames_.push_back(Frame{job.box.left, job.box.top, startMs, job.key});
    uint64_t holds = 0;
    for (const Piece& piece : job.pieces) {
      holds += 4 * piece.pixels.size();
    }
    const uint64_t working = holds + kBytesPerPixel * Pixels(job.box) +
                             kBytesPerChanged * changedPixels + kBytesPerFrame;
    auto shared = std::make_shared<FrameJob>(std::move(job));
    pool_->Submit(EncoderPool::Job{holds, working, [shared] { return EncodeFrame(*shared); }});
    return Collect(error);
  }

  bool Finish(uint64_t endMs, std::string* error) override {
    while (encoded_.size() < frames_.size()) {
      if (!Keep(pool_->TakeNext(), error)) {
        return false;
      }
    }
    pool_.reset();
    uint64_t total = 0;
    for (const auto& bytes : encoded_) {
      total += bytes.size();
    }
    if (!MemoryFits(total + (1u << 20), "assembling the animation", error)) {
      return false;
    }
    WebPMux* mux = WebPMuxNew();
    if (mux == nullptr) {
      *error = "not enough memory to assemble the animation";
      return false;
    }
    WebPMuxError status = WEBP_MUX_OK;
    for (size_t i = 0; i < frames_.size() && status == WEBP_MUX_OK; i++) {
      const uint64_t next = i + 1 < frames_.size() ? frames_[i + 1].startMs : endMs;
      WebPMuxFrameInfo info{};
      info.bitstream = WebPData{encoded_[i].data(), encoded_[i].size()};
      info.x_offset = frames_[i].x;
      info.y_offset = frames_[i].y;
      info.duration = static_cast<int>(std::clamp<uint64_t>(
          next > frames_[i].startMs ? next - frames_[i].startMs : 1, 1, kMaxDuration));
      info.id = WEBP_CHUNK_ANMF;
      info.dispose_method = WEBP_MUX_DISPOSE_NONE;
      info.blend_method = frames_[i].key ? WEBP_MUX_NO_BLEND : WEBP_MUX_BLEND;
      status = WebPMuxPushFrame(mux, &info, 0);
    }
    const WebPMuxAnimParams params{0xFFFFFFFFu, 0};  // a white background, looping
    if (status == WEBP_MUX_OK) {
      status = WebPMuxSetAnimationParams(mux, &params);
    }
    if (status == WEBP_MUX_OK) {
      status = WebPMuxSetCanvasSize(mux, width_, height_);
    }
    WebPData data;
    WebPDataInit(&data);
    if (status == WEBP_MUX_OK) {
      status = WebPMuxAssemble(mux, &data);
    }
    WebPMuxDelete(mux);
    if (status != WEBP_MUX_OK) {
      *error = status == WEBP_MUX_MEMORY_ERROR
                   ? "not enough memory to assemble the animation"
                   : "cannot assemble the animation (WebP muxer error " +
                         std::to_string(static_cast<int>(status)) + ")";
      return false;
    }
    encoded_.clear();
    std::fwrite(data.bytes, 1, data.size, out_.Stream());
    WebPDataClear(&data);
    return out_.Close(error);
  }

  int FramesInFile() const override { return static_cast<int>(frames_.size()); }
  OutputFile& Output() override { return out_; }

 private:
  struct Frame {
    int32_t x, y;
    uint64_t startMs;
    bool key;
  };

  // The pixels of `r` that differ from the canvas become a piece of the
  // frame, and the canvas takes them.
  void TakePiece(const FrameSource& source, const Rect& r, FrameJob* job, uint64_t* changedPixels) {
    const Rect area = r.Intersect(Rect{0, 0, width_, height_});
    if (area.Empty()) {
      return;
    }
    Piece piece{area, std::vector<uint32_t>(Pixels(area))};
    source.Read(area, Canvas{piece.pixels.data(), area.Width(), area.Height(), area.Width()});
    Rect tight{area.right, area.bottom, area.left, area.top};
    uint64_t count = 0;
    for (int32_t y = area.top; y < area.bottom; y++) {
      uint32_t* shown = canvas_->Pixels() + static_cast<size_t>(y) * width_;
      uint32_t* p = piece.pixels.data() + static_cast<size_t>(y - area.top) * area.Width();
      for (int32_t x = area.left; x < area.right; x++, p++) {
        if (*p == shown[x]) {
          *p = 0;
          continue;
        }
        shown[x] = *p;
        *p |= kOpaque;
        count++;
        tight.left = std::min(tight.left, x);
        tight.right = std::max(tight.right, x + 1);
        tight.top = std::min(tight.top, y);
        tight.bottom = std::max(tight.bottom, y + 1);
      }
    }
    if (count == 0) {
      return;
    }
    *changedPixels += count;
    job->box =
        job->box.Empty()
            ? tight
            : Rect{std::min(job->box.left, tight.left), std::min(job->box.top, tight.top),
                   std::max(job->box.right, tight.right), std::max(job->box.bottom, tight.bottom)};
    job->pieces.push_back(std::move(piece));
  }

  bool Keep(EncoderPool::Result result, std::string* error) {
    if (!result.error.empty()) {
      *error = result.error;
      return false;
    }
    encoded_.push_back(std::move(result.bytes));
    return true;
  }

  // Takes the frames encoded so far, in order.
  bool Collect(std::string* error) {
    EncoderPool::Result result;
    while (pool_->TakeIfDone(&result)) {
      if (!Keep(std::move(result), error)) {
        return false;
      }
    }
    return true;
  }

  OutputFile out_;
  int32_t width_;
  int32_t height_;
  RecordingOptions options_;
  std::unique_ptr<Bitmap> canvas_;  // what the file shows after the last frame
  std::unique_ptr<EncoderPool> pool_;
  std::vector<Frame> frames_;
  std::vector<std::vector<uint8_t>> encoded_;  // beside frames_, as they are done
  uint64_t slots_ = 0;
};

}  // namespace

int DefaultWebpWorkers(int32_t width, int32_t height, int processors) {
  const uint64_t worker = kTypicalBytesPerPixel * Pixels(Rect{0, 0, width, height});
  const uint64_t fit = worker == 0 ? UINT64_MAX : kDefaultWebpBytes / worker;
  return static_cast<int>(
      std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(std::max(1, processors))));
}

Recording::Memory WebpRecordingMemory(int32_t width, int32_t height,
                                      const RecordingOptions& options) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t budget = BudgetOf(options);
  const auto jobs = static_cast<uint64_t>(WorkersOf(width, height, options, budget));
  // A frame of which every pixel changed, and what the encoders may hold
  // together; the frames waiting, and the workers' stacks.
  const uint64_t frame = WorstFrameBytes(width, height);
  const uint64_t encoding = std::min(jobs * frame, std::max(budget, frame));
  const uint64_t waiting = jobs > 1 ? 4 * pixels : 0;
  const uint64_t stacks = jobs > 1 ? jobs * EncoderPool::kStackBytes : 0;
  return Recording::Memory{4 * pixels + stacks + (1u << 20),
                           4 * pixels + stacks + waiting + encoding + (1u << 20)};
}

std::unique_ptr<Recording> OpenWebpRecording(const std::string& path, int32_t width, int32_t height,
                                             const RecordingOptions& options, std::string* error) {
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
    *error = "a WebP can be at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels either way";
    return nullptr;
  }
  auto recording = std::make_unique<WebpRecording>(path, width, height, options);
  return recording->Start(error) ? std::move(recording) : nullptr;
}

}  // namespace bf
