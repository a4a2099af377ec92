// The animated GIF: one palette for the recording, made by libimagequant
// from the first frame (the whole screen), and a palette of a frame's own
// where the recording's would show it noticeably worse (a frame whose new
// colours the first one lacks); a frame of half the screen or more that
// needed its own passes it on to the frames after it. Each colour shows as
// its nearest entry, not dithered: a still area keeps its pixels from frame
// to frame, and a screen of at most 255 colours (the built-in desktop's) is
// exact. Every frame after the first is the smallest rectangle holding what
// changed, the pixels that show as before transparent; giflib writes the
// file as the frames come. Frame delays are the recording's times in
// hundredths of a second, rounded where they fall, so that no error
// accumulates, and at least 2/100 s; frames equal to the one before
// lengthen it.
#include <gif_lib.h>
#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/system/memory.h"
#include "recording_kinds.h"

namespace bf {
namespace {

// Colour 255 of every palette is the transparent one.
constexpr int kColours = 255;
constexpr uint8_t kTransparent = 255;
// The shortest delay players show as it is, in milliseconds.
constexpr uint64_t kMinDelayMs = 20;
// The longest delay the format holds, in hundredths of a second.
constexpr uint64_t kMaxDelay = 65535;
// A frame gets a palette of its own when the recording's shows its new
// pixels with a mean squared error above this (in 8-bit steps, summed over
// red, green and blue), and its own palette does better.
constexpr double kOwnPaletteError = 48.0;
// What libimagequant holds a pixel of the picture it makes a palette of
// (the picture in RGBA, its colours as floats, its histogram), with room to
// spare.
constexpr uint64_t kQuantizerBytesPerPixel = 40;
// The most colours whose nearest entries are kept.
constexpr size_t kKnownColours = size_t{1} << 16;
// Changes are looked for again in tiles of 2^kTileBits pixels a side.
constexpr int kTileBits = 4;

struct LiqAttr {
  void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct LiqImage {
  void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct LiqResult {
  void operator()(liq_result* r) const { liq_result_destroy(r); }
};

using Palette = std::array<uint32_t, 256>;                  // 0x00RRGGBB
using ColourIndex = std::unordered_map<uint32_t, uint8_t>;  // a colour's nearest entry

int SquaredError(uint32_t a, uint32_t b) {
  int sum = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    sum += d * d;
  }
  return sum;
}

// A frame ready to be written, waiting for its delay.
struct PendingFrame {
  Rect box;
  std::vector<uint8_t> indices;  // box.Width() × box.Height()
  bool ownPalette = false;
  Palette palette{};
  uint64_t startMs = 0;
};

class GifRecording : public Recording {
 public:
  GifRecording(const std::string& path, int32_t width, int32_t height,
               const RecordingOptions& options)
      : out_(path), width_(width), height_(height), options_(options) {}
  ~GifRecording() override {
    if (gif_ != nullptr) {
      // giflib frees the encoder only after writing the file's end, which
      // a recording given up on does not get.
      dropped_ = true;
      int status = 0;
      EGifCloseFile(gif_, &status);
    }
  }

  bool Start(std::string* error) {
    if (!out_.Open(error)) {
      return false;
    }
    KeepFreedMemory();
    // libimagequant's parallel loops sum in an order that depends on the
    // threads: on one the file is the same on every machine.
    omp_set_num_threads(1);
    attr_.reset(liq_attr_create());
    tileColumns_ = (width_ + (1 << kTileBits) - 1) >> kTileBits;
    try {
      changed_.assign(static_cast<size_t>(width_) * height_, 0);
      tiles_.assign(static_cast<size_t>(tileColumns_) *
                        static_cast<size_t>((height_ + (1 << kTileBits) - 1) >> kTileBits),
                    0);
    } catch (const std::bad_alloc&) {
      return NoMemory(error);
    }
    screen_ = Bitmap::Create(width_, height_, 0);
    shown_ = Bitmap::Create(width_, height_, 0);
    if (!attr_ || !screen_ || !shown_) {
      *error = "not enough memory for the GIF encoder's " + std::to_string(width_) + "x" +
               std::to_string(height_) + " frames";
      return false;
    }
    liq_set_max_colors(attr_.get(), kColours);
    liq_set_speed(attr_.get(), 4);
    int status = 0;
    gif_ = EGifOpen(this, WriteToOutput, &status);
    if (gif_ == nullptr) {
      *error = std::string("cannot start the GIF encoder: ") + GifErrorString(status);
      return false;
    }
    EGifSetGifVersion(gif_, true);
    return true;
  }

