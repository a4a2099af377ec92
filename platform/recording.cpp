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
    if (encoder_ == nullptr || !WebPPictureAlloc(&picture_)) {
      *error = "not enough memory for the WebP encoder";
      return false;
    }
    return true;
  }

  bool AddFrame(const Bitmap& frame, uint64_t timestampMs, std::string* error) override {
    const size_t count = static_cast<size_t>(width_) * height_;
    if (!previous_.empty() && std::memcmp(previous_.data(), frame.Pixels(), count * 4) == 0) {
      return true;
    }
    previous_.assign(frame.Pixels(), frame.Pixels() + count);
    for (int32_t y = 0; y < height_; y++) {
      const uint32_t* s = frame.Pixels() + static_cast<size_t>(y) * width_;
      uint32_t* d = picture_.argb + static_cast<size_t>(y) * picture_.argb_stride;
      for (int32_t x = 0; x < width_; x++) {
        d[x] = 0xFF000000u | s[x];
      }
    }
    if (!WebPAnimEncoderAdd(encoder_, &picture_, static_cast<int>(timestampMs), &config_)) {
      *error = std::string("WebP encoder: ") + WebPAnimEncoderGetError(encoder_);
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
      *error = std::string("WebP encoder: ") + WebPAnimEncoderGetError(encoder_);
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
  std::vector<uint32_t> previous_;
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
