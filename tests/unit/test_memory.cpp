// bubblefish-virtual in bounded memory: runs too large for it are refused
// from the sizes alone, before any of their pixels are had; inputs are never
// read whole; and what the check counts is enough for the run it lets go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/record/recording.h"
#include "platform/virtual/input_script.h"
#include "program_fixture.h"

namespace bf {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

void Append32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    *s += static_cast<char>((v >> shift) & 0xFF);
  }
}

void AppendChunk(std::string* png, const char* type, const std::string& data) {
  Append32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  *png += body;
  Append32(png, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A well-formed PNG, built by hand: its header declares width × height at
// the bit depth and colour type given, and its one IDAT holds `rows`, the
// filtered rows (or as many of them as a bomb cares to give) deflated.
std::string MakePng(uint32_t width, uint32_t height, int bitDepth, int colorType,
                    const std::string& rows) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Append32(&header, width);
  Append32(&header, height);
  header += {static_cast<char>(bitDepth), static_cast<char>(colorType), 0, 0, 0};
  AppendChunk(&png, "IHDR", header);
  uLongf size = compressBound(rows.size());
  std::string packed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9),
            Z_OK);
  packed.resize(size);
  AppendChunk(&png, "IDAT", packed);
  AppendChunk(&png, "IEND", "");
  return png;
}

// 1-bit grey, all black: a small file of a large picture.
std::string BlackPng(uint32_t width, uint32_t height) {
  return MakePng(width, height, 1, 0, std::string(height * (1 + (width + 7) / 8), '\0'));
}

// 8-bit RGB noise: the hardest frames for the recording's encoder.
std::string NoisePng(uint32_t width, uint32_t height) {
  std::mt19937 rng(3);
  std::string rows;
  for (uint32_t y = 0; y < height; y++) {
    rows += '\0';
    for (uint32_t x = 0; x < 3 * width; x++) {
      rows += static_cast<char>(rng() & 0xFF);
    }
  }
  return MakePng(width, height, 8, 2, rows);
}

struct Outcome {
  int status = -1;
  std::string err;
};

class Memory : public test::ProgramTest {
 protected:
  // Runs the real program in a child whose address space is capped at
  // `limitMiB`; its standard output is dropped, its standard error kept.
  Outcome RunLimited(const std::vector<std::string>& args, uint64_t limitMiB) {
    std::vector<std::string> all = {BF_VIRTUAL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const rlimit limit{limitMiB << 20, limitMiB << 20};
    const pid_t child = fork();
    if (child == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(pipeFds[1], 2);
      close(pipeFds[0]);
      setrlimit(RLIMIT_AS, &limit);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
      outcome.err.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
  }

  // Leaves only the inputs named; reports anything else (outputs or their
  // temporary files) left in the folder.
  std::string Leftovers(const std::vector<std::string>& inputs) const {
    std::string left;
    for (const std::string& name : Files()) {
      if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) {
        left += name + " ";
      }
    }
    return left;
  }
};

TEST_F(Memory, HostileInputsAreRefusedAtOnceWithOneLine) {
  // A complete file that declares 32767 × 32767 pixels and holds two bytes of rows.
  const std::string bomb = MakePng(32767, 32767, 1, 0, std::string(2, '\0'));
  Write("bomb.png", bomb);
  Write("long.txt", "0.5 move 10 10\n1 key " + std::string(5000, 'a') + "\n");
  std::string huge = "0.5 move 10 10\n";
  while (huge.size() <= kMaxScriptBytes) {
    huge += std::string(4000, '#') + "\n";
  }
  Write("huge.txt", huge);
  std::string many;
  for (size_t i = 0; i <= kMaxScriptEvents / 2; i++) {
    many += "1 key a\n";
  }
  Write("many.txt", many);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--desktop", "/dev/zero"}, "cannot use the desktop picture /dev/zero: not a PNG file"},
      {{"--input", "/dev/zero"}, "/dev/zero:1: the line is longer than 4096 bytes"},
      {{"--desktop", Path("bomb.png")},
       "cannot use the desktop picture " + Path("bomb.png") +
           ": the file ends early (truncated): its " + std::to_string(bomb.size()) +
           " bytes cannot hold the 32767x32767 pixels its header declares"},
      {{"--input", Path("long.txt")}, Path("long.txt") + ":2: the line is longer than 4096 bytes"},
      {{"--input", Path("huge.txt")}, Path("huge.txt") + ": the script is longer than 16 MiB"},
      {{"--input", Path("many.txt")}, Path("many.txt") + ":500001: more than 1000000 events"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--trace", Path("t.txt"), "--record", Path("r.webp")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/S");
    EXPECT_EQ(Run(args), 2) << c.message;
    EXPECT_EQ(err_.str(), "bubblefish-virtual: " + c.message + "\n");
    EXPECT_EQ(Leftovers({"bomb.png", "long.txt", "huge.txt", "many.txt"}), "") << c.message;
  }
}