  bool AddFrame(const FrameSource& source, std::span<const Rect> changed,
                std::string* error) override {
    const uint64_t startMs = FrameStartMs(slots_++, options_.rate);
    const Rect all{0, 0, width_, height_};
    if (frames_ == 0) {
      source.Read(all, screen_->View());
      return Emit(all, startMs, error);
    }
    const Rect box = ReadChanges(source, changed);
    if (!box.Empty()) {
      if (held_.Empty()) {
        heldMs_ = startMs;
      }
      held_ = held_.Empty()
                  ? box
                  : Rect{std::min(held_.left, box.left), std::min(held_.top, box.top),
                         std::max(held_.right, box.right), std::max(held_.bottom, box.bottom)};
    }
    if (held_.Empty()) {
      return true;  // the same frame: the one before lasts longer
    }
    // Players show a delay under 2/100 s as 1/10 s: at rates above 50 a
    // second, changes wait for the next frame that comes 2/100 s on.
    if (startMs < pending_.startMs + kMinDelayMs) {
      return true;
    }
    const Rect due = held_;
    held_ = Rect{};
    return Emit(due, startMs, error);
  }

  bool Finish(uint64_t endMs, std::string* error) override {
    if (!held_.Empty()) {
      const Rect due = held_;
      held_ = Rect{};
      // The last changes show for 2/100 s at least, even past the end.
      if (!Emit(due, std::max(heldMs_, pending_.startMs + kMinDelayMs), error)) {
        return false;
      }
    }
    if (!WritePending(std::max(endMs, pending_.startMs + kMinDelayMs), error)) {
      return false;
    }
    int status = 0;
    const int closed = EGifCloseFile(gif_, &status);
    gif_ = nullptr;
    if (out_.WriteFailed(error)) {
      return false;
    }
    if (closed != GIF_OK) {
      *error = std::string("GIF encoder: ") + GifErrorString(status);
      return false;
    }
    return out_.Close(error);
  }

  int FramesInFile() const override { return frames_; }
  OutputFile& Output() override { return out_; }

 private:
  // A frame of the screen's `box` from startMs on; the one before is
  // written, now that its delay is known.
  bool Emit(const Rect& box, uint64_t startMs, std::string* error) {
    PendingFrame frame;
    frame.box = box;
    frame.startMs = startMs;
    if (!Quantize(&frame, error)) {
      return false;
    }
    if (frames_ > 0 && frame.box.Empty()) {
      return true;  // it shows as the one before
    }
    if (!WritePending(startMs, error)) {
      return false;
    }
    pending_ = std::move(frame);
    havePending_ = true;
    frames_++;
    return true;
  }

  // The pixels of `changed` that differ from the screen before go into the
  // screen; the rectangle that holds them, or an empty one.
  Rect ReadChanges(const FrameSource& source, std::span<const Rect> changed) {
    const Rect all{0, 0, width_, height_};
    Rect box{width_, height_, 0, 0};
    for (const Rect& r : changed) {
      const Rect area = r.Intersect(all);
      if (area.Empty()) {
        continue;
      }
      area_.resize(static_cast<size_t>(area.Width()) * area.Height());
      source.Read(area, Canvas{area_.data(), area.Width(), area.Height(), area.Width()});
      for (int32_t y = area.top; y < area.bottom; y++) {
        uint32_t* screen = screen_->Pixels() + static_cast<size_t>(y) * width_;
        const uint32_t* p = area_.data() + static_cast<size_t>(y - area.top) * area.Width();
        for (int32_t x = area.left; x < area.right; x++, p++) {
          if ((*p & 0xFFFFFF) != (screen[x] & 0xFFFFFF)) {
            screen[x] = *p;
            changed_[static_cast<size_t>(y) * width_ + x] = 1;
            tiles_[static_cast<size_t>(y >> kTileBits) * tileColumns_ + (x >> kTileBits)] = 1;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x + 1);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y + 1);
          }
        }
      }
    }
    return box.Empty() ? Rect{} : box;
  }

