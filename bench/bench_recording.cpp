// The recorder: the default 12-second recording of bubblefish-virtual at
// 1920 × 1080 and 3840 × 2160, encoded with one worker, with 8 and with N
// (the processors this process may run on), one after the other in each
// repetition so that a shared machine's noise falls on all alike; frames
// per second, how much faster than the 12 virtual seconds, the speed-ups.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// One run of the program, in this process: its wall time.
double Record(const std::string& size, int jobs, const std::string& path) {
  const std::string jobsText = std::to_string(jobs);
  std::vector<const char*> argv = {"bubblefish-virtual", "--size",   size.c_str(), "--jobs",
                                   jobsText.c_str(),     "--record", path.c_str(), "/S"};
  std::ostringstream out, err;
  const auto t0 = Clock::now();
  const int status = bf::RunVirtualProgram(static_cast<int>(argv.size()), argv.data(), out, err);
  const auto t1 = Clock::now();
  if (status != 18) {
    std::fprintf(stderr, "bench: the recording failed: %s\n", err.str().c_str());
    std::exit(1);
  }
  return Seconds(t0, t1);
}

void Recording(benchmark::State& state, const char* extension) {
  const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
  const int all = Processors();
  const int eight = std::min(8, all);
  const std::string path = "/tmp/bubblefish-bench-" + std::to_string(getpid()) + extension;
  double one = 0, some = 0, every = 0;
  for (auto _ : state) {
    one += Record(size, 1, path);
    some += Record(size, eight, path);
    every += Record(size, all, path);
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::fseek(file, 0, SEEK_END);
  const long bytes = std::ftell(file);
  std::fclose(file);
  std::remove(path.c_str());
  const double runs = static_cast<double>(state.iterations());
  state.counters["N"] = all;
  state.counters["fps_1"] = 300 / (one / runs);
  state.counters["fps_8"] = 300 / (some / runs);
  state.counters["fps_N"] = 300 / (every / runs);
  state.counters["realtime_N"] = 12.0 / (every / runs);
  state.counters["speedup_8/8"] = one / some / eight;
  state.counters["speedup_N/N"] = one / every / all;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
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

}  // namespace bench
