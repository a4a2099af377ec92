/*
 * Builds drawing scripts, runs them on our own GDI and gathers the pixels for comparison with the
 * real GDI's. As a script is written, the size of each picture it will output is noted in order;
 * ReadDumps relies on that order, because the raw output file carries no sizes. OurGdi takes the
 * same text line by line, with its objects and screens kept under the script's ids from one line
 * to the next, and yields its pictures in the same order.
 */
#include "gdi_script.h"

#include <cstdio>
#include <sstream>

#include "gdi_script_line.h"

namespace bf::test {

void Script::Screen(long id, int32_t w, int32_t h) {
  screens[id] = {w, h};
  Line("screen " + std::to_string(id) + " " + std::to_string(w) + " " + std::to_string(h));
}

void Script::DumpScreen(long id) {
  // The size is taken as it stands at this point in the script; at() throws for an id that Screen
  // was never given.
  dumps.push_back(screens.at(id));
  Line("dump " + std::to_string(id));
}

struct OurGdi::Surface : DrawTarget {
  std::unique_ptr<Bitmap> bitmap;
  Canvas Pixels() override { return bitmap->View(); }
  Rect Clip() override { return bitmap->View().Bounds(); }
};

OurGdi::OurGdi() : gdi_(handles_) {}
// Defined here, where Surface is complete, because destroying the surfaces that screens_ owns
// needs the full type.
OurGdi::~OurGdi() = default;

bool OurGdi::Run(const std::string& script, std::vector<Dump>* dumps, std::string* error) {
  std::istringstream in(script);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    number++;
    // The first failing line ends the run; pictures dumped before it stay in dumps.
    if (!RunLine(line, dumps)) {
      *error = "line " + std::to_string(number) + " failed: " + line;
      return false;
    }
  }
  return true;
}

void Script::Result(const std::string& line) {
  // A recorded result is one pixel in the output, so it takes a 1 x 1 place among the dumps, and
  // later pictures are read from the right offset.
  dumps.push_back({1, 1});
  Line("result " + line);
}

bool OurGdi::RunLine(const std::string& line, std::vector<Dump>* dumps) {
  const gdi_script::Line parsed = gdi_script::ReadLine(line);
  if (parsed.op.empty()) {
    return true;
  }
  // known_ tells a line that was not understood from a call that failed. Under "result" a failed
  // call is recorded as 0 and the run goes on, but an unknown operation or a wrong count of
  // numbers still stops it.
  known_ = true;
  const bool succeeded = Succeeded(parsed, dumps);
  if (!known_) {
    return false;
  }
  if (parsed.recorded) {
    dumps->push_back(Dump{1, 1, {succeeded ? 1u : 0u}});
    return true;
  }
  return succeeded;
}