  // Calls span(y, left, right) for the parts of the rows of `box` in which
  // pixels may have changed since the last frame (in tiles that had a
  // change; the whole box for the first frame), row by row.
  template <typename Span>
  void ForEachChangedSpan(const Rect& box, Span span) const {
    if (frames_ == 0) {
      for (int32_t y = box.top; y < box.bottom; y++) {
        span(y, box.left, box.right);
      }
      return;
    }
    const int32_t firstColumn = box.left >> kTileBits;
    const int32_t endColumn = ((box.right - 1) >> kTileBits) + 1;
    for (int32_t y = box.top; y < box.bottom; y++) {
      const uint8_t* tiles = tiles_.data() + static_cast<size_t>(y >> kTileBits) * tileColumns_;
      for (int32_t tx = firstColumn; tx < endColumn;) {
        if (tiles[tx] == 0) {
          tx++;
          continue;
        }
        const int32_t start = tx;
        while (tx < endColumn && tiles[tx] != 0) {
          tx++;
        }
        span(y, std::max(box.left, start << kTileBits), std::min(box.right, tx << kTileBits));
      }
    }
  }

  // The frame's box of the screen, as libimagequant takes it.
  std::unique_ptr<liq_image, LiqImage> Image(const Rect& box) {
    const int32_t w = box.Width();
    rgba_.resize(static_cast<size_t>(w) * box.Height() * 4);
    for (int32_t y = box.top; y < box.bottom; y++) {
      const uint32_t* s = screen_->Pixels() + static_cast<size_t>(y) * width_ + box.left;
      uint8_t* d = rgba_.data() + static_cast<size_t>(y - box.top) * w * 4;
      for (int32_t x = 0; x < w; x++, d += 4) {
        d[0] = static_cast<uint8_t>(s[x] >> 16);
        d[1] = static_cast<uint8_t>(s[x] >> 8);
        d[2] = static_cast<uint8_t>(s[x]);
        d[3] = 255;
      }
    }
    return std::unique_ptr<liq_image, LiqImage>(
        liq_image_create_rgba(attr_.get(), rgba_.data(), w, box.Height(), 0));
  }

  // The palette's entry nearest to `colour` (0x00RRGGBB).
  static uint8_t Nearest(const Palette& palette, int count, uint32_t colour) {
    int best = 0, bestError = INT_MAX;
    for (int i = 0; i < count && bestError > 0; i++) {
      const int e = SquaredError(palette[i], colour);
      if (e < bestError) {
        best = i;
        bestError = e;
      }
    }
    return static_cast<uint8_t>(best);
  }

