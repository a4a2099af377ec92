#include "programs/virtual_terminal.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

#include "platform/system/quote.h"
#include "platform/system/temporaries.h"

namespace bf {
namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// "297 KB": a size as people read it, in powers of 1000.
std::string HumanSize(uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    unit++;
  }
  char text[32];
  std::snprintf(text, sizeof text,
                unit == 0    ? "%.0f %s"
                : value < 10 ? "%.2f %s"
                             : "%.3g %s",
                value, units[unit]);
  return text;
}

}  // namespace

Progress::Progress(std::ostream& err, bool enabled, bool recording, double totalSeconds)
    : err_(err), enabled_(enabled), recording_(recording), total_(totalSeconds), started_(Now()) {}

void Progress::Update(double virtualSeconds, int frames, bool last) {
  if (!enabled_) {
    return;
  }
  const double now = Now();
  if ((!last && now - shown_ < 0.1) || (!shownAny_ && now - started_ < 1.0)) {
    return;
  }
  shown_ = now;
  shownAny_ = true;
  const double done = total_ > 0 ? std::min(1.0, virtualSeconds / total_) : 1.0;
  const int width = 30;
  const int filled = static_cast<int>(done * width);
  const double elapsed = now - started_;
  const double left = done > 0 ? elapsed * (1 - done) / done : 0;
  char line[256];
  std::snprintf(line, sizeof line, "\r%s [%s%s] %5.1f/%.1f s  %s%s elapsed  %s left ",
                recording_ ? "recording" : "running", std::string(filled, '#').c_str(),
                std::string(width - filled, '.').c_str(), std::min(virtualSeconds, total_), total_,
                recording_ ? (std::to_string(frames) + " frames  ").c_str() : "",
                Clock(elapsed).c_str(), Clock(left).c_str());
  // Said open before it is written, and ended after: a signal in between
  // gives at most an empty line, never an unended one.
  SetLineOpenOnStandardError(true);
  err_ << line << (last ? "\n" : "") << std::flush;
  open_ = !last;
  SetLineOpenOnStandardError(open_);
}

void Progress::End() {
  if (open_) {
    err_ << '\n' << std::flush;
    open_ = false;
    SetLineOpenOnStandardError(false);
  }
}

void Progress::Stop() {
  End();
  enabled_ = false;
}

void Summarise(std::ostream& err, const std::string& path, int frames) {
  struct stat st {};
  std::string line = "bubblefish-virtual: wrote " + Printable(path, SIZE_MAX);
  std::string details;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    details = HumanSize(static_cast<uint64_t>(st.st_size));
  }
  if (frames > 0) {
    details += (details.empty() ? "" : ", ") + std::to_string(frames) +
               (frames == 1 ? " frame" : " frames");
  }
  err << line << (details.empty() ? "" : " (" + details + ")") << '\n';
}

}  // namespace bf
