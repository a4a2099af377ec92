// Benchmarks of the raster engine doing the saver's work, beside pixman (the
// pixel engine of the X server and cairo) and beside memcpy of the same
// blits (bench_frames.cpp), and of the recorder (bench_recording.cpp). Every
// workload is the saver's own: its frames are recorded from it, bubbles
// rising, and given to every side alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_saver.h"

namespace bench {
void CheckAgainstPixman();
}

namespace {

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
    Show("frame: ours / pixman", counters_["FrameSideBySide:ours/pixman"], "<= 0.45");
    Show("frame: ours / memcpy rows", counters_["FrameSideBySide:ours/memcpy"], "<= 1.25");
    Show("(its blits alone) stretch / memcpy rows", counters_["StretchSideBySide:stretch/memcpy"],
         "");
    Show("(in the cache) stretch / memcpy rows",
         counters_["StretchCacheHotSideBySide:stretch/memcpy"], "");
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
    Show("script of 100k events: shuffled / sorted",
         counters_["ScriptOrder/iterations:3:shuffled/sorted"], "<= 1.5");
    std::printf("\nrecording the default 12 s (WebP): 1 worker, 8, N and the default\n");
    for (const char* size : {"1920/1080", "3840/2160"}) {
      const std::string name = std::string("RecordingWebp/") + size;
      const std::vector<double> n = Counter(name, "N");
      if (n.empty()) {
        continue;
      }
      const std::string at = std::string(size) + ": ";
      Show((at + "frames/s, 1 worker").c_str(), Counter(name, "fps_1"), "");
      Show((at + "frames/s, 8 workers").c_str(), Counter(name, "fps_8"), "");
      Show((at + "frames/s, N = " + std::to_string(static_cast<int>(n[0]))).c_str(),
           Counter(name, "fps_N"), "");
      Show((at + "frames/s, the default workers").c_str(), Counter(name, "fps_default"), "");
      Show((at + "times real time, N").c_str(), Counter(name, "realtime_N"),
           std::strcmp(size, "1920/1080") == 0 ? ">= 8" : ">= 5");
      Show((at + "kernel's share of the time, 1 worker").c_str(), Counter(name, "kernel_1"),
           "<= 0.10");
      Show((at + "speed-up 8 / 1, over 8").c_str(), Counter(name, "speedup_8/8"), ">= 0.60");
      Show((at + "speed-up N / 1, over N").c_str(), Counter(name, "speedup_N/N"), "");
    }
    if (!Counter("RecordingGif", "gif_KB").empty()) {
      std::printf("\nrecording the default 12 s at 640x480: GIF beside WebP, 1 worker\n");
      Show("GIF: KB", Counter("RecordingGif", "gif_KB"), "");
      Show("GIF: seconds", Counter("RecordingGif", "gif_s"), "");
      Show("GIF / WebP: size", Counter("RecordingGif", "gif/webp_size"), "");
      Show("GIF / WebP: time", Counter("RecordingGif", "gif/webp_time"), "");
    }
  }

 private:
  // A counter of the benchmark whose name starts with `name` (its
  // iterations and repeats are in its full name).
  std::vector<double> Counter(const std::string& name, const std::string& counter) {
    for (const auto& [key, values] : counters_) {
      if (key.rfind(name + "/", 0) == 0 && key.size() > counter.size() &&
          key.compare(key.size() - counter.size() - 1, std::string::npos, ":" + counter) == 0) {
        return values;
      }
    }
    return {};
  }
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
  bench::CheckAgainstPixman();
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