  // Maps the frame's box to `palette` (each colour to its nearest entry,
  // found once a colour in `known`) into `indices`, the pixels that did not
  // change or would show as they do now made transparent (never in the
  // first frame); the squared error of the pixels that changed, summed, and
  // their number.
  void Remap(const Palette& palette, int count, ColourIndex* known, const Rect& box,
             std::vector<uint8_t>* indices, double* error, uint64_t* changedCount) {
    // Only the tiles that changed are visited: the rest is transparent.
    indices->assign(static_cast<size_t>(box.Width()) * box.Height(), kTransparent);
    double sum = 0;
    uint64_t n = 0;
    uint32_t lastColour = 0;
    uint8_t lastIndex = 0;
    bool haveLast = false;
    ForEachChangedSpan(box, [&](int32_t y, int32_t left, int32_t right) {
      const uint32_t* screen = screen_->Pixels() + static_cast<size_t>(y) * width_;
      const uint32_t* shown = shown_->Pixels() + static_cast<size_t>(y) * width_;
      const uint8_t* changed = changed_.data() + static_cast<size_t>(y) * width_;
      uint8_t* row = indices->data() + static_cast<size_t>(y - box.top) * box.Width();
      for (int32_t x = left; x < right; x++) {
        uint8_t& index = row[x - box.left];
        if (frames_ > 0 && changed[x] == 0) {
          continue;
        }
        const uint32_t colour = screen[x] & 0xFFFFFF;
        if (!haveLast || colour != lastColour) {
          if (known->size() >= kKnownColours) {
            known->clear();  // a picture of very many colours
          }
          auto [at, added] = known->try_emplace(colour, 0);
          if (added) {
            at->second = Nearest(palette, count, colour);
          }
          lastColour = colour;
          lastIndex = at->second;
          haveLast = true;
        }
        index = lastIndex;
        sum += SquaredError(palette[index], colour);
        n++;
        if (frames_ > 0 && palette[index] == (shown[x] & 0xFFFFFF)) {
          index = kTransparent;
        }
      }
    });
    *error = sum;
    *changedCount = n;
  }

  // A palette made by libimagequant for the frame's box; its size in *count.
  bool MakePalette(const Rect& box, Palette* palette, int* count) {
    auto image = Image(box);
    liq_result* made = nullptr;
    if (!image || liq_image_quantize(image.get(), attr_.get(), &made) != LIQ_OK) {
      return false;
    }
    std::unique_ptr<liq_result, LiqResult> result(made);
    const liq_palette* colours = liq_get_palette(result.get());
    *palette = Palette{};
    *count = static_cast<int>(std::min<unsigned>(colours->count, kColours));
    for (int i = 0; i < *count; i++) {
      const liq_color& c = colours->entries[i];
      (*palette)[i] = static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b;
    }
    return true;
  }

  // The frame's colours: the recording's palette (made from the first
  // frame), or one of its own where that shows it better; the shown picture
  // takes them, and the box shrinks to what shows anew.
  bool Quantize(PendingFrame* frame, std::string* error) {
    try {
      if (frames_ == 0) {
        if (!MakePalette(frame->box, &palette_, &count_)) {
          return NoMemory(error);
        }
        global_ = palette_;
      }
      double sum = 0;
      uint64_t count = 0;
      Remap(palette_, count_, &known_, frame->box, &frame->indices, &sum, &count);
      frame->palette = palette_;
      frame->ownPalette = frames_ > 0 && !currentIsGlobal_;
      if (frames_ > 0 && count > 0 && sum / static_cast<double>(count) > kOwnPaletteError) {
        Palette palette;
        int colours = 0;
        if (MakePalette(frame->box, &palette, &colours)) {
          ColourIndex known;
          std::vector<uint8_t> indices;
          double ownSum = 0;
          uint64_t ownCount = 0;
          Remap(palette, colours, &known, frame->box, &indices, &ownSum, &ownCount);
          if (ownSum < sum) {
            frame->indices = std::move(indices);
            frame->palette = palette;
            frame->ownPalette = true;
            // A frame of half the screen or more shows what the screen has
            // become (the first may be the picture before it was tinted):
            // the frames after it are mapped to its palette.
            if (2 * static_cast<uint64_t>(frame->box.Width()) * frame->box.Height() >=
                static_cast<uint64_t>(width_) * height_) {
              palette_ = palette;
              count_ = colours;
              known_ = std::move(known);
              currentIsGlobal_ = false;
            }
          }
        }
      }
    } catch (const std::bad_alloc&) {
      return NoMemory(error);
    }
    Show(frame);
    return true;
  }

