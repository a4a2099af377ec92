// The MP4: H.264 through libavcodec's libx264 encoder at a constant frame
// rate, in 4:2:0 YUV (BT.709, limited range). A screen of odd width or
// height is padded by one column or row repeating its last one, as 4:2:0
// needs even sides. A file has its index (moov) before the frames (mdat), so
// that a player can start before it has the whole file: the muxer writes it
// at the end and then moves the frames up, reading them back through a
// second context on the same descriptor. A descriptor that cannot be read
// gets the index at the end, and a pipe, or a file not written from its
// start, fragments. The encoder runs a fixed number of threads, whatever
// --jobs says, so that the same command line gives the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder_pool.h"
#include "libav.h"
#include "platform/system/quote.h"
#include "platform/system/temporaries.h"
#include "recording_kinds.h"

namespace bf {
namespace {

constexpr int kEncoderThreads = 4;
// What an MP4 recording takes, measured as the least address space (ulimit
// -v) in which a run of 1 s records, from 64 × 48 to 4096 × 4096 and fitted
// with room to spare: a fixed part, for libav's libraries and their
// dependencies (mapped when the first MP4 starts), the encoder's threads and
// their stacks, about 150 MiB of address space at 64 x 48 and 220 MiB from
// 640 x 480 on; and a part a pixel, 38 measured, for libx264's frames with
// their half-pixel planes and its tables, the picture in 4:2:0 and the area
// being converted.
constexpr uint64_t kMp4FixedBytes = 256u << 20;
constexpr uint64_t kMp4BytesPerPixel = 40;

std::string AvProblem(const Libav& av, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av.av_strerror(code, text, sizeof text);
  return text;
}

// A failed write keeps its reason: the output remembers it.
int WritePacket(void* opaque, uint8_t* data, int size) {
  OutputFile& out = *static_cast<OutputFile*>(opaque);
  if (std::fwrite(data, 1, static_cast<size_t>(size), out.Stream()) == static_cast<size_t>(size)) {
    return size;
  }
  return AVERROR(out.WriteError() != 0 ? out.WriteError() : EIO);
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  OutputFile& out = *static_cast<OutputFile*>(opaque);
  FILE* file = out.Stream();
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return std::fflush(file) == 0 && fstat(out.Descriptor(), &st) == 0 ? st.st_size : -1;
  }
  if (fseeko(file, offset, whence & ~AVSEEK_FORCE) != 0) {
    return AVERROR(errno);
  }
  return ftello(file);
}

// How the MP4 is laid out, by what its descriptor allows.
enum class Layout {
  // A regular file written from its start that can be read: the index
  // first, the frames moved up behind it by reading them back.
  kIndexFirst,
  // One that can only be written (a shell's `> file`): the index at the
  // end, after the frames, whose size is written back at their start.
  kIndexLast,
  // Anything else (a pipe, a device, a file appended to or written after a
  // header): fragments, one after the other, each with its index.
  kFragments,
};

Layout LayoutOf(int fd) {
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || (flags & O_APPEND) != 0 ||
      lseek(fd, 0, SEEK_CUR) != 0) {
    return Layout::kFragments;
  }
  return (flags & O_ACCMODE) == O_RDWR ? Layout::kIndexFirst : Layout::kIndexLast;
}

// Reads the output back for the muxer's second pass, at a position of its
// own. The muxer takes a failed read for the end of what it moves: the
// first failure is kept here, and so is an end that comes before the
// frames' end.
struct Reader {
  int fd = -1;
  int64_t position = 0;
  int64_t end = 0;  // where what was written ends
  int error = 0;    // errno of the first read that failed
};

int ReadAt(void* opaque, uint8_t* data, int size) {
  auto* reader = static_cast<Reader*>(opaque);
  ssize_t got;
  do {
    got = pread(reader->fd, data, static_cast<size_t>(size), reader->position);
  } while (got < 0 && errno == EINTR);
  if (got < 0 || (got == 0 && reader->position < reader->end)) {
    if (reader->error == 0) {
      reader->error = got < 0 ? errno : EIO;
    }
    return AVERROR(reader->error);
  }
  if (got == 0) {
    return AVERROR_EOF;
  }
  reader->position += got;
  return static_cast<int>(got);
}

