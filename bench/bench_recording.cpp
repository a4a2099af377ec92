// The recorder: the default 12-second recording of bubblefish-virtual at
// 1920 × 1080 and 3840 × 2160, encoded with one worker, with 8, with N
// (the processors this process may run on) and with the default (N, or
// fewer where the screen's frames would hold much memory), one after the
// other in each
// repetition so that a shared machine's noise falls on all alike; frames
// per second, how much faster than the 12 virtual seconds, the speed-ups,
// and the share of the single worker's time spent in the kernel. Beside
// it, the default 640 × 480 recording as a GIF and as a WebP: sizes and
// times.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_saver.h"
#include "programs/virtual_runner.h"

namespace bench {
namespace {

int Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

double CpuSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// One run of the program, in this process, with `jobs` workers (0: the
// default): its wall time, and in *kernel the share of its processor time
// (all threads) spent in the kernel.
double Record(const std::string& size, int jobs, const std::string& path,
              double* kernel = nullptr) {
  const std::string jobsText = std::to_string(jobs);
  std::vector<const char*> argv = {"bubblefish-virtual", "--size", size.c_str(), "--record",
                                   path.c_str()};
  if (jobs > 0) {
    argv.insert(argv.end(), {"--jobs", jobsText.c_str()});
  }
  argv.push_back("/S");
  std::ostringstream out, err;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = Clock::now();
  const int status = bf::RunVirtualProgram(static_cast<int>(argv.size()), argv.data(), out, err);
  const auto t1 = Clock::now();
  getrusage(RUSAGE_SELF, &after);
  if (status != 18) {
    std::fprintf(stderr, "bench: the recording failed: %s\n", err.str().c_str());
    std::exit(1);
  }
  if (kernel != nullptr) {
    const double system = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
    const double user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
    *kernel = system / std::max(1e-9, system + user);
  }
  return Seconds(t0, t1);
}

long FileBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return 0;
  }
  std::fseek(file, 0, SEEK_END);
  const long bytes = std::ftell(file);
  std::fclose(file);
  return bytes;
}

void Recording(benchmark::State& state, const char* extension) {
  const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
  const int all = Processors();
  const int eight = std::min(8, all);
  const std::string path = "/tmp/bubblefish-bench-" + std::to_string(getpid()) + extension;
  double one = 0, some = 0, every = 0, byDefault = 0, kernel = 0;
  for (auto _ : state) {
    double share = 0;
    one += Record(size, 1, path, &share);
    kernel += share;
    some += Record(size, eight, path);
    every += Record(size, all, path);
    byDefault += Record(size, 0, path);
  }
  const long bytes = FileBytes(path);
  std::remove(path.c_str());
  const double runs = static_cast<double>(state.iterations());
  state.counters["N"] = all;
  state.counters["fps_1"] = 300 / (one / runs);
  state.counters["fps_8"] = 300 / (some / runs);
  state.counters["fps_N"] = 300 / (every / runs);
  state.counters["fps_default"] = 300 / (byDefault / runs);
  state.counters["realtime_N"] = 12.0 / (every / runs);
  state.counters["speedup_8/8"] = one / some / eight;
  state.counters["speedup_N/N"] = one / every / all;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["kernel_1"] = kernel / runs;
}

// The default 640 × 480 recording (one worker: a GIF is made on one) as a
// GIF and as a WebP, one after the other.
void RecordingGif(benchmark::State& state) {
  const std::string base = "/tmp/bubblefish-bench-" + std::to_string(getpid());
  double gif = 0, webp = 0;
  for (auto _ : state) {
    gif += Record("640x480", 1, base + ".gif");
    webp += Record("640x480", 1, base + ".webp");
  }
  const double runs = static_cast<double>(state.iterations());
  const long gifBytes = FileBytes(base + ".gif"), webpBytes = FileBytes(base + ".webp");
  std::remove((base + ".gif").c_str());
  std::remove((base + ".webp").c_str());
  state.counters["gif_s"] = gif / runs;
  state.counters["webp_s"] = webp / runs;
  state.counters["gif_KB"] = static_cast<double>(gifBytes) / 1e3;
  state.counters["webp_KB"] = static_cast<double>(webpBytes) / 1e3;
  state.counters["gif/webp_size"] = static_cast<double>(gifBytes) / static_cast<double>(webpBytes);
  state.counters["gif/webp_time"] = gif / webp;
}

void RecordingWebp(benchmark::State& state) {
  Recording(state, ".webp");
}

}  // namespace

// Frames per second: the 300 frames of 12 s at 25 a second (of which the
// WebP keeps the distinct ones) over the wall time of the whole run.
BENCHMARK(RecordingWebp)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
BENCHMARK(RecordingGif)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace bench