bool OurGdi::Succeeded(const gdi_script::Line& parsed, std::vector<Dump>* dumps) {
  const std::string& op = parsed.op;
  const std::vector<long>& n = parsed.n;
  const std::string& file = parsed.file;
  auto need = [&](size_t count) { return n.size() == count; };
  auto dc = [&](long id) { return static_cast<HDC>(objects_[id]); };
  auto keep = [&](long id, HGDIOBJ object) {
    objects_[id] = object;
    return object != 0;
  };
  // Our GDI is given 16-bit coordinates and sizes, so a script's number beyond that range wraps:
  // 40000 arrives as -25536.
  auto i16 = [&](size_t i) { return static_cast<int16_t>(n[i]); };
  if (op == "screen" && need(3)) {
    auto surface = std::make_unique<Surface>();
    surface->bitmap = Bitmap::Create(static_cast<int32_t>(n[1]), static_cast<int32_t>(n[2]), 0);
    if (!surface->bitmap) {
      return false;
    }
    const HDC hdc = gdi_.CreateDisplayContext(surface.get());
    // The context was given only a bare pointer to the surface; screens_ keeps it alive, and load
    // and dump find its pixels there.
    screens_[n[0]] = std::move(surface);
    return keep(n[0], hdc);
  }
  if ((op == "load" || op == "dump") && need(1)) {
    auto found = screens_.find(n[0]);
    if (found == screens_.end()) {
      return false;
    }
    Bitmap& b = *found->second->bitmap;
    const size_t count = static_cast<size_t>(b.Width()) * b.Height();
    if (op == "dump") {
      // The pixels are copied, so later drawing on the screen leaves this dump as it was.
      dumps->push_back(Dump{b.Width(), b.Height(), {b.Pixels(), b.Pixels() + count}});
      return true;
    }
    FILE* f = std::fopen(file.c_str(), "rb");
    const bool ok = f != nullptr && std::fread(b.Pixels(), 4, count, f) == count;
    if (f != nullptr) {
      std::fclose(f);
    }
    return ok;
  }
  if (op == "dc" && need(1)) {
    return keep(n[0], gdi_.CreateCompatibleDC(0));
  }
  if (op == "bitmap" && need(4)) {
    return keep(n[0], gdi_.CreateCompatibleBitmap(dc(n[1]), i16(2), i16(3)));
  }
  if (op == "pen" && need(4)) {
    return keep(n[0], gdi_.CreatePen(i16(1), i16(2), static_cast<COLORREF>(n[3])));
  }
  if (op == "brush" && need(2)) {
    return keep(n[0], gdi_.CreateSolidBrush(static_cast<COLORREF>(n[1])));
  }
  if (op == "stock" && need(2)) {
    return keep(n[0], gdi_.GetStockObject(i16(1)));
  }
  if (op == "select" && need(3)) {
    // The object that was selected before gets an id of its own, so a later line can select it
    // back.
    return keep(n[2], gdi_.SelectObject(dc(n[0]), objects_[n[1]]));
  }
  if (op == "delete" && need(1)) {
    return gdi_.DeleteObject(objects_[n[0]]) != 0;
  }
  if (op == "deletedc" && need(1)) {
    return gdi_.DeleteDC(dc(n[0])) != 0;
  }
  if (op == "ellipse" && need(5)) {
    return gdi_.Ellipse(dc(n[0]), i16(1), i16(2), i16(3), i16(4)) != 0;
  }
  if (op == "rectangle" && need(5)) {
    return gdi_.Rectangle(dc(n[0]), i16(1), i16(2), i16(3), i16(4)) != 0;
  }
  if (op == "bitblt" && need(9)) {
    return gdi_.BitBlt(dc(n[0]), i16(1), i16(2), i16(3), i16(4), dc(n[5]), i16(6), i16(7),
                       static_cast<DWORD>(n[8])) != 0;
  }
  if (op == "stretchblt" && need(11)) {
    return gdi_.StretchBlt(dc(n[0]), i16(1), i16(2), i16(3), i16(4), dc(n[5]), i16(6), i16(7),
                           i16(8), i16(9), static_cast<DWORD>(n[10])) != 0;
  }
  known_ = false;
  return false;
}

bool ReadDumps(const std::string& path, const Script& script, std::vector<Dump>* dumps) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  bool ok = true;
  for (const auto& [w, h] : script.dumps) {
    Dump d{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
    if (std::fread(d.pixels.data(), 4, d.pixels.size(), f) != d.pixels.size()) {
      ok = false;
      break;
    }
    for (uint32_t& p : d.pixels) {
      // Only the colour is compared: the top byte is cleared, so 0xFF123456 becomes 0x123456.
      p &= 0xFFFFFF;
    }
    dumps->push_back(std::move(d));
  }
  // Bytes left over after the last expected picture also count as failure, since the output then
  // does not match the script.
  ok = ok && std::fgetc(f) == EOF;
  std::fclose(f);
  return ok;
}

std::string SideBySide(const Dump& ours, const Dump& theirs, int32_t x, int32_t y, int32_t w,
                       int32_t h, uint32_t background) {
  std::string out = "ours | real GDI\n";
  auto row = [&](const Dump& d, int32_t yy) {
    std::string s;
    for (int32_t xx = x; xx < x + w; xx++) {
      // The window may reach past either picture, which may differ in size; places outside are
      // blank, so the columns stay aligned.
      const bool inside = xx >= 0 && yy >= 0 && xx < d.width && yy < d.height;
      s += !inside ? ' ' : d.At(xx, yy) != background ? '#' : '.';
    }
    return s;
  };
  for (int32_t yy = y; yy < y + h; yy++) {
    out += row(ours, yy) + " | " + row(theirs, yy) + "\n";
  }
  return out;
}

bool WriteRaw(const std::string& path, const std::vector<uint32_t>& pixels) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool written = std::fwrite(pixels.data(), 4, pixels.size(), f) == pixels.size();
  // The file is closed even after a short write, and a failed close counts too, since buffered
  // pixels may reach the disk only then.
  return (std::fclose(f) == 0) && written;
}

}  // namespace bf::test
