// Benchmarks of the raster engine doing the saver's work, beside pixman (the
// pixel engine of the X server and cairo) and beside memcpy of the same bytes.
// Every workload comes from the saver's own distributions: shimmer blocks at
// x, y uniform over the screen with sides 1..70, bubble boxes 5..30.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/raster.h"
#include "platform/virtual/virtual_display.h"
#include "shell/saver.h"

namespace {

using bf::Bitmap;
using bf::VirtualDisplay;
using bf::VirtualOptions;

// The saver set up on a virtual display as a run has it, ready for frames.
class Saver {
 public:
  Saver(int32_t width, int32_t height) {
    std::string error;
    display_ = VirtualDisplay::Create(VirtualOptions{width, height}, &error);
    if (!display_) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      std::exit(1);
    }
    installed_ = std::make_unique<bf::ScopedPlatform>(*display_);
    ResetSaverState();
    RegisterSaverClass(display_->Instance());
    CreateSaverWindow(display_->Instance());
    SetUpSurfaces(display_->Instance());
    StartShow();
    InitBubbles();
    // Bubbles spread over the screen, 5 to 30 across.
    for (int i = 0; i < MAX_BUBBLES; i++) {
      aptBubble[i].x = static_cast<int16_t>((static_cast<LONG>(NextRandom()) * width) / 32768);
      aptBubble[i].y = static_cast<int16_t>((static_cast<LONG>(NextRandom()) * height) / 32768);
      aBubbleSize[i] = static_cast<int16_t>(5 + (static_cast<LONG>(NextRandom()) * 26) / 32768);
    }
  }
  ~Saver() {
    TearDownSurfaces();
    installed_.reset();
  }
  // One frame without a tick: shimmer, erase, bubbles, pump.
  void Frame() {
    DrawShimmer();
    EraseBubbles();
    DrawBubbles();
    PumpOneMessage();
  }
  VirtualDisplay& Display() { return *display_; }

 private:
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<bf::ScopedPlatform> installed_;
};

// A block of a frame: destination and source squares.
struct Blit {
  int32_t x, y, w, h, xs, ys, ws, hs;
};

// The 23 blits of frames, drawn from the same distributions as the saver's.
std::vector<std::vector<Blit>> Frames(int32_t width, int32_t height, int count) {
  std::vector<std::vector<Blit>> frames;
  dwRandomState = 12345;
  for (int f = 0; f < count; f++) {
    std::vector<Blit> blits;
    for (int i = 0; i < 10; i++) {
      const int32_t x = (NextRandom() * width) / 32768, y = (NextRandom() * height) / 32768;
      const int32_t s = (NextRandom() * 70) / 32768 + 1;
      blits.push_back({x - 1, y - 1, s + 2, s + 2, x, y, s, s});
    }
    for (int i = 0; i < 13; i++) {
      const int32_t x = (NextRandom() * width) / 32768, y = (NextRandom() * height) / 32768;
      const int32_t s = 5 + (NextRandom() * 26) / 32768;
      blits.push_back({x - 1, y, s + 2, s + 2, x, y, s, s});
    }
    frames.push_back(blits);
  }
  return frames;
}

std::unique_ptr<Bitmap> Picture(int32_t width, int32_t height) {
  auto b = Bitmap::Create(width, height, 0);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; i++) {
    b->Pixels()[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  }
  return b;
}

pixman_image_t* Image(Bitmap& b) {
  return pixman_image_create_bits(PIXMAN_x8r8g8b8, b.Width(), b.Height(), b.Pixels(),
                                  b.Width() * 4);
}

// The same blit done with pixman: a nearest-filtered scaling transform that
// takes destination pixel centres onto the source square.
void PixmanBlit(pixman_image_t* src, pixman_image_t* dst, const Blit& b) {
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = pixman_double_to_fixed(static_cast<double>(b.ws) / b.w);
  t.matrix[1][1] = pixman_double_to_fixed(static_cast<double>(b.hs) / b.h);
  t.matrix[0][2] = pixman_int_to_fixed(b.xs);
  t.matrix[1][2] = pixman_int_to_fixed(b.ys);
  pixman_image_set_transform(src, &t);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, b.x, b.y, b.w, b.h);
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