  // The shown picture takes the frame's colours, and the frame's box
  // shrinks to the rows and columns that are not all transparent.
  void Show(PendingFrame* frame) {
    const Palette& palette = frame->palette;
    const Rect box = frame->box;
    Rect used{box.right, box.bottom, box.left, box.top};
    ForEachChangedSpan(box, [&](int32_t y, int32_t left, int32_t right) {
      uint32_t* shown = shown_->Pixels() + static_cast<size_t>(y) * width_;
      std::memset(changed_.data() + static_cast<size_t>(y) * width_ + left, 0,
                  static_cast<size_t>(right - left));
      const uint8_t* row = frame->indices.data() + static_cast<size_t>(y - box.top) * box.Width();
      for (int32_t x = left; x < right; x++) {
        const uint8_t index = row[x - box.left];
        if (frames_ > 0 && index == kTransparent) {
          continue;
        }
        shown[x] = palette[index];
        used.left = std::min(used.left, x);
        used.right = std::max(used.right, x + 1);
        used.top = std::min(used.top, y);
        used.bottom = std::max(used.bottom, y + 1);
      }
    });
    std::fill(tiles_.begin(), tiles_.end(), 0);
    if (frames_ == 0 || used == box) {
      return;
    }
    if (used.Empty()) {
      frame->box = Rect{};
      frame->indices.clear();
      return;
    }
    std::vector<uint8_t> cut(static_cast<size_t>(used.Width()) * used.Height());
    for (int32_t y = used.top; y < used.bottom; y++) {
      std::memcpy(cut.data() + static_cast<size_t>(y - used.top) * used.Width(),
                  frame->indices.data() + static_cast<size_t>(y - box.top) * box.Width() +
                      (used.left - box.left),
                  static_cast<size_t>(used.Width()));
    }
    frame->box = used;
    frame->indices = std::move(cut);
  }

  static ColorMapObject* MapOf(const Palette& palette) {
    GifColorType colours[256];
    for (int i = 0; i < 256; i++) {
      colours[i] = GifColorType{static_cast<GifByteType>(palette[i] >> 16),
                                static_cast<GifByteType>(palette[i] >> 8),
                                static_cast<GifByteType>(palette[i])};
    }
    return GifMakeMapObject(256, colours);
  }

  // The delay of a frame from startMs to endMs, in hundredths of a second
  // as the recording's clock rounds them.
  static uint64_t Centiseconds(uint64_t startMs, uint64_t endMs) {
    return (endMs + 5) / 10 - (startMs + 5) / 10;
  }

