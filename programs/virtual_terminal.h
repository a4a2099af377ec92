// bubblefish-virtual on a terminal: the progress line of a long run and the
// summary of what it wrote, both on standard error.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace bf {

// A progress line on a terminal for a run that takes more than a second,
// redrawn at most ten times a second.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled, bool recording, double totalSeconds);
  void Update(double virtualSeconds, int frames, bool last = false);
  // Ends a progress line still shown, so that what follows starts a line.
  void End();
  // Ends it, and shows it no more.
  void Stop();

 private:
  std::ostream& err_;
  bool enabled_;
  bool recording_;
  double total_;
  double started_;
  double shown_ = -1;
  bool shownAny_ = false;
  bool open_ = false;  // a line shown and not ended
};

// What a finished run tells a terminal: one line an output, naming it, with
// its size (a pipe's or a device's is not known) and its frames.
void Summarise(std::ostream& err, const std::string& path, int frames);

}  // namespace bf