// --- 1: the frame ---

void FrameOurs(benchmark::State& state) {
  Saver saver(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    saver.Frame();
  }
  state.SetItemsProcessed(state.iterations());
}

void FramePixman(benchmark::State& state) {
  const int32_t w = 1920, h = 1080;
  auto src = Picture(w, h), dst = Picture(w, h);
  pixman_image_t* s = Image(*src);
  pixman_image_t* d = Image(*dst);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  const auto frames = Frames(w, h, 512);
  size_t f = 0;
  for (auto _ : state) {
    for (const Blit& b : frames[f])
      PixmanBlit(s, d, b);
    f = (f + 1) % frames.size();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetItemsProcessed(state.iterations());
}

void FrameMemcpy(benchmark::State& state) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  auto src = Picture(w, h), dst = Picture(w, h);
  const auto frames = Frames(w, h, 512);
  size_t f = 0;
  for (auto _ : state) {
    for (const Blit& b : frames[f])
      CopyRows(*src, *dst, b);
    benchmark::ClobberMemory();
    f = (f + 1) % frames.size();
  }
  state.SetItemsProcessed(state.iterations());
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The frame, pixman's blits and the memcpy rows, timed alternately in one
// loop, frame by frame: a shared machine's noise falls on all three alike.
// The counters are each one's mean time and the ratios of the sums.
void FrameSideBySide(benchmark::State& state) {
  const int32_t w = 1920, h = 1080;
  Saver saver(w, h);
  // Each side reads a source of its own, so that none finds the rows in the
  // cache because another side read them just before.
  auto src = Picture(w, h), dst = Picture(w, h), rowsSrc = Picture(w, h), rows = Picture(w, h);
  pixman_image_t* s = Image(*src);
  pixman_image_t* d = Image(*dst);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  const auto frames = Frames(w, h, 512);
  size_t f = 0;
  double ours = 0, pixman = 0, memcpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    saver.Frame();
    const auto t1 = Clock::now();
    for (const Blit& b : frames[f])
      PixmanBlit(s, d, b);
    const auto t2 = Clock::now();
    for (const Blit& b : frames[f])
      CopyRows(*rowsSrc, *rows, b);
    benchmark::ClobberMemory();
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
// contexts, the virtual display, the ellipses).
void StretchSideBySide(benchmark::State& state) {
  const int32_t w = 1920, h = 1080;
  auto src = Picture(w, h), dst = Picture(w, h), rowsSrc = Picture(w, h), rows = Picture(w, h);
  const auto frames = getenv("SMALL") ? Frames(200, 200, 512) : Frames(w, h, 512);
  size_t f = 0;
  double ours = 0, memcpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const Blit& b : frames[f]) {
      bf::Stretch(dst->View(), dst->View().Bounds(), b.x, b.y, b.w, b.h, src->View(), b.xs, b.ys,
                  b.ws, b.hs);
    }
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    for (const Blit& b : frames[f])
      CopyRows(*rowsSrc, *rows, b);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    memcpy += Seconds(t1, t2);
    f = (f + 1) % frames.size();
  }
  state.counters["stretch/memcpy"] = ours / memcpy;
}

// A frame with the long bubble and one without, alternately.
void LongBubbleSideBySide(benchmark::State& state) {
  Saver saver(1920, 1080);
  const POINT normal = aptBubble[0];
  const int16_t normalSize = aBubbleSize[0];
  double with = 0, without = 0;
  for (auto _ : state) {
    aptBubble[0] = POINT{900, -20001};
    aBubbleSize[0] = 20000;
    const auto t0 = Clock::now();
    saver.Frame();
    const auto t1 = Clock::now();
    aptBubble[0] = normal;
    aBubbleSize[0] = normalSize;
    saver.Frame();
    const auto t2 = Clock::now();
    with += Seconds(t0, t1);
    without += Seconds(t1, t2);
  }
  state.counters["with/without"] = with / without;
}

