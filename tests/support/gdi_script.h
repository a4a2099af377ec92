// The drawing-call scripts that tests/support/gdi_probe runs with the real GDI under
// Wine, run here with our own GDI, and what the tests compare: the pixels of
// every dump, and the smallest differing case drawn side by side.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdi_script_line.h"
#include "platform/engine/gdi.h"

namespace bf::test {

// The pixels (0x00RRGGBB) of one dump of a screen.
struct Dump {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A script being written: the lines, and the size of each dump it asks for,
// in order.
struct Script {
  std::string text;
  std::vector<std::pair<int32_t, int32_t>> dumps;
  std::map<long, std::pair<int32_t, int32_t>> screens;

  void Line(const std::string& line) { text += line + "\n"; }
  void Screen(long id, int32_t w, int32_t h);
  void DumpScreen(long id);
  // A call whose result (1 or 0) is output, as a 1 x 1 dump, instead of
  // ending the script when it fails.
  void Result(const std::string& line);
};

// Runs a script's lines on our GDI, each screen a display surface of its own.
class OurGdi {
 public:
  OurGdi();
  ~OurGdi();
  // False, with the reason, for a line not understood or a call that failed.
  bool Run(const std::string& script, std::vector<Dump>* dumps, std::string* error);

 private:
  struct Surface;
  bool RunLine(const std::string& line, std::vector<Dump>* dumps);
  // Makes the call of a line and says whether it succeeded; clears known_
  // for a line not understood.
  bool Succeeded(const gdi_script::Line& parsed, std::vector<Dump>* dumps);
  bool known_ = true;
  HandleSpace handles_;
  Gdi gdi_;
  std::map<long, HGDIOBJ> objects_;
  std::map<long, std::unique_ptr<Surface>> screens_;
};

// The dumps of a probe's output file, cut by the script's sizes; false if the
// file is short or long.
bool ReadDumps(const std::string& path, const Script& script, std::vector<Dump>* dumps);

// Two pictures of the same area side by side, ours | theirs, '#' where a
// pixel is not `background`.
std::string SideBySide(const Dump& ours, const Dump& theirs, int32_t x, int32_t y, int32_t w,
                       int32_t h, uint32_t background);

// Raw pixels, as the probe's `load` reads them; false if not written whole.
bool WriteRaw(const std::string& path, const std::vector<uint32_t>& pixels);

}  // namespace bf::test
