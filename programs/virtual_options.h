// bubblefish-virtual's options: what they are, and the help that lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual/virtual_display.h"

namespace bf {

// The most encoding threads a recording may have.
constexpr long kMaxJobs = 256;

struct VirtualRunOptions {
  VirtualOptions display;
  double seconds = 12.0;
  bool sizeGiven = false;
  std::string desktopPath;
  std::string inputPath;
  std::string recordPath;
  std::string recordFormat;  // webp, mp4, gif, png; empty: by the name
  uint64_t memory = 0;       // --memory: the recorder's budget at most; 0: none
  uint32_t recordRate = 25;
  int jobs = 0;  // 0: the processors available
  std::string tracePath;
  uint64_t traceLimit = uint64_t{1} << 30;
  std::string screenshotPath;
  std::vector<std::pair<std::string, int>> failures;
  bool noClobber = false;   // --no-clobber: an existing output file is kept
  std::string commandLine;  // the saver's
  // What the command line is warned of (the saver's part looks mistaken),
  // without "bubblefish-virtual: " and the line's end; empty: nothing.
  std::string warning;
  bool help = false;
  bool version = false;
};

// Reads argv[1..argc-1]; on a bad option or value returns the one-line reason.
std::optional<std::string> ReadVirtualOptions(int argc, const char* const* argv,
                                              VirtualRunOptions* options);

// What --help prints.
std::string VirtualHelp();

}  // namespace bf