// --- 2: the set-up tint ---

// The saver's set-up tint on a virtual screen of w × h: a memory context with
// a screen-sized bitmap and the tint brush, as set-up makes them.
class Tint {
 public:
  Tint(int16_t w, int16_t h) : w_(w), h_(h) {
    std::string error;
    display_ = VirtualDisplay::Create(VirtualOptions{w, h}, &error);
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
  std::unique_ptr<VirtualDisplay> display_;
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
  auto a = Picture(w, h), b = Picture(w, h);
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
  auto src = Picture(w, h), dst = Picture(w, h);
  for (auto _ : state) {
    std::memcpy(dst->Pixels(), src->Pixels(), static_cast<size_t>(w) * h * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{w} * h * 4);
}

// --- 4: a long bubble ---

void FrameLongBubble(benchmark::State& state) {
  Saver saver(1920, 1080);
  // Bubble 0 has grown while it waited above the screen at a multiple of 10
  // (-s > y, so its box is wholly above the top edge): a 20000-pixel box of
  // which only the erase's bottom row reaches the screen, 1021 pixels.
  aptBubble[0].x = 900;
  aptBubble[0].y = -20001;
  aBubbleSize[0] = 20000;
  for (auto _ : state) {
    saver.Frame();
  }
  state.SetItemsProcessed(state.iterations());
}

// --- 5: ellipses ---

// The saver's bubbles alone: 13 outlines a frame, 5 to 38 across, the bubble
// pen and the null brush, anywhere on a 1920 x 1080 screen.
void Ellipses(benchmark::State& state) {
  auto screen = Picture(1920, 1080);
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
  auto screen = Picture(1920, 1080);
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

template <typename B>
B* Stats(B* b) {
  return b->ComputeStatistics("min", Min)
      ->ComputeStatistics("max", Max)
      ->Unit(benchmark::kMicrosecond);
}

// Checks once, outside any timing, that our pixels are pixman's for the same
// blocks (those wholly inside the picture, where both take every pixel from
// the source).
void CheckAgainstPixman() {
  const int32_t w = 1920, h = 1080;
  auto src = Picture(w, h), ours = Picture(w, h), theirs = Picture(w, h);
  pixman_image_t* s = Image(*src);
  pixman_image_t* d = Image(*theirs);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  int blocks = 0;
  for (const auto& frame : Frames(w, h, 200)) {
    for (const Blit& b : frame) {
      if (b.x < 0 || b.y < 0 || b.x + b.w > w || b.y + b.h > h || b.xs + b.ws > w ||
          b.ys + b.hs > h) {
        continue;
      }
      bf::Stretch(ours->View(), ours->View().Bounds(), b.x, b.y, b.w, b.h, src->View(), b.xs, b.ys,
                  b.ws, b.hs);
      PixmanBlit(s, d, b);
      blocks++;
    }
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  size_t differ = 0;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
    differ += (ours->Pixels()[i] & 0xFFFFFF) != (theirs->Pixels()[i] & 0xFFFFFF);
  }
  std::printf("pixel check: %d blocks drawn by both; %zu pixels differ\n", blocks, differ);
  if (differ != 0 && !getenv("MODE") && !getenv("FIXREP")) {
    std::exit(1);
  }
}

// After Google Benchmark's own table, the ratios of the targets, pair by
// pair: repetition k of one benchmark against repetition k of the other,
// which ran next to it in time (the repetitions are interleaved), so that the
// noise of a shared machine falls on both.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> aggregates;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
        for (const auto& [name, counter] : run.counters) {
          counters_[run.run_name.str() + ":" + name].push_back(counter.value);
        }
      } else {
        aggregates.push_back(run);
      }
    }
    // The console shows the statistics; the JSON file has every repetition.
    if (!aggregates.empty()) {
      ConsoleReporter::ReportRuns(aggregates);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios over the repetitions (time / time):\n");
    std::printf("%-44s %7s %7s %7s  %s\n", "", "median", "min", "max", "target");
    Show("frame: ours / pixman", counters_["FrameSideBySide:ours/pixman"], "<= 0.40");
    Show("frame: ours / memcpy rows", counters_["FrameSideBySide:ours/memcpy"], "<= 1.50");
    Show("(its blits alone) stretch / memcpy rows", counters_["StretchSideBySide:stretch/memcpy"],
         "");
    Show("tint 1920x1080: ours / memcpy", counters_["TintSideBySide/1920/1080:ours/memcpy"],
         "<= 1.25");
    Show("tint 3840x2160: ours / memcpy", counters_["TintSideBySide/3840/2160:ours/memcpy"],
         "<= 1.25");
    Show("long bubble: with / without", counters_["LongBubbleSideBySide:with/without"], "<= 1.20");
    // Two saver runs cannot share a process at once: the scale compares the
    // medians of benchmarks interleaved at random.
    ShowMedians("scale: frame 7680x4320 / frame 640x480", "FrameOurs/7680/4320",
                "FrameOurs/640/480", "<= 1.43");
    ShowMedians("(the limit) memcpy rows 7680x4320 / 640x480", "FrameMemcpy/7680/4320",
                "FrameMemcpy/640/480", "");
  }