  bool PutControl(uint64_t delay, bool transparent) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = static_cast<int>(delay);
    control.TransparentColor = transparent ? kTransparent : NO_TRANSPARENT_COLOR;
    GifByteType bytes[4];
    EGifGCBToExtension(&control, bytes);
    return EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, bytes) == GIF_OK;
  }

  // Writes the pending frame, lasting until endMs.
  bool WritePending(uint64_t endMs, std::string* error) {
    if (!havePending_) {
      return true;
    }
    havePending_ = false;
    PendingFrame& frame = pending_;
    const bool first = written_ == 0;
    if (first) {
      ColorMapObject* map = MapOf(global_);
      if (map == nullptr) {
        return NoMemory(error);
      }
      const int status = EGifPutScreenDesc(gif_, width_, height_, 8, 0, map);
      GifFreeMapObject(map);
      // Looping, as the WebP does.
      const GifByteType loop[] = {1, 0, 0};
      if (status != GIF_OK || EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
          EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
          EGifPutExtensionBlock(gif_, 3, loop) != GIF_OK ||
          EGifPutExtensionTrailer(gif_) != GIF_OK) {
        return Failed(error);
      }
    }
    uint64_t delay = Centiseconds(frame.startMs, endMs);
    ColorMapObject* map = nullptr;
    if (frame.ownPalette && (map = MapOf(frame.palette)) == nullptr) {
      return NoMemory(error);
    }
    bool ok = PutControl(std::min(delay, kMaxDelay), !first) &&
              EGifPutImageDesc(gif_, frame.box.left, frame.box.top, frame.box.Width(),
                               frame.box.Height(), false, map) == GIF_OK;
    if (map != nullptr) {
      GifFreeMapObject(map);
    }
    for (int32_t y = 0; ok && y < frame.box.Height(); y++) {
      ok = EGifPutLine(gif_, frame.indices.data() + static_cast<size_t>(y) * frame.box.Width(),
                       frame.box.Width()) == GIF_OK;
    }
    // A delay longer than the format holds goes on in frames of one
    // transparent pixel.
    for (delay -= std::min(delay, kMaxDelay); ok && delay > 0;
         delay -= std::min(delay, kMaxDelay)) {
      const GifByteType none = kTransparent;
      ok = PutControl(std::min(delay, kMaxDelay), true) &&
           EGifPutImageDesc(gif_, 0, 0, 1, 1, false, nullptr) == GIF_OK &&
           EGifPutLine(gif_, const_cast<GifByteType*>(&none), 1) == GIF_OK;
    }
    written_++;
    frame.indices = {};
    return ok || Failed(error);
  }

  bool NoMemory(std::string* error) {
    *error = "not enough memory for the GIF encoder";
    return false;
  }

  // A failed write is reported as the output's; anything else as the
  // library's. The output stays open: giflib holds on to it until it is
  // let go of.
  bool Failed(std::string* error) {
    if (!out_.WriteFailed(error)) {
      *error = std::string("GIF encoder: ") + GifErrorString(gif_->Error);
    }
    return false;
  }

  // giflib's output: the recording's file, as long as the recording is
  // kept. A short count is a failed write.
  static int WriteToOutput(GifFileType* gif, const GifByteType* data, int size) {
    auto* self = static_cast<GifRecording*>(gif->UserData);
    FILE* file = self->out_.Stream();
    if (self->dropped_ || file == nullptr) {
      return 0;
    }
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(size), file));
  }

  OutputFile out_;
  int32_t width_;
  int32_t height_;
  RecordingOptions options_;
  GifFileType* gif_ = nullptr;
  bool dropped_ = false;  // let go of unfinished: giflib writes nothing more
  std::unique_ptr<liq_attr, LiqAttr> attr_;
  Palette global_{};   // the file's, made from the first frame
  Palette palette_{};  // the one frames are mapped to now
  int count_ = 0;      // its colours
  ColourIndex known_;  // the colours mapped to it so far
  bool currentIsGlobal_ = true;
  std::unique_ptr<Bitmap> screen_;  // the screen as of the last frame
  std::unique_ptr<Bitmap> shown_;   // what the file shows after it
  std::vector<uint8_t> changed_;    // 1 where the screen changed since the last frame
  std::vector<uint8_t> tiles_;      // 1 for a tile of changed_ that has a 1
  int32_t tileColumns_ = 0;
  std::vector<uint32_t> area_;  // a changed area being read
  std::vector<uint8_t> rgba_;   // the frame's box for the quantizer
  PendingFrame pending_;
  bool havePending_ = false;
  Rect held_;            // changes waiting for a frame 2/100 s after the last
  uint64_t heldMs_ = 0;  // when the first of them came
  int frames_ = 0;       // frames that go into the file
  int written_ = 0;      // of them written
  uint64_t slots_ = 0;
};

}  // namespace

Recording::Memory GifRecordingMemory(int32_t width, int32_t height) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The screen, what the file shows and where it changed; while a frame is made, an area
  // read, the box for the quantizer and its working memory, its indices
  // twice (the pending frame's and the new one's) and a frame's own try.
  const uint64_t open = 9 * pixels + (4u << 20);
  return Recording::Memory{open, open + (4 + 4 + kQuantizerBytesPerPixel + 3) * pixels};
}

std::unique_ptr<Recording> OpenGifRecording(const std::string& path, int32_t width, int32_t height,
                                            const RecordingOptions& options, std::string* error) {
  if (width > 65535 || height > 65535) {
    *error = "a GIF can be at most 65535 pixels either way";
    return nullptr;
  }
  auto recording = std::make_unique<GifRecording>(path, width, height, options);
  return recording->Start(error) ? std::move(recording) : nullptr;
}

}  // namespace bf