int64_t SeekReader(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<Reader*>(opaque);
  struct stat st {};
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return fstat(reader->fd, &st) == 0 ? st.st_size : -1;
    case SEEK_SET:
      reader->position = offset;
      return offset;
    case SEEK_CUR:
      reader->position += offset;
      return reader->position;
    default:
      return AVERROR(EINVAL);
  }
}

// BT.709 at limited range, in steps of 1/256.
inline uint8_t Luma(uint32_t p) {
  const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return static_cast<uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
}

class Mp4Recording : public Recording {
 public:
  Mp4Recording(const std::string& path, int32_t width, int32_t height,
               const RecordingOptions& options)
      : out_(path), width_(width), height_(height), options_(options) {}
  ~Mp4Recording() override {
    if (av_ == nullptr) {
      return;
    }
    av_->av_packet_free(&packet_);
    av_->av_frame_free(&frame_);
    av_->avcodec_free_context(&codec_);
    if (format_ != nullptr) {
      av_->avformat_free_context(format_);
    }
    if (io_ != nullptr) {
      av_->av_freep(&io_->buffer);
      av_->avio_context_free(&io_);
    }
  }

  bool Start(std::string* error) {
    if (!out_.Open(error)) {
      return false;
    }
    av_ = LoadLibav(error);
    if (av_ == nullptr) {
      return false;
    }
    av_->av_log_set_level(AV_LOG_QUIET);
    const AVCodec* h264 = av_->avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
      *error = "this system's libavcodec has no H.264 encoder (libx264)";
      return false;
    }
    const Layout layout = LayoutOf(out_.Descriptor());
    const bool seekable = layout != Layout::kFragments;
    constexpr int kBufferBytes = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_->av_malloc(kBufferBytes));
    if (buffer != nullptr) {
      io_ = av_->avio_alloc_context(buffer, kBufferBytes, 1, &out_, nullptr, WritePacket,
                                    seekable ? SeekFile : nullptr);
      if (io_ == nullptr) {
        av_->av_free(buffer);
      }
    }
    if (io_ == nullptr ||
        av_->avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr) < 0 ||
        format_ == nullptr) {
      return NoMemory(error);
    }
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_BITEXACT | AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = av_->avformat_new_stream(format_, nullptr);
    codec_ = av_->avcodec_alloc_context3(h264);
    frame_ = av_->av_frame_alloc();
    packet_ = av_->av_packet_alloc();
    if (stream == nullptr || codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
      return NoMemory(error);
    }
    codec_->width = width_ + (width_ & 1);
    codec_->height = height_ + (height_ & 1);
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = AVRational{1, static_cast<int>(options_.rate)};
    codec_->framerate = AVRational{static_cast<int>(options_.rate), 1};
    codec_->sample_aspect_ratio = AVRational{1, 1};
    codec_->gop_size = static_cast<int>(2 * options_.rate);  // a key frame every 2 s
    codec_->max_b_frames = 0;
    // Each frame in as many slices as threads: the file depends on their
    // number, which is fixed, and frames in flight (and memory) stay few.
    codec_->thread_count = kEncoderThreads;
    codec_->thread_type = FF_THREAD_SLICE;
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_BT709;
    codec_->flags |= AV_CODEC_FLAG_BITEXACT;
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // Sharp edges of text and windows: a low constant rate factor.
    av_->av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
    av_->av_opt_set(codec_->priv_data, "crf", "18", 0);
    av_->av_opt_set(codec_->priv_data, "rc-lookahead", "0", 0);
    int status;
    {
      // The encoder's threads start with the caught signals blocked.
      SignalBlock block;
      status = av_->avcodec_open2(codec_, h264, nullptr);
    }
    if (status < 0) {
      // The encoder does not say when its threads could not start.
      const std::string threads = ThreadsProblem(kEncoderThreads);
      *error = "cannot start the H.264 encoder: " +
               (threads.empty() ? AvProblem(*av_, status)
                                : "cannot start its " + std::to_string(kEncoderThreads) +
                                      " threads: " + threads);
      return false;
    }
    stream->time_base = codec_->time_base;
    stream->avg_frame_rate = codec_->framerate;
    AVDictionary* muxing = nullptr;
    if (layout == Layout::kFragments) {
      av_->av_dict_set(&muxing, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    } else if (layout == Layout::kIndexFirst) {
      av_->av_dict_set(&muxing, "movflags", "faststart", 0);
      format_->opaque = this;
      format_->io_open = OpenForReading;
      format_->io_close2 = CloseReader;
    }
    status = av_->avcodec_parameters_from_context(stream->codecpar, codec_);
    if (status >= 0) {
      status = av_->avformat_write_header(format_, &muxing);
    }
    av_->av_dict_free(&muxing);
    if (status < 0) {
      return Failed(status, error);
    }
    frame_->format = codec_->pix_fmt;
    frame_->width = codec_->width;
    frame_->height = codec_->height;
    if (av_->av_frame_get_buffer(frame_, 0) < 0) {
      return NoMemory(error);
    }
    return true;
  }

  bool AddFrame(const FrameSource& source, std::span<const Rect> changed,
                std::string* error) override {
    if (av_->av_frame_make_writable(frame_) < 0) {
      return NoMemory(error);
    }
    if (slots_ == 0) {
      Convert(source, Rect{0, 0, width_, height_});
    } else {
      for (const Rect& r : changed) {
        Convert(source, r);
      }
    }
    return Send(error);
  }

  bool Finish(uint64_t endMs, std::string* error) override {
    // The last frame lasts until the end: a constant rate repeats it.
    while (FrameStartMs(slots_, options_.rate) < endMs) {
      if (av_->av_frame_make_writable(frame_) < 0) {
        return NoMemory(error);
      }
      if (!Send(error)) {
        return false;
      }
    }
    int status = av_->avcodec_send_frame(codec_, nullptr);
    if (status >= 0) {
      status = Drain();
    }
    if (status >= 0) {
      status = av_->av_write_trailer(format_);
    }
    av_->avio_flush(io_);
    if (status >= 0 && io_->error < 0) {
      status = io_->error;
    }
    if (status < 0) {
      return Failed(status, error);
    }
    if (reader_.error != 0) {
      *error = "cannot write " + Printable(out_.Path(), SIZE_MAX) +
               ": reading it back to put its index first: " + std::strerror(reader_.error);
      return false;
    }
    return out_.Close(error);
  }

  int FramesInFile() const override { return static_cast<int>(slots_); }
  OutputFile& Output() override { return out_; }

 private:
  bool NoMemory(std::string* error) {
    *error = "not enough memory for the H.264 encoder";
    return false;
  }

  // The muxer's second pass reads what it wrote, through a context of its
  // own on the output's descriptor.
  static int OpenForReading(AVFormatContext* s, AVIOContext** pb, const char*, int flags,
                            AVDictionary**) {
    auto* self = static_cast<Mp4Recording*>(s->opaque);
    if ((flags & AVIO_FLAG_WRITE) != 0 || std::fflush(self->out_.Stream()) != 0) {
      return AVERROR(EIO);
    }
    constexpr int kBufferBytes = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(self->av_->av_malloc(kBufferBytes));
    if (buffer == nullptr) {
      return AVERROR(ENOMEM);
    }
    const off_t end = ftello(self->out_.Stream());
    if (end < 0) {
      return AVERROR(errno);
    }
    self->reader_ = Reader{self->out_.Descriptor(), 0, end, 0};
    *pb = self->av_->avio_alloc_context(buffer, kBufferBytes, 0, &self->reader_, ReadAt, nullptr,
                                        SeekReader);
    if (*pb == nullptr) {
      self->av_->av_free(buffer);
      return AVERROR(ENOMEM);
    }
    return 0;
  }
  static int CloseReader(AVFormatContext* s, AVIOContext* pb) {
    auto* self = static_cast<Mp4Recording*>(s->opaque);
    self->av_->av_freep(&pb->buffer);
    self->av_->avio_context_free(&pb);
    return 0;
  }

  // A failed write is reported as the output's; anything else as the
  // library's.
  bool Failed(int status, std::string* error) {
    if (!out_.WriteFailed(error)) {
      *error = "H.264 encoder: " + AvProblem(*av_, status);
    }
    return false;
  }

  bool Send(std::string* error) {
    frame_->pts = static_cast<int64_t>(slots_++);
    int status = av_->avcodec_send_frame(codec_, frame_);
    if (status >= 0) {
      status = Drain();
    }
    return status >= 0 || Failed(status, error);
  }

  // Writes every packet the encoder has ready.
  int Drain() {
    for (;;) {
      int status = av_->avcodec_receive_packet(codec_, packet_);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
        return 0;
      }
      if (status < 0) {
        return status;
      }
      av_->av_packet_rescale_ts(packet_, codec_->time_base, format_->streams[0]->time_base);
      packet_->stream_index = 0;
      status = av_->av_write_frame(format_, packet_);
      av_->av_packet_unref(packet_);
      if (status < 0) {
        return status;
      }
    }
  }

  // The area of the picture that `r` touches, in whole 2 × 2 blocks, anew
  // from the source: the padding repeats the screen's last column and row.
  void Convert(const FrameSource& source, const Rect& r) {
    const Rect screen{0, 0, width_, height_};
    Rect area = r.Intersect(screen);
    if (area.Empty()) {
      return;
    }
    area.left &= ~1;
    area.top &= ~1;
    area.right = std::min(area.right + (area.right & 1), codec_->width);
    area.bottom = std::min(area.bottom + (area.bottom & 1), codec_->height);
    const Rect read = area.Intersect(screen);
    rgb_.resize(static_cast<size_t>(area.Width()) * area.Height());
    const int32_t w = area.Width();
    source.Read(read, Canvas{rgb_.data(), read.Width(), read.Height(), w});
    if (read.right < area.right) {
      for (int32_t y = 0; y < read.Height(); y++) {
        rgb_[static_cast<size_t>(y) * w + w - 1] = rgb_[static_cast<size_t>(y) * w + w - 2];
      }
    }
    if (read.bottom < area.bottom) {
      std::copy_n(rgb_.begin() + static_cast<std::ptrdiff_t>(area.Height() - 2) * w, w,
                  rgb_.begin() + static_cast<std::ptrdiff_t>(area.Height() - 1) * w);
    }
    for (int32_t y = 0; y < area.Height(); y += 2) {
      const uint32_t* a = rgb_.data() + static_cast<size_t>(y) * w;
      const uint32_t* b = a + w;
      uint8_t* y0 = frame_->data[0] + static_cast<ptrdiff_t>(area.top + y) * frame_->linesize[0];
      uint8_t* y1 = y0 + frame_->linesize[0];
      const ptrdiff_t c = static_cast<ptrdiff_t>((area.top + y) / 2);
      uint8_t* u = frame_->data[1] + c * frame_->linesize[1];
      uint8_t* v = frame_->data[2] + c * frame_->linesize[2];
      for (int32_t x = 0; x < w; x += 2) {
        const int32_t sx = area.left + x;
        y0[sx] = Luma(a[x]);
        y0[sx + 1] = Luma(a[x + 1]);
        y1[sx] = Luma(b[x]);
        y1[sx + 1] = Luma(b[x + 1]);
        int r4 = 0, g4 = 0, b4 = 0;
        for (uint32_t p : {a[x], a[x + 1], b[x], b[x + 1]}) {
          r4 += (p >> 16) & 0xFF;
          g4 += (p >> 8) & 0xFF;
          b4 += p & 0xFF;
        }
        u[sx / 2] = static_cast<uint8_t>(((-26 * r4 - 87 * g4 + 112 * b4 + 512) >> 10) + 128);
        v[sx / 2] = static_cast<uint8_t>(((112 * r4 - 102 * g4 - 10 * b4 + 512) >> 10) + 128);
      }
    }
  }

  OutputFile out_;
  int32_t width_;
  int32_t height_;
  RecordingOptions options_;
  const Libav* av_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint32_t> rgb_;  // the area being converted
  Reader reader_;              // the second pass's
  uint64_t slots_ = 0;
};

}  // namespace

Recording::Memory Mp4RecordingMemory(int32_t width, int32_t height) {
  const uint64_t pixels =
      static_cast<uint64_t>(width + (width & 1)) * static_cast<uint64_t>(height + (height & 1));
  // All of it from the start: the encoder's frames are had as it opens.
  const uint64_t all = kMp4FixedBytes + kMp4BytesPerPixel * pixels;
  return Recording::Memory{all, all};
}

std::unique_ptr<Recording> OpenMp4Recording(const std::string& path, int32_t width, int32_t height,
                                            const RecordingOptions& options, std::string* error) {
  auto recording = std::make_unique<Mp4Recording>(path, width, height, options);
  return recording->Start(error) ? std::move(recording) : nullptr;
}

}  // namespace bf
