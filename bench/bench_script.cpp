// An input script of 100,000 events, read and scheduled as a run does it:
// once with its lines in time order and once with the same lines shuffled,
// one after the other in each repetition. The events scheduled are checked
// to be the same, in the same order, both ways; the shuffled script should
// cost about what the sorted one does (n log n, not n squared).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_saver.h"
#include "platform/virtual/input_script.h"

namespace bench {
namespace {

constexpr int kEvents = 100000;

// The script's lines: mouse moves 10 ms apart, a few of them at one time.
std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kEvents; i++) {
    const int ms = (i / 3) * 10;
    lines.push_back(std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1) +
                    " move " + std::to_string(i % 640) + " " + std::to_string(i % 3) + "\n");
  }
  return lines;
}

std::string WriteScript(const std::vector<std::string>& lines, const char* name) {
  const std::string path = "/tmp/bubblefish-bench-" + std::to_string(getpid()) + "-" + name;
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) {
    out << line;
  }
  return path;
}

// Reads and schedules the script on a display as a run does; what was read.
std::vector<bf::InputEvent> ReadAndSchedule(const std::string& path, double* seconds) {
  bf::VirtualOptions options;
  options.width = 64;
  options.height = 48;
  std::string error;
  auto display = bf::VirtualDisplay::Create(options, &error);
  const auto t0 = Clock::now();
  std::vector<bf::InputEvent> events;
  if (!display || !bf::ReadInputScript(path, &events, &error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    std::exit(1);
  }
  display->ScheduleKey(12000, 'X');
  for (const bf::InputEvent& event : events) {
    display->Schedule(event);
  }
  *seconds += Seconds(t0, Clock::now());
  return events;
}

bool SameEvents(const std::vector<bf::InputEvent>& a, const std::vector<bf::InputEvent>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const bf::InputEvent& x, const bf::InputEvent& y) {
                      return x.atMs == y.atMs && x.x == y.x && x.y == y.y && x.kind == y.kind;
                    });
}

void ScriptOrder(benchmark::State& state) {
  std::vector<std::string> lines = Lines();
  const std::string sorted = WriteScript(lines, "sorted.txt");
  // Shuffled, but keeping the order of the lines of one time (which is
  // what decides their order): each time's lines stay in order.
  std::mt19937 random(20);
  std::vector<std::string> shuffled;
  for (size_t i = 0; i < lines.size(); i += 3) {
    std::string group;
    for (size_t k = i; k < std::min(lines.size(), i + 3); k++) {
      group += lines[k];
    }
    shuffled.push_back(group);
  }
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  const std::string unsorted = WriteScript(shuffled, "shuffled.txt");
  double inOrder = 0, outOfOrder = 0;
  for (auto _ : state) {
    const auto a = ReadAndSchedule(sorted, &inOrder);
    const auto b = ReadAndSchedule(unsorted, &outOfOrder);
    if (a.size() != kEvents || !SameEvents(a, b)) {
      std::fprintf(stderr, "bench: the shuffled script gave other events\n");
      std::exit(1);
    }
  }
  std::remove(sorted.c_str());
  std::remove(unsorted.c_str());
  const double runs = static_cast<double>(state.iterations());
  state.counters["sorted_s"] = inOrder / runs;
  state.counters["shuffled_s"] = outOfOrder / runs;
  state.counters["shuffled/sorted"] = outOfOrder / inOrder;
}

}  // namespace

BENCHMARK(ScriptOrder)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace bench
