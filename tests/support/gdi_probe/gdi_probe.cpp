// gdi_probe.exe SCRIPT OUTPUT: makes the drawing calls of a script with the
// real GDI, on 32-bit DIB sections, and writes the pixels it is asked to dump.
// The test suite runs it under Wine and makes the same calls with our own GDI.
//
// A script is one call a line, words separated by blanks; ids name objects
// and contexts, numbers are decimal, colours are COLORREFs:
//   screen ID W H        a context on a W x H top-down 32-bit DIB section, zeroed
//   load ID FILE         its pixels from a raw file (W x H little-endian 0x00RRGGBB),
//                        named by its Unix path
//   dump ID              its pixels appended to the output, the same way
//   dc ID                CreateCompatibleDC(NULL)
//   bitmap ID DC W H     CreateCompatibleBitmap
//   pen ID STYLE WIDTH COLOR, brush ID COLOR, stock ID INDEX
//   select DC OBJECT ID  SelectObject; what it returns is named ID
//   delete ID, deletedc ID
//   ellipse DC L T R B, rectangle DC L T R B
//   bitblt DC X Y CX CY SRC XS YS ROP
//   stretchblt DC X Y CX CY SRC XS YS CXS CYS ROP
//   result OP ...        the call OP ..., its result (1 or 0) appended to the
//                        output as one pixel, whether it succeeded or not
// Exits 0 when every line was understood and every call succeeded, else 1
// with the line on stderr.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../gdi_script_line.h"

namespace {

// Files are named as the test suite names them, by their Unix paths: under
// Wine, drive Z: is the root.
FILE* Open(const std::string& path, const char* mode) {
  return std::fopen((path.size() > 0 && path[0] == '/' ? "Z:" + path : path).c_str(), mode);
}

struct Screen {
  HBITMAP bitmap = nullptr;
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
};

class Probe {
 public:
  explicit Probe(FILE* out) : out_(out) {}

  bool Run(const std::string& line) {
    const gdi_script::Line parsed = gdi_script::ReadLine(line);
    if (parsed.op.empty()) {
      return true;
    }
    known_ = true;
    const bool succeeded = Succeeded(parsed);
    const uint32_t result = succeeded ? 1 : 0;
    if (!known_) {
      return false;
    }
    return parsed.recorded ? std::fwrite(&result, 4, 1, out_) == 1 : succeeded;
  }

 private:
  // Makes the call of a line and says whether it succeeded; clears known_
  // for a line not understood.
  bool Succeeded(const gdi_script::Line& parsed) {
    const std::string& op = parsed.op;
    const std::vector<long>& n = parsed.n;
    const std::string& file = parsed.file;
    auto need = [&](size_t count) { return n.size() == count; };
    if (op == "screen" && need(3)) {
      return MakeScreen(n[0], n[1], n[2]);
    }
    if (op == "load" && need(1)) {
      return Load(n[0], file);
    }
    if (op == "dump" && need(1)) {
      return Dump(n[0]);
    }
    if (op == "dc" && need(1)) {
      return Keep(n[0], CreateCompatibleDC(nullptr));
    }
    if (op == "bitmap" && need(4)) {
      return Keep(n[0], CreateCompatibleBitmap(Dc(n[1]), n[2], n[3]));
    }
    if (op == "pen" && need(4)) {
      return Keep(n[0], CreatePen(n[1], n[2], static_cast<COLORREF>(n[3])));
    }
    if (op == "brush" && need(2)) {
      return Keep(n[0], CreateSolidBrush(static_cast<COLORREF>(n[1])));
    }
    if (op == "stock" && need(2)) {
      return Keep(n[0], GetStockObject(n[1]));
    }
    if (op == "select" && need(3)) {
      return Keep(n[2], SelectObject(Dc(n[0]), objects_[n[1]]));
    }
    if (op == "delete" && need(1)) {
      return DeleteObject(objects_[n[0]]) != 0;
    }
    if (op == "deletedc" && need(1)) {
      return DeleteDC(Dc(n[0])) != 0;
    }
    if (op == "ellipse" && need(5)) {
      return Ellipse(Dc(n[0]), n[1], n[2], n[3], n[4]) != 0;
    }
    if (op == "rectangle" && need(5)) {
      return Rectangle(Dc(n[0]), n[1], n[2], n[3], n[4]) != 0;
    }
    if (op == "bitblt" && need(9)) {
      return BitBlt(Dc(n[0]), n[1], n[2], n[3], n[4], Dc(n[5]), n[6], n[7],
                    static_cast<DWORD>(n[8])) != 0;
    }
    if (op == "stretchblt" && need(11)) {
      return StretchBlt(Dc(n[0]), n[1], n[2], n[3], n[4], Dc(n[5]), n[6], n[7], n[8], n[9],
                        static_cast<DWORD>(n[10])) != 0;
    }
    known_ = false;
    return false;
  }

  HDC Dc(long id) { return reinterpret_cast<HDC>(objects_[id]); }
  bool Keep(long id, HGDIOBJ object) {
    objects_[id] = object;
    return object != nullptr;
  }
  bool Keep(long id, HDC dc) { return Keep(id, reinterpret_cast<HGDIOBJ>(dc)); }
  bool Keep(long id, HBITMAP b) { return Keep(id, static_cast<HGDIOBJ>(b)); }
  bool Keep(long id, HPEN p) { return Keep(id, static_cast<HGDIOBJ>(p)); }
  bool Keep(long id, HBRUSH b) { return Keep(id, static_cast<HGDIOBJ>(b)); }

  bool MakeScreen(long id, long width, long height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc == nullptr || bitmap == nullptr || bits == nullptr) {
      return false;
    }
    SelectObject(dc, bitmap);
    Screen& s = screens_[id];
    s.bitmap = bitmap;
    s.bits = static_cast<uint32_t*>(bits);
    s.width = width;
    s.height = height;
    std::memset(s.bits, 0, static_cast<size_t>(width) * height * 4);
    return Keep(id, dc);
  }
  bool Load(long id, const std::string& file) {
    auto found = screens_.find(id);
    FILE* f = Open(file, "rb");
    if (found == screens_.end() || f == nullptr) {
      return false;
    }
    GdiFlush();
    const Screen& s = found->second;
    const size_t count = static_cast<size_t>(s.width) * s.height;
    const bool ok = std::fread(s.bits, 4, count, f) == count;
    std::fclose(f);
    return ok;
  }
  bool Dump(long id) {
    auto found = screens_.find(id);
    if (found == screens_.end()) {
      return false;
    }
    GdiFlush();
    const Screen& s = found->second;
    const size_t count = static_cast<size_t>(s.width) * s.height;
    return std::fwrite(s.bits, 4, count, out_) == count;
  }

  FILE* out_;
  bool known_ = true;  // whether the last line's operation was known
  std::map<long, HGDIOBJ> objects_;
  std::map<long, Screen> screens_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gdi_probe SCRIPT OUTPUT\n");
    return 2;
  }
  FILE* script = Open(argv[1], "rb");
  FILE* out = Open(argv[2], "wb");
  if (script == nullptr || out == nullptr) {
    std::fprintf(stderr, "gdi_probe: cannot open %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  Probe probe(out);
  char buffer[4096];
  int number = 0;
  while (std::fgets(buffer, sizeof buffer, script) != nullptr) {
    number++;
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    if (!probe.Run(line)) {
      std::fprintf(stderr, "gdi_probe: line %d failed: %s\n", number, line.c_str());
      return 1;
    }
  }
  std::fclose(script);
  return std::fclose(out) == 0 ? 0 : 1;
}