TEST_F(Memory, RunsLargerThanTheLimitAreRefusedBeforeTheirPixels) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space "
                    "limit";
  }
  // 16000 × 16000 pixels (a 1000 MB picture) in a file of 32 KB.
  Write("big.png", BlackPng(16000, 16000));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string start;  // the line up to "needs N MiB", or the whole line
  } cases[] = {
      {{"--size", "8192x8192", "--record", Path("r.webp")},
       255,
       "cannot start the virtual display: a run on a 8192x8192 screen needs "},
      {{"--size", "32767x32767", "--record", Path("r.png")},
       255,
       "cannot start the virtual display: a run on a 32767x32767 screen needs "},
      {{"--size", "4096x4096", "--screenshot", Path("s.png")},
       255,
       "cannot start the virtual display: a run on a 4096x4096 screen needs "},
      {{"--desktop", Path("big.png")},
       2,
       "cannot use the desktop picture " + Path("big.png") +
           ": a run with this 16000x16000 picture on a 16000x16000 screen needs "},
      {{"--desktop", Path("big.png"), "--size", "320x240", "--record", Path("r.webp")},
       2,
       "cannot use the desktop picture " + Path("big.png") +
           ": a run with this 16000x16000 picture on a 320x240 screen needs "},
      {{"--desktop", "/dev/zero"}, 2, "cannot use the desktop picture /dev/zero: not a PNG file\n"},
      {{"--input", "/dev/zero"}, 2, "/dev/zero:1: the line is longer than 4096 bytes\n"},
  };
  const std::regex tail(" needs [0-9]+ MiB, and only [0-9]+ MiB of memory are available\n$");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--trace", Path("t.txt")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/S");
    const Outcome outcome = RunLimited(args, 256);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("bubblefish-virtual: " + c.start, 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    if (c.start.back() != '\n') {
      EXPECT_TRUE(std::regex_search(outcome.err, tail)) << outcome.err;
    }
    EXPECT_EQ(Leftovers({"big.png"}), "") << outcome.err;
  }
}

TEST_F(Memory, WhatTheCheckCountsIsEnoughForTheRun) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space "
                    "limit";
  }
  Write("noise.png", NoisePng(1024, 1024));
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"--size", "1024x1024", "--record", Path("r.webp")}, "r.webp"},
      {{"--desktop", Path("noise.png"), "--record", Path("r.webp")}, "r.webp"},
      {{"--size", "2048x2048", "--record", Path("r.png"), "--screenshot", Path("s.png")}, "s.png"},
  };
  const std::regex figures("needs ([0-9]+) MiB, and only ([0-9]+) MiB of memory are available");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--seconds", "0.5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/S");
    // Too little: refused, with what the run needs and what the limit leaves.
    const uint64_t probeMiB = 48;
    const Outcome refused = RunLimited(args, probeMiB);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(refused.err, m, figures)) << refused.err;
    const uint64_t need = std::stoull(m[1]), left = std::stoull(m[2]);
    ASSERT_LT(left, probeMiB);
    // Just what it asked for (and the MiB lost to rounding): it runs to the end.
    const Outcome ran = RunLimited(args, probeMiB - left + need + 1);
    EXPECT_EQ(ran.status, 18) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_GT(Read(Path(c.output)).size(), 100u) << c.output;
    for (const std::string& name : Files()) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

// The default workers are the processors but for a large screen, where
// they stop at what holds kDefaultWebpBytes; the run's count is of those
// that start, whatever the budget would allow.
TEST(RecorderWorkers, TheDefaultIsFewerOnALargeScreenAndCountedAsItRuns) {
  const uint64_t budget = uint64_t{64} << 30;
  auto peak = [&](int32_t width, int32_t height, int jobs, bool byDefault) {
    RecordingOptions options{25, jobs, "", budget};
    options.defaultJobs = byDefault;
    return Recording::MemoryNeeded("r.webp", width, height, options).peak;
  };
  const struct {
    int32_t width, height;
    int processors, workers;
  } cases[] = {
      {640, 480, 15, 15},  {1920, 1080, 15, 15}, {2560, 1440, 15, 12},
      {3840, 2160, 15, 5}, {3840, 2160, 3, 3},   {16383, 16383, 15, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.workers, DefaultWebpWorkers(c.width, c.height, c.processors))
        << c.width << "x" << c.height;
    EXPECT_EQ(peak(c.width, c.height, c.workers, false),
              peak(c.width, c.height, c.processors, true))
        << c.width << "x" << c.height;
  }
}

TEST_F(Memory, AnMp4IsCountedAsMuchAsItHolds) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space "
                    "limit";
  }
  // The count covers libav's libraries, libx264's threads and frames: in
  // the least space the check lets a run have, it records to the end, and
  // two MiB less is refused at once with one line, before libav is loaded.
  const std::regex figures("needs ([0-9]+) MiB, and only ([0-9]+) MiB of memory are available");
  for (const char* size : {"64x48", "640x480", "1281x721", "1920x1080"}) {
    const std::vector<std::string> args = {"--seconds", "1",           "--size", size,
                                           "--record",  Path("a.mp4"), "/S"};
    const uint64_t probeMiB = 48;
    const Outcome refused = RunLimited(args, probeMiB);
    EXPECT_EQ(refused.status, 255) << size;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(refused.err, m, figures)) << refused.err;
    EXPECT_EQ(
        refused.err.rfind("bubblefish-virtual: cannot start the virtual display: a run on a " +
                              std::string(size) + " screen needs ",
                          0),
        0u)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    const uint64_t need = std::stoull(m[1]), left = std::stoull(m[2]);
    ASSERT_LT(left, probeMiB);
    const Outcome ran = RunLimited(args, probeMiB - left + need + 1);
    EXPECT_EQ(ran.status, 18) << size << ": " << ran.err;
    EXPECT_EQ(ran.err, "") << size;
    EXPECT_GT(Read(Path("a.mp4")).size(), 100u) << size;
    const Outcome short1 = RunLimited(args, probeMiB - left + need - 2);
    EXPECT_EQ(short1.status, 255) << size << ": " << short1.err;
    EXPECT_EQ(std::count(short1.err.begin(), short1.err.end(), '\n'), 1) << short1.err;
    EXPECT_EQ(Leftovers({"a.mp4"}), "") << size;
  }
}

}  // namespace
}  // namespace bf
