// The saver's frame beside pixman (the pixel engine of the X server and
// cairo) and memcpy: every side draws exactly the same 23 blits of the same
// frames, recorded from the saver's own with its bubbles rising; ours draws
// the bubbles' ellipses besides. Then the set-up tint, and a long bubble.
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench_saver.h"

namespace bench {
namespace {

using bf::Bitmap;

constexpr int kFrames = 512;  // recorded, then drawn over and over

std::unique_ptr<Bitmap> Copy(const Bitmap& b) {
  auto copy = Bitmap::Create(b.Width(), b.Height(), 0);
  std::copy_n(b.Pixels(), static_cast<size_t>(b.Width()) * b.Height(), copy->Pixels());
  return copy;
}

pixman_image_t* Image(Bitmap& b) {
  return pixman_image_create_bits(PIXMAN_x8r8g8b8, b.Width(), b.Height(), b.Pixels(),
                                  b.Width() * 4);
}

// The same blit done with pixman: a nearest-filtered scaling transform that
// takes destination pixel centres onto the source square, the destination
// clipped to the picture as the saver's is.
void PixmanBlit(pixman_image_t* src, pixman_image_t* dst, int32_t width, int32_t height,
                const Blit& b) {
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(static_cast<double>(b.ws) / b.w);
  t.matrix[1][1] = pixman_double_to_fixed(static_cast<double>(b.hs) / b.h);
  t.matrix[0][2] = pixman_int_to_fixed(b.xs);
  t.matrix[1][2] = pixman_int_to_fixed(b.ys);
  pixman_image_set_transform(src, &t);
  const int32_t x0 = std::max(0, b.x), y0 = std::max(0, b.y);
  const int32_t x1 = std::min(width, b.x + b.w), y1 = std::min(height, b.y + b.h);
  if (x1 > x0 && y1 > y0) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, x0 - b.x, y0 - b.y, 0, 0, x0, y0,
                             x1 - x0, y1 - y0);
  }
}

void PixmanFrame(pixman_image_t* src, pixman_image_t* dst, int32_t width, int32_t height,
                 const FrameCalls& frame) {
  for (const Blit& b : frame.blits) {
    PixmanBlit(src, dst, width, height, b);
  }
}

// memcpy of exactly the destination rows that the blit writes.
void CopyRows(const Bitmap& src, Bitmap& dst, const Blit& b) {
  const int32_t x0 = std::max(0, b.x), x1 = std::min(dst.Width(), b.x + b.w);
  const int32_t y0 = std::max(0, b.y), y1 = std::min(dst.Height(), b.y + b.h);
  for (int32_t y = y0; y < y1; y++) {
    std::memcpy(dst.Pixels() + static_cast<size_t>(y) * dst.Width() + x0,
                src.Pixels() + static_cast<size_t>(y) * src.Width() + x0,
                static_cast<size_t>(std::max(0, x1 - x0)) * 4);
  }
}

void CopyFrame(const Bitmap& src, Bitmap& dst, const FrameCalls& frame) {
  for (const Blit& b : frame.blits) {
    CopyRows(src, dst, b);
  }
  benchmark::ClobberMemory();
}

// Our side: the saver's frames, from the first recorded one again after the
// last.
class OurFrames {
 public:
  explicit OurFrames(Saver& saver) : saver_(saver) {}
  void Next() {
    if (f_ == kFrames) {
      saver_.Rewind();
      f_ = 0;
    }
    saver_.Frame();
    f_++;
  }

 private:
  Saver& saver_;
  int f_ = 0;
};

// --- the frame ---

