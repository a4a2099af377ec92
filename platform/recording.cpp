#include "recording.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <vector>

#include "output_file.h"
#include "png_file.h"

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

// The reason for a failure of the animation encoder: its own message, or
// plainly "not enough memory" when that is what it was.
std::string WebpProblem(WebPAnimEncoder* encoder, WebPEncodingError code, const std::string& what) {
  const std::string message = WebPAnimEncoderGetError(encoder);
  // The muxer's errors end in ": CODE.".
  if (code == VP8_ENC_ERROR_OUT_OF_MEMORY || code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY ||
      EndsWith(message, ": " + std::to_string(WEBP_MUX_MEMORY_ERROR) + ".")) {
    return "not enough memory for the WebP encoder to " + what;
  }
  return "WebP encoder: " + (message.empty() ? "failed to " + what : message);
}

class WebpRecording : public Recording {
 public:
  WebpRecording(const std::string& path, int32_t width, int32_t height)
      : out_(path), width_(width), height_(height) {}
  ~WebpRecording() override {
    if (encoder_ != nullptr) {
      WebPAnimEncoderDelete(encoder_);
    }
    WebPPictureFree(&picture_);
  }

  bool Start(std::string* error) {
    if (!out_.Open(error)) {
      return false;
    }
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config_) ||
        !WebPPictureInit(&picture_)) {
      *error = "cannot start the WebP encoder (library version mismatch)";
      return false;
    }
    options.anim_params.loop_count = 0;
    options.minimize_size = 0;
    options.allow_mixed = 0;
    // Few key frames: the shimmer changes little from frame to frame.
    options.kmin = 249;
    options.kmax = 250;
    config_.lossless = 1;
    config_.quality = 25;  // lossless effort: small files, quickly
    config_.method = 1;
    config_.exact = 1;
    encoder_ = WebPAnimEncoderNew(width_, height_, &options);
    picture_.use_argb = 1;
    picture_.width = width_;
    picture_.height = height_;
    previous_ = Bitmap::Create(width_, height_, 0);
    if (encoder_ == nullptr || !WebPPictureAlloc(&picture_) || !previous_) {
      *error = "not enough memory for the WebP encoder's " + std::to_string(width_) + "x" +
               std::to_string(height_) + " frames";
      return false;
    }
    return true;
  }

  bool AddFrame(const Bitmap& frame, uint64_t timestampMs, std::string* error) override {
    const size_t count = static_cast<size_t>(width_) * height_;
    if (frames_ > 0 && std::memcmp(previous_->Pixels(), frame.Pixels(), count * 4) == 0) {
      return true;
    }
    std::memcpy(previous_->Pixels(), frame.Pixels(), count * 4);
    for (int32_t y = 0; y < height_; y++) {
      const uint32_t* s = frame.Pixels() + static_cast<size_t>(y) * width_;
      uint32_t* d = picture_.argb + static_cast<size_t>(y) * picture_.argb_stride;
      for (int32_t x = 0; x < width_; x++) {
        d[x] = 0xFF000000u | s[x];
      }
    }
    picture_.error_code = VP8_ENC_OK;
    if (!WebPAnimEncoderAdd(encoder_, &picture_, static_cast<int>(timestampMs), &config_)) {
      *error =
          WebpProblem(encoder_, picture_.error_code, "encode frame " + std::to_string(frames_ + 1));
      return false;
    }
    frames_++;
    return true;
  }

  bool Finish(uint64_t endMs, std::string* error) override {
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(encoder_, nullptr, static_cast<int>(endMs), nullptr) ||
        !WebPAnimEncoderAssemble(encoder_, &data)) {
      *error = WebpProblem(encoder_, VP8_ENC_OK, "assemble the animation");
      return false;
    }
    std::fwrite(data.bytes, 1, data.size, out_.Stream());
    WebPDataClear(&data);
    return out_.Close(error);
  }

  int FramesAdded() const override { return frames_; }
  OutputFile& Output() override { return out_; }

 private:
  OutputFile out_;
  int32_t width_;
  int32_t height_;
  WebPAnimEncoder* encoder_ = nullptr;
  WebPConfig config_{};
  WebPPicture picture_{};
  std::unique_ptr<Bitmap> previous_;  // the last frame encoded
  int frames_ = 0;
};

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

  bool AddFrame(const Bitmap& frame, uint64_t, std::string*) override {
    std::memcpy(last_->Pixels(), frame.Pixels(), static_cast<size_t>(width_) * height_ * 4);
    frames_++;
    return true;
  }

  bool Finish(uint64_t, std::string* error) override { return WritePng(*last_, out_, error); }
  int FramesAdded() const override { return frames_; }
  OutputFile& Output() override { return out_; }

 private:
  OutputFile out_;
  int32_t width_;
  int32_t height_;
  std::unique_ptr<Bitmap> last_;
  int frames_ = 0;
};

}  // namespace

Recording::Memory Recording::MemoryNeeded(const std::string& path, int32_t width, int32_t height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (EndsWith(path, ".webp")) {
    // From Open on: the encoder's three canvases, its input picture and the
    // last frame. At the peak, what encoding a whole frame holds besides (its
    // transformed pixels, hash chains and backward references) is measured:
    // at most 59 bytes a pixel for frames of noise, less for the saver's.
    return Memory{20 * pixels + (1u << 20), 64 * pixels + (8u << 20)};
  }
  // The last frame, and the PNG encoder's row and compression state.
  return Memory{4 * pixels, 4 * pixels + 3 * static_cast<uint64_t>(width) + (1u << 20)};
}

std::unique_ptr<Recording> Recording::Open(const std::string& path, int32_t width, int32_t height,
                                           std::string* error) {
  if (EndsWith(path, ".webp")) {
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
      *error = "a WebP can be at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels either way";
      return nullptr;
    }
    auto recording = std::make_unique<WebpRecording>(path, width, height);
    return recording->Start(error) ? std::move(recording) : nullptr;
  }
  if (EndsWith(path, ".png")) {
    auto recording = std::make_unique<PngRecording>(path, width, height);
    return recording->Start(error) ? std::move(recording) : nullptr;
  }
  *error = "cannot record to " + path + ": the name must end in .webp (animation) or .png (still)";
  return nullptr;
}

}  // namespace bf