 private:
  static void Show(const char* what, std::vector<double> r, const char* target) {
    if (r.empty()) {
      return;
    }
    std::sort(r.begin(), r.end());
    std::printf("%-44s %7.2f %7.2f %7.2f  %s\n", what, r[r.size() / 2], r.front(), r.back(),
                target);
  }
  void ShowMedians(const char* what, const std::string& a, const std::string& b,
                   const char* target) {
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double x = median(times_[a]), y = median(times_[b]);
    if (x > 0 && y > 0) {
      std::printf("%-44s %7.2f %7s %7s  %s\n", what, x / y, "", "", target);
    }
  }
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> counters_;
};

}  // namespace

BENCHMARK(FrameOurs)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(FramePixman)->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(FrameMemcpy)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({7680, 4320})
    ->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(FrameLongBubble)->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(FrameSideBySide)->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(StretchSideBySide)->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(Ellipses)->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(EllipseHuge)->Arg(0)->Arg(1)->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(LongBubbleSideBySide)->Apply([](benchmark::internal::Benchmark* b) { Stats(b); });
BENCHMARK(TintSideBySide)->Args({1920, 1080})->Args({3840, 2160})->Apply([](auto* b) { Stats(b); });
BENCHMARK(TintOurs)->Args({1920, 1080})->Args({3840, 2160})->Apply([](auto* b) { Stats(b); });
BENCHMARK(TintMemcpy)->Args({1920, 1080})->Args({3840, 2160})->Apply([](auto* b) { Stats(b); });

int main(int argc, char** argv) {
  // By default: 9 repetitions, interleaved at random across benchmarks, and
  // a JSON copy with every repetition.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=9",
              interleave = "--benchmark_enable_random_interleaving=true",
              out = "--benchmark_out=bench-results.json", format = "--benchmark_out_format=json";
  auto given = [&](const char* prefix) {
    return std::any_of(args.begin(), args.end(),
                       [&](char* a) { return std::strncmp(a, prefix, std::strlen(prefix)) == 0; });
  };
  if (!given("--benchmark_repetitions"))
    args.push_back(reps.data());
  if (!given("--benchmark_enable_random_interleaving"))
    args.push_back(interleave.data());
  if (!given("--benchmark_out=")) {
    args.push_back(out.data());
    args.push_back(format.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  CheckAgainstPixman();
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