void FrameOurs(benchmark::State& state) {
  Saver saver(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  OurFrames frames(saver);
  for (auto _ : state) {
    frames.Next();
  }
  state.SetItemsProcessed(state.iterations());
}

void FramePixman(benchmark::State& state) {
  const int32_t w = 1920, h = 1080;
  const Recorded recorded = RecordFrames(w, h, kFrames);
  auto src = Copy(*recorded.screen), dst = Copy(*recorded.screen);
  pixman_image_t* s = Image(*src);
  pixman_image_t* d = Image(*dst);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  size_t f = 0;
  for (auto _ : state) {
    PixmanFrame(s, d, w, h, recorded.frames[f]);
    f = (f + 1) % recorded.frames.size();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations());
}

void FrameMemcpy(benchmark::State& state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  const Recorded recorded = RecordFrames(w, h, kFrames);
  auto src = Copy(*recorded.screen), dst = Copy(*recorded.screen);
  size_t f = 0;
  for (auto _ : state) {
    CopyFrame(*src, *dst, recorded.frames[f]);
    f = (f + 1) % recorded.frames.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Whether pixman and the saver left the same pixels after each of `count`
// frames, drawn through the paths the benchmarks time: a fresh saver's
// frames, and pixman given the blits recorded from another one. Pixels last
// drawn by a blit whose source square leaves the backdrop (the two engines
// differ there: the saver's stretch clips it, pixman reads transparency),
// and the boxes of the bubbles just drawn, are not compared.
void CheckFrames(int32_t w, int32_t h, int count) {
  const Recorded recorded = RecordFrames(w, h, count);
  Saver saver(w, h);
  const Bitmap& screen = saver.Display().Screen();
  if (std::memcmp(screen.Pixels(), recorded.screen->Pixels(), static_cast<size_t>(w) * h * 4) !=
      0) {
    std::printf("pixel check: the saver does not start from the same screen twice\n");
    std::exit(1);
  }
  auto src = Copy(screen), dst = Copy(screen);
  pixman_image_t* s = Image(*src);
  pixman_image_t* d = Image(*dst);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  std::vector<uint8_t> unsure(static_cast<size_t>(w) * h, 0);
  const bf::Rect all{0, 0, w, h};
  auto mark = [&](const bf::Rect& r, uint8_t value, std::vector<uint8_t>& into) {
    const bf::Rect c = r.Intersect(all);
    for (int32_t y = c.top; y < c.bottom; y++) {
      std::fill_n(into.begin() + static_cast<std::ptrdiff_t>(y) * w + c.left, c.Width(), value);
    }
  };
  uint64_t compared = 0, differ = 0;
  for (int f = 0; f < count; f++) {
    saver.Frame();
    const FrameCalls& frame = recorded.frames[static_cast<size_t>(f)];
    PixmanFrame(s, d, w, h, frame);
    for (const Blit& b : frame.blits) {
      const bool inside = b.xs >= 0 && b.ys >= 0 && b.xs + b.ws <= w && b.ys + b.hs <= h;
      mark(bf::Rect{b.x, b.y, b.x + b.w, b.y + b.h}, inside ? 0 : 1, unsure);
    }
    std::vector<uint8_t> skip = unsure;
    for (const bf::Rect& box : frame.bubbles) {
      mark(box, 1, skip);
    }
    for (size_t i = 0; i < skip.size(); i++) {
      if (skip[i] == 0) {
        compared++;
        differ += (screen.Pixels()[i] & 0xFFFFFF) != (dst->Pixels()[i] & 0xFFFFFF);
      }
    }
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  std::printf("pixel check: %d frames of 23 blits, %llu pixels compared, %llu differ\n", count,
              static_cast<unsigned long long>(compared), static_cast<unsigned long long>(differ));
  if (differ != 0 || compared == 0) {
    std::exit(1);
  }
}

// The frame, pixman's blits and the memcpy rows, timed alternately in one
// loop, frame by frame: a shared machine's noise falls on all three alike.
// The counters are each one's mean time and the ratios of the sums.
void FrameSideBySide(benchmark::State& state) {
  const int32_t w = 1920, h = 1080;
  Saver saver(w, h);
  const bf::Bitmap& screen = saver.Display().Screen();
  // Each side reads a source of its own, so that none finds the rows in the
  // cache because another side read them just before.
  auto src = Copy(screen), dst = Copy(screen), rowsSrc = Copy(screen), rows = Copy(screen);
  const std::vector<FrameCalls> frames = saver.Record(kFrames);
  pixman_image_t* s = Image(*src);
  pixman_image_t* d = Image(*dst);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  OurFrames ourFrames(saver);
  size_t f = 0;
  double ours = 0, pixman = 0, memcpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ourFrames.Next();
    const auto t1 = Clock::now();
    PixmanFrame(s, d, w, h, frames[f]);
    const auto t2 = Clock::now();
    CopyFrame(*rowsSrc, *rows, frames[f]);
    const auto t3 = Clock::now();
    ours += Seconds(t0, t1);
    pixman += Seconds(t1, t2);
    memcpy += Seconds(t2, t3);
    f = (f + 1) % frames.size();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["pixman_us"] = pixman / n * 1e6;
  state.counters["memcpy_us"] = memcpy / n * 1e6;
  state.counters["ours/pixman"] = ours / pixman;
  state.counters["ours/memcpy"] = ours / memcpy;
}

// The engine's stretch alone on the same blits, beside the memcpy rows: how
// much of the frame is the copying and how much the way to it (handles,
// contexts, the virtual display, the ellipses). `recordedOn`: the screen
// the blits were recorded on; a small one keeps every blit in the cache.
void StretchBeside(benchmark::State& state, int32_t recordedOn) {
  const int32_t w = 1920, h = 1080;
  const Recorded recorded = RecordFrames(recordedOn, recordedOn * h / w, kFrames);
  auto src = Bitmap::Create(w, h, 0x123456), dst = Bitmap::Create(w, h, 0);
  auto rowsSrc = Bitmap::Create(w, h, 0x123456), rows = Bitmap::Create(w, h, 0);
  size_t f = 0;
  double ours = 0, memcpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const Blit& b : recorded.frames[f].blits) {
      bf::Stretch(dst->View(), dst->View().Bounds(), b.x, b.y, b.w, b.h, src->View(), b.xs, b.ys,
                  b.ws, b.hs);
    }
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    CopyFrame(*rowsSrc, *rows, recorded.frames[f]);
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    memcpy += Seconds(t1, t2);
    f = (f + 1) % recorded.frames.size();
  }
  state.counters["stretch/memcpy"] = ours / memcpy;
}

void StretchSideBySide(benchmark::State& state) {
  StretchBeside(state, 1920);
}

// The same with the blits of a 200-pixel-wide screen: all in the cache.
void StretchCacheHotSideBySide(benchmark::State& state) {
  StretchBeside(state, 200);
}

// --- a long bubble ---

// Bubble 0 has grown while it waited above the screen at a multiple of 10
// (-s > y, so its box is wholly above the top edge): a 20000-pixel box of
// which only the erase's bottom row reaches the screen, 1021 pixels. It is
// put back before every frame, as the step would release it.
void LongBubble() {
  aptBubble[0] = POINT{900, -20001};
  aBubbleSize[0] = 20000;
}

// A frame with the long bubble and one without, alternately.
void LongBubbleSideBySide(benchmark::State& state) {
  Saver saver(1920, 1080);
  OurFrames frames(saver);
  double with = 0, without = 0;
  for (auto _ : state) {
    const POINT normal = aptBubble[0];
    const int16_t normalSize = aBubbleSize[0];
    LongBubble();
    const auto t0 = Clock::now();
    frames.Next();
    const auto t1 = Clock::now();
    aptBubble[0] = normal;
    aBubbleSize[0] = normalSize;
    frames.Next();
    const auto t2 = Clock::now();
    with += Seconds(t0, t1);
    without += Seconds(t1, t2);
  }
  state.counters["with/without"] = with / without;
}

void FrameLongBubble(benchmark::State& state) {
  Saver saver(1920, 1080);
  OurFrames frames(saver);
  for (auto _ : state) {
    LongBubble();
    frames.Next();
  }
  state.SetItemsProcessed(state.iterations());
}

// --- the set-up tint ---

// The saver's set-up tint on a virtual screen of w × h: a memory context with
// a screen-sized bitmap and the tint brush, as set-up makes them.
class Tint {
 public:
  Tint(int16_t w, int16_t h) : w_(w), h_(h) {
    std::string error;
    display_ = bf::VirtualDisplay::Create(bf::VirtualOptions{w, h}, &error);
    installed_ = std::make_unique<bf::ScopedPlatform>(*display_);
    screen_ = GetDC(0);
    memory_ = CreateCompatibleDC(0);
    bitmap_ = CreateCompatibleBitmap(screen_, w, h);
    oldBitmap_ = SelectObject(memory_, bitmap_);
    brush_ = CreateSolidBrush(RGB(155, 155, 255));
    oldBrush_ = SelectObject(memory_, brush_);
  }
  ~Tint() {
    SelectObject(memory_, oldBrush_);
    SelectObject(memory_, oldBitmap_);
    DeleteObject(brush_);
    DeleteObject(bitmap_);
    DeleteDC(memory_);
    ReleaseDC(0, screen_);
  }
  void Run() {
    Rectangle(memory_, 0, 0, w_, h_);
    BitBlt(memory_, 0, 0, w_, h_, screen_, 0, 0, SRCAND);
  }

 private:
  int16_t w_, h_;
  std::unique_ptr<bf::VirtualDisplay> display_;
  std::unique_ptr<bf::ScopedPlatform> installed_;
  HDC screen_, memory_;
  HBITMAP bitmap_;
  HBRUSH brush_;
  HGDIOBJ oldBitmap_, oldBrush_;
};

void TintOurs(benchmark::State& state) {
  const auto w = static_cast<int16_t>(state.range(0)), h = static_cast<int16_t>(state.range(1));
  Tint tint(w, h);
  for (auto _ : state) {
    tint.Run();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{w} * h * 4);
}

// Our tint and memcpy of the buffer, alternately.
void TintSideBySide(benchmark::State& state) {
  const auto w = static_cast<int16_t>(state.range(0)), h = static_cast<int16_t>(state.range(1));
  Tint tint(w, h);
  auto a = Bitmap::Create(w, h, 0x123456), b = Bitmap::Create(w, h, 0);
  double ours = 0, copy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    tint.Run();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    std::memcpy(b->Pixels(), a->Pixels(), static_cast<size_t>(w) * h * 4);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    copy += Seconds(t1, t2);
  }
  state.counters["ours/memcpy"] = ours / copy;
}

void TintMemcpy(benchmark::State& state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  auto src = Bitmap::Create(w, h, 0x123456), dst = Bitmap::Create(w, h, 0);
  for (auto _ : state) {
    std::memcpy(dst->Pixels(), src->Pixels(), static_cast<size_t>(w) * h * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{w} * h * 4);
}

// The saver's bubbles alone: 13 outlines a frame, 5 to 38 across, the bubble
// pen and the null brush, anywhere on a 1920 x 1080 screen.
void Ellipses(benchmark::State& state) {
  auto screen = Bitmap::Create(1920, 1080, 0x123456);
  std::vector<bf::Rect> boxes;
  dwRandomState = 4321;
  for (int i = 0; i < 13 * 64; i++) {
    const int32_t x = (NextRandom() * 1920) / 32768, y = (NextRandom() * 1080) / 32768;
    const int32_t s = 5 + (NextRandom() * 34) / 32768;
    boxes.push_back(bf::Rect{x, y, x + s, y + s});
  }
  const uint32_t pen = 0x9BFFFF;
  size_t f = 0;
  for (auto _ : state) {
    for (int i = 0; i < 13; i++) {
      bf::DrawEllipse(screen->View(), screen->View().Bounds(), boxes[f * 13 + i],
                      bf::Shape{&pen, nullptr});
    }
    benchmark::ClobberMemory();
    f = (f + 1) % 64;
  }
  state.SetItemsProcessed(state.iterations() * 13);
}

// One ellipse far larger than the screen, of which only a band shows: a
// 30000-pixel box whose middle rows (state.range(0) = 0) or whose top rows
// (1) cross a 1920 x 1080 screen.
void EllipseHuge(benchmark::State& state) {
  auto screen = Bitmap::Create(1920, 1080, 0x123456);
  const uint32_t pen = 0x9BFFFF;
  const bf::Rect box = state.range(0) == 0 ? bf::Rect{-200, -14500, 29800, 15500}
                                           : bf::Rect{-14000, -100, 16000, 29900};
  for (auto _ : state) {
    bf::DrawEllipse(screen->View(), screen->View().Bounds(), box, bf::Shape{&pen, nullptr});
    benchmark::ClobberMemory();
  }
}

double Min(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v) {
  return *std::max_element(v.begin(), v.end());
}

void Stats(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", Min)->ComputeStatistics("max", Max)->Unit(benchmark::kMicrosecond);
}

}  // namespace

void CheckAgainstPixman() {
  CheckFrames(1920, 1080, 64);
}

BENCHMARK(FrameOurs)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Apply(Stats);
BENCHMARK(FramePixman)->Apply(Stats);
BENCHMARK(FrameMemcpy)->Args({640, 480})->Args({1920, 1080})->Args({7680, 4320})->Apply(Stats);
BENCHMARK(FrameLongBubble)->Apply(Stats);
BENCHMARK(FrameSideBySide)->Apply(Stats);
BENCHMARK(StretchSideBySide)->Apply(Stats);
BENCHMARK(StretchCacheHotSideBySide)->Apply(Stats);
BENCHMARK(Ellipses)->Apply(Stats);
BENCHMARK(EllipseHuge)->Arg(0)->Arg(1)->Apply(Stats);
BENCHMARK(LongBubbleSideBySide)->Apply(Stats);
BENCHMARK(TintSideBySide)->Args({1920, 1080})->Args({3840, 2160})->Apply(Stats);
BENCHMARK(TintOurs)->Args({1920, 1080})->Args({3840, 2160})->Apply(Stats);
BENCHMARK(TintMemcpy)->Args({1920, 1080})->Args({3840, 2160})->Apply(Stats);

}  // namespace bench
