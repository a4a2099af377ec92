// Runs the saver on a virtual display inside a test, with its trace kept in
// memory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/virtual/virtual_display.h"
#include "platform/wrappers/trace.h"
#include "shell/saver.h"

namespace bf::test {

class SaverRun {
 public:
  explicit SaverRun(VirtualOptions options = {}) {
    std::string error;
    display_ = VirtualDisplay::Create(options, &error);
    EXPECT_TRUE(display_) << error;
    tracer_ = std::make_unique<TracingPlatform>(*display_, trace_);
    tracer_->NameProcedure(MAINWNDPROC, "MAINWNDPROC");
    ResetSaverState();
  }

  VirtualDisplay& Display() { return *display_; }
  Platform& Traced() { return *tracer_; }

  // Runs WinMain with this command line, as a fresh process would.
  int16_t Run(const std::string& commandLine, HINSTANCE hPrevInstance = 0) {
    ScopedPlatform installed(*tracer_);
    std::vector<char> text(commandLine.begin(), commandLine.end());
    text.push_back('\0');
    return WinMain(display_->Instance(), hPrevInstance, text.data(), SW_SHOWNORMAL);
  }

  // Schedules the character key that ends a run.
  void StopAt(uint64_t ms) { display_->ScheduleKey(ms, 'X'); }

  std::string Trace() const { return trace_.str(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(trace_.str());
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  void ClearTrace() { trace_.str(""); }

 private:
  std::unique_ptr<VirtualDisplay> display_;
  std::ostringstream trace_;
  std::unique_ptr<TracingPlatform> tracer_;
};

// The name of a trace line's call.
inline std::string CallName(const std::string& line) {
  return line.substr(0, line.find('('));
}

// A 64-bit FNV-1a checksum of a bitmap's pixels.
inline uint64_t Checksum(const Bitmap& b) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < static_cast<size_t>(b.Width()) * b.Height(); i++) {
    for (int k = 0; k < 4; k++) {
      h ^= (b.Pixels()[i] >> (8 * k)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

}  // namespace bf::test
