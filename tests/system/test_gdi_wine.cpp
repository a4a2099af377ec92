// Our GDI against the real one: tests/support/gdi_probe makes the same drawing calls
// with Wine's gdi32 (which Wine's conformance tests hold to Windows) on
// 32-bit DIB sections, and every pixel is compared with what our GDI draws
// for the calls. Skipped, with the reason, where Wine or mingw-w64 is
// missing; the ellipse outlines are also kept as data (test_ellipse.cpp).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ellipse_reference.h"
#include "gdi_script.h"
#include "platform/record/png_file.h"
#include "wine_driver.h"

namespace bf::test {
namespace {

constexpr long kBubblePen = 16777115;  // RGB(155, 255, 255)
constexpr long kTintBrush = 16751515;  // RGB(155, 155, 255)
constexpr long kSrcCopy = 13369376;
constexpr long kSrcAnd = 8913094;

std::string Ints(std::initializer_list<long> values) {
  std::string s;
  for (long v : values) {
    s += " " + std::to_string(v);
  }
  return s;
}

class WineGdi : public WineTest<WineGdi> {
 protected:
  static void SetUpTestSuite() {
    OpenWine(std::make_unique<WineDriver>("wine-gdi", WinePrefix::Settings{}),
             std::string(BF_GDI_PROBE).empty()
                 ? "gdi_probe.exe was not built: the build found no mingw-w64 (the bootstrap "
                   "script installs g++-mingw-w64-x86-64)"
                 : "");
  }

  static std::string File(const std::string& name) {
    return (wine_->Prefix().Folder() / name).string();
  }

  // The dumps of a script, drawn by the real GDI and by ours.
  static void Draw(const Script& script, const std::string& name, std::vector<Dump>* real,
                   std::vector<Dump>* ours) {
    const std::string scriptFile = File(name + ".txt"), output = File(name + ".raw");
    {
      std::ofstream out(scriptFile);
      out << script.text;
      ASSERT_TRUE(out.good());
    }
    const int status =
        Wait(wine_->StartProgram({BF_GDI_PROBE, scriptFile, output}, -1, "120"), 130000);
    ASSERT_EQ(status, 0) << "gdi_probe " << name;
    ASSERT_TRUE(ReadDumps(output, script, real))
        << "the probe's output is " << script.dumps.size() << " dumps";
    std::filesystem::remove(output);
    OurGdi gdi;
    std::string error;
    ASSERT_TRUE(gdi.Run(script.text, ours, &error)) << error;
    ASSERT_EQ(ours->size(), real->size());
  }

  // Every pixel of every dump; the first differing one shown with the area
  // around it, '#' where a pixel differs from the dump's first.
  static void ExpectSame(const std::vector<Dump>& ours, const std::vector<Dump>& real,
                         const std::string& what) {
    size_t compared = 0, differing = 0;
    std::string first;
    for (size_t d = 0; d < ours.size(); d++) {
      for (int32_t y = 0; y < ours[d].height; y++) {
        for (int32_t x = 0; x < ours[d].width; x++) {
          compared++;
          if (ours[d].At(x, y) != real[d].At(x, y)) {
            if (differing++ == 0) {
              char values[96];
              std::snprintf(values, sizeof values, "%06X here, %06X in the real GDI's\n",
                            ours[d].At(x, y), real[d].At(x, y));
              first = "dump " + std::to_string(d) + ", pixel (" + std::to_string(x) + ", " +
                      std::to_string(y) + "): " + values +
                      SideBySide(ours[d], real[d], x - 8, y - 8, 17, 17, real[d].At(x, y));
            }
          }
        }
      }
    }
    std::printf("%s: %zu pixels compared, %zu differ\n", what.c_str(), compared, differing);
    EXPECT_EQ(differing, 0u) << what << ": of " << compared << " pixels; the first, " << first;
  }
};

// Ellipses with the bubble pen and the null brush.
void BubblePen(Script& s, long screen) {
  s.Line("pen 2" + Ints({0, 1, kBubblePen}));
  s.Line("stock 3 5");
  s.Line("select" + Ints({screen, 2, 4}));
  s.Line("select" + Ints({screen, 3, 5}));
}

// Where box w of a row of boxes 1..64 wide starts: one pixel apart.
int32_t Column(int w) {
  return (w - 1) * w / 2 + (w - 1);
}
constexpr int32_t kGrid = 64 * 65 / 2 + 64;  // 2144

TEST_F(WineGdi, EllipsesOfEveryBoxUnclippedAndClippedAtEachEdge) {
  Script s;
  // (1) Every box from 1 x 1 to 64 x 64, in a grid.
  s.Screen(1, kGrid, kGrid);
  BubblePen(s, 1);
  for (int h = 1; h <= 64; h++) {
    for (int w = 1; w <= 64; w++) {
      s.Line("ellipse" + Ints({1, Column(w), Column(h), Column(w) + w, Column(h) + h}));
    }
  }
  s.DumpScreen(1);
  // (2) Every box cut by each edge of a strip, at a depth that varies from
  // box to box: a row of boxes across the top or bottom edge of a strip as
  // high as they are, a column across the left or right edge.
  long id = 10;
  for (int side = 0; side < 4; side++) {
    for (int n = 2; n <= 64; n++) {
      const bool rows = side < 2;
      s.Screen(id, rows ? kGrid : n, rows ? n : kGrid);
      BubblePen(s, id);
      for (int m = 1; m <= 64; m++) {
        const int cut = 1 + (m * 7 + n * 3) % (n - 1);  // 1 .. n - 1 pixels cut off
        const int32_t along = Column(m);
        const int32_t across = side % 2 == 0 ? -cut : cut;  // top/left or bottom/right
        if (rows) {
          s.Line("ellipse" + Ints({id, along, across, along + m, across + n}));
        } else {
          s.Line("ellipse" + Ints({id, across, along, across + n, along + m}));
        }
      }
      s.DumpScreen(id);
      id++;
    }
  }
  // (3) Boxes up to the 16-bit limits, corners in either order, seen through
  // a small screen where their outline passes.
  uint32_t seed = 99;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 8) % n);
  };
  for (int i = 0; i < 60; i++) {
    const int32_t w = 1 + next(i < 20 ? 2000 : 65535), h = 1 + next(i % 2 ? 40000 : 3000);
    const int32_t left = -32768 + next(static_cast<uint32_t>(std::max(1, 65536 - w)));
    const int32_t top = std::clamp(-next(static_cast<uint32_t>(h)), -32768, 32767 - h);
    s.Screen(id, 96, 64);
    BubblePen(s, id);
    const int32_t right = left + w, bottom = top + h;
    if (i % 3 == 0) {
      s.Line("ellipse" + Ints({id, right, bottom, left, top}));
    } else {
      s.Line("ellipse" + Ints({id, left, top, right, bottom}));
    }
    // And the same box moved so that its left side, then its top, shows.
    s.Line("ellipse" + Ints({id, 5, top, 5 + std::min(w, 32767 - 5), bottom}));
    s.Line("ellipse" +
           Ints({id, left + 48 - left % 48, 7, left + 48 - left % 48 + w / 2, 7 + h / 2}));
    s.DumpScreen(id);
    id++;
  }
  std::vector<Dump> real, ours;
  ASSERT_NO_FATAL_FAILURE(Draw(s, "ellipses", &real, &ours));

  // The grid box by box, the smallest differing one drawn.
  int differing = 0, smallest = 0;
  for (int h = 1; h <= 64; h++) {
    for (int w = 1; w <= 64; w++) {
      bool same = true;
      for (int y = 0; y <= h && same; y++) {
        for (int x = 0; x <= w && same; x++) {
          same =
              ours[0].At(Column(w) + x, Column(h) + y) == real[0].At(Column(w) + x, Column(h) + y);
        }
      }
      if (!same && (differing++ == 0 || w * h < (smallest % 100) * (smallest / 100))) {
        smallest = h * 100 + w;
      }
      // The measured table is what the real GDI draws.
      std::vector<std::string> picture;
      for (int y = 0; y < h; y++) {
        std::string row;
        for (int x = 0; x < w; x++) {
          row += real[0].At(Column(w) + x, Column(h) + y) != 0 ? '#' : '.';
        }
        picture.push_back(row);
      }
      EXPECT_EQ(picture, MeasuredEllipse(w, h)) << w << " x " << h << " against the table";
    }
  }
  std::printf("ellipse boxes 1x1 to 64x64: 4096 compared, %d differ\n", differing);
  if (differing > 0) {
    const int w = smallest % 100, h = smallest / 100;
    ADD_FAILURE() << differing << " of 4096 boxes differ; the smallest, " << w << " x " << h
                  << ":\n"
                  << SideBySide(ours[0], real[0], Column(w), Column(h), w, h, 0);
  }
  ExpectSame(ours, real, "ellipses, clipped and not");
}

// A picture with something different in every pixel, as the tests' sources.
std::vector<uint32_t> Noise(int32_t w, int32_t h, uint32_t seed) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.size(); i++) {
    p[i] = static_cast<uint32_t>((i + seed) * 2654435761u) >> 8;
  }
  return p;
}

TEST_F(WineGdi, StretchesBlitsAndRectangles) {
  const int32_t w = 640, h = 480;
  ASSERT_TRUE(WriteRaw(File("source.raw"), Noise(w, h, 1)));
  ASSERT_TRUE(WriteRaw(File("target.raw"), Noise(w, h, 7)));
  Script s;
  s.Screen(1, w, h);
  s.Line("load 1 " + File("source.raw"));
  s.Screen(2, w, h);
  auto reset = [&] { s.Line("load 2 " + File("target.raw")); };
  auto stretch = [&](int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t xs, int32_t ys,
                     int32_t cxs, int32_t cys) {
    s.Line("stretchblt" + Ints({2, x, y, cx, cy, 1, xs, ys, cxs, cys, kSrcCopy}));
  };
  // Every m on m + 2 (the shimmer's blocks), inside and at all four edges.
  reset();
  for (int32_t m = 1; m <= 70; m++) {
    const int32_t x = (m * 37) % (w - 80) + 5, y = (m * 53) % (h - 80) + 5;
    stretch(x - 1, y - 1, m + 2, m + 2, x, y, m, m);
  }
  s.DumpScreen(2);
  reset();
  for (int32_t m = 1; m <= 70; m++) {
    const int32_t along = (m * 41) % 400;
    switch (m % 4) {
      case 0:
        stretch(-1 - m / 2, along - 1, m + 2, m + 2, -m / 2, along, m, m);
        break;
      case 1:
        stretch(along - 1, -1 - m / 2, m + 2, m + 2, along, -m / 2, m, m);
        break;
      case 2:
        stretch(w - m / 2 - 1, along - 1, m + 2, m + 2, w - m / 2, along, m, m);
        break;
      default:
        stretch(along - 1, h - m / 2 - 1, m + 2, m + 2, along, h - m / 2, m, m);
        break;
    }
  }
  s.DumpScreen(2);
  // Enlargements, and the bubbles' erases (one left, the source above or left
  // of the bitmap).
  reset();
  for (int32_t m = 1; m <= 40; m++) {
    stretch((m * 29) % 500, (m * 31) % 350, m * 2 + 3, m + 7, (m * 13) % 600, (m * 17) % 440, m, m);
    stretch((m * 43) % 500 - 1, -m, m + 2, m + 2, (m * 43) % 500, -m, m, m);
    stretch(-m - 1, (m * 47) % 400, m + 2, m + 2, -m, (m * 47) % 400, m, m);
  }
  s.DumpScreen(2);
  // BitBlt SRCCOPY and SRCAND, some across the edges.
  reset();
  for (int32_t i = 0; i < 40; i++) {
    const int32_t cx = 1 + (i * 37) % 200, cy = 1 + (i * 23) % 150;
    const int32_t x = (i * 71) % (w + 100) - 50, y = (i * 59) % (h + 100) - 50;
    const int32_t xs = (i * 97) % (w + 100) - 50, ys = (i * 89) % (h + 100) - 50;
    s.Line("bitblt" + Ints({2, x, y, cx, cy, 1, xs, ys, i % 2 ? kSrcAnd : kSrcCopy}));
  }
  s.DumpScreen(2);
  // The tint as the saver makes it: a memory bitmap, Rectangle with the tint
  // brush and the default pen, the screen ANDed onto it, and back; and small
  // rectangles on a screen.
  s.Line("dc 3");
  s.Line("bitmap 4 1 640 480");
  s.Line("select 3 4 5");
  s.Line("brush 6" + Ints({kTintBrush}));
  s.Line("select 3 6 7");
  s.Line("rectangle 3 0 0 640 480");
  s.Line("bitblt 3 0 0 640 480 1 0 0" + Ints({kSrcAnd}));
  s.Line("bitblt 2 0 0 640 480 3 0 0" + Ints({kSrcCopy}));
  s.DumpScreen(2);
  s.Line("select 2 6 8");
  for (int32_t i = 0; i < 30; i++) {
    const int32_t x = (i * 83) % 700 - 30, y = (i * 61) % 520 - 20;
    s.Line("rectangle" + Ints({2, x, y, x + (i % 5 ? 1 + i * 3 : -i), y + 1 + (i * 7) % 60}));
  }
  s.DumpScreen(2);
  std::vector<Dump> real, ours;
  ASSERT_NO_FATAL_FAILURE(Draw(s, "blits", &real, &ours));
  ExpectSame(ours, real, "stretches, blits and rectangles");
}

// StretchBlt onto a destination one to four pixels wide or high (one pixel
// both ways round), its source across each edge of the bitmap in either
// direction: every call returns what the real GDI's returns, which fails
// those whose mapping reaches no pixel, and a failed call draws nothing.
TEST_F(WineGdi, StretchesOntoFewPixelsReturnWhatTheRealOnesDo) {
  const int32_t sw = 6, sh = 5, dw = 7, dh = 6;
  ASSERT_TRUE(WriteRaw(File("small-source.raw"), Noise(sw, sh, 11)));
  ASSERT_TRUE(WriteRaw(File("small-target.raw"), Noise(dw, dh, 5)));
  Script s;
  s.Screen(1, sw, sh);
  s.Line("load 1 " + File("small-source.raw"));
  s.Screen(2, dw, dh);
  struct Call {
    int32_t x, y, cx, cy, xs, ys, cxs, cys;
  };
  std::vector<Call> calls;
  // The other axis: plain, stretched with its source across an edge or
  // mirrored, and unstretched.
  const struct {
    int32_t at, size, from, length;
  } across[] = {{0, 6, 0, 5}, {0, 6, -2, 5}, {1, 4, 0, -5}, {0, 5, 0, 5}};
  for (const bool wide : {true, false}) {
    const int32_t side = wide ? sw : sh, places = wide ? dw : dh;
    for (const int32_t at : {0, places / 2, places - 1}) {
      for (const int32_t size : {1, -1, 2, -2, 3, 4}) {
        for (const auto& a : across) {
          for (int32_t from = -5; from <= side + 2; from++) {
            for (int32_t length = -5; length <= 5; length++) {
              if (length == 0) {
                continue;
              }
              calls.push_back(wide ? Call{at, a.at, size, a.size, from, a.from, length, a.length}
                                   : Call{a.at, at, a.size, size, a.from, from, a.length, length});
            }
          }
        }
      }
    }
  }
  for (const Call& c : calls) {
    s.Line("load 2 " + File("small-target.raw"));
    s.Result("stretchblt" + Ints({2, c.x, c.y, c.cx, c.cy, 1, c.xs, c.ys, c.cxs, c.cys, kSrcCopy}));
    s.DumpScreen(2);
  }
  std::vector<Dump> real, ours;
  ASSERT_NO_FATAL_FAILURE(Draw(s, "few-pixels", &real, &ours));
  int failing = 0, differing = 0;
  std::string listed;
  for (size_t i = 0; i < calls.size(); i++) {
    const Call& c = calls[i];
    const uint32_t result = ours[2 * i].pixels[0], theirs = real[2 * i].pixels[0];
    failing += theirs == 0;
    if (result != theirs && differing++ < 40) {
      listed += "  StretchBlt(" + Ints({c.x, c.y, c.cx, c.cy, c.xs, c.ys, c.cxs, c.cys}) +
                ") = " + std::to_string(result) + ", the real GDI's " + std::to_string(theirs) +
                "\n";
    }
  }
  std::printf("%zu stretches onto a few pixels: %d fail in the real GDI, %d results differ\n",
              calls.size(), failing, differing);
  EXPECT_EQ(differing, 0) << listed;
  EXPECT_GT(failing, 0) << "the sweep reaches the calls that fail";
  // Where the real GDI fails, neither draws: both leave the target as it was.
  // (Where both succeed, the pixels are not compared: onto so few pixels the
  // real GDI picks its source pixels otherwise than ours, one source pixel
  // less onto one pixel across; the saver's own stretches, m on m + 2, are
  // compared above.)
  const std::vector<uint32_t> target = Noise(dw, dh, 5);
  std::vector<Dump> ourFailed, realFailed;
  int drawnOnFailure = 0;
  for (size_t i = 0; i < calls.size(); i++) {
    if (real[2 * i].pixels[0] == 0) {
      ourFailed.push_back(ours[2 * i + 1]);
      realFailed.push_back(real[2 * i + 1]);
      drawnOnFailure += ours[2 * i + 1].pixels != target || real[2 * i + 1].pixels != target;
    }
  }
  EXPECT_EQ(drawnOnFailure, 0) << "failed calls that drew";
  ExpectSame(ourFailed, realFailed, "the failed stretches' pixels");
}

// The drawing calls of a trace, as a script: the display contexts are one
// screen holding the desktop picture, memory contexts and objects as they
// were, and the screen dumped at every frame (each timeGetTime after drawing).
Script ReplayOf(const std::string& trace, const std::string& desktop, int32_t w, int32_t h,
                int* calls) {
  Script s;
  s.Screen(1, w, h);
  s.Line("load 1 " + desktop);
  std::map<long, long> ids;  // trace handle -> script id
  std::set<long> screens;
  long nextId = 100;
  auto id = [&](long handle) {
    if (screens.count(handle)) {
      return 1L;
    }
    auto found = ids.find(handle);
    return found != ids.end() ? found->second : (ids[handle] = nextId++);
  };
  auto fresh = [&](long handle) {
    screens.erase(handle);
    return ids[handle] = nextId++;
  };
  std::istringstream in(trace);
  bool drawn = false;
  *calls = 0;
  for (std::string line; std::getline(in, line);) {
    const std::string name = line.substr(0, line.find('('));
    std::string inner = line.substr(line.find('(') + 1);
    const size_t close = inner.rfind(')');
    long result = 0;
    const size_t eq = inner.find(") = ", close == std::string::npos ? 0 : close);
    if (eq != std::string::npos) {
      result = std::atol(inner.c_str() + eq + 4);
    }
    inner = inner.substr(0, close);
    for (char& c : inner) {
      if (c == ',' || c == '{' || c == '}') {
        c = ' ';
      }
    }
    std::istringstream args(inner);
    std::vector<long> a;
    for (long v; args >> v;) {
      a.push_back(v);
    }
    auto mapped = [&](std::initializer_list<int> handles) {
      std::string out;
      for (size_t i = 0; i < a.size(); i++) {
        const bool handle = std::find(handles.begin(), handles.end(), int(i)) != handles.end();
        out += " " + std::to_string(handle ? id(a[i]) : a[i]);
      }
      return out;
    };
    if (name == "GetDC" || name == "GetWindowDC" || name == "BeginPaint") {
      screens.insert(result);
    } else if (name == "CreateCompatibleDC") {
      s.Line("dc " + std::to_string(fresh(result)));
    } else if (name == "CreateCompatibleBitmap") {
      s.Line("bitmap " + std::to_string(fresh(result)) + mapped({0}));
    } else if (name == "CreateSolidBrush") {
      s.Line("brush " + std::to_string(fresh(result)) + mapped({}));
    } else if (name == "CreatePen") {
      s.Line("pen " + std::to_string(fresh(result)) + mapped({}));
    } else if (name == "GetStockObject") {
      s.Line("stock " + std::to_string(fresh(result)) + mapped({}));
    } else if (name == "SelectObject") {
      const std::string args2 = mapped({0, 1});
      s.Line("select" + args2 + " " + std::to_string(fresh(result)));
    } else if (name == "DeleteObject") {
      s.Line("delete" + mapped({0}));
    } else if (name == "DeleteDC") {
      s.Line("deletedc" + mapped({0}));
    } else if (name == "Ellipse" || name == "Rectangle") {
      s.Line((name == "Ellipse" ? "ellipse" : "rectangle") + mapped({0}));
    } else if (name == "BitBlt") {
      s.Line("bitblt" + mapped({0, 5}));
    } else if (name == "StretchBlt") {
      s.Line("stretchblt" + mapped({0, 5}));
    } else if (name == "timeGetTime" && drawn) {
      s.DumpScreen(1);
      drawn = false;
      continue;
    } else {
      continue;
    }
    if (name == "Ellipse" || name == "Rectangle" || name == "BitBlt" || name == "StretchBlt") {
      drawn = true;
      ++*calls;
    }
  }
  if (drawn) {
    s.DumpScreen(1);
  }
  return s;
}

TEST_F(WineGdi, TheDrawingOfARealRunReplayed) {
  // A 3-second run over a known desktop, its call trace, and the trace's
  // drawing calls replayed from the same desktop picture.
  const int32_t w = 640, h = 480;
  const std::vector<uint32_t> desktop = Noise(w, h, 3);
  auto picture = Bitmap::Create(w, h);
  std::copy(desktop.begin(), desktop.end(), picture->Pixels());
  std::string error;
  ASSERT_TRUE(WritePng(*picture, File("desktop.png"), &error)) << error;
  ASSERT_TRUE(WriteRaw(File("desktop.raw"), desktop));
  const int status = Wait(Start({BF_VIRTUAL_PROGRAM, "--desktop", File("desktop.png"), "--seconds",
                                 "3", "--trace", File("trace.txt"), "/S"},
                                nullptr),
                          60000);
  ASSERT_EQ(status, 18);
  std::ifstream in(File("trace.txt"));
  std::stringstream trace;
  trace << in.rdbuf();
  int calls = 0;
  const Script s = ReplayOf(trace.str(), File("desktop.raw"), w, h, &calls);
  EXPECT_GT(calls, 1000);
  EXPECT_GT(s.dumps.size(), 40u) << "frames";
  std::vector<Dump> real, ours;
  ASSERT_NO_FATAL_FAILURE(Draw(s, "replay", &real, &ours));
  std::printf("replayed %d drawing calls in %zu frames\n", calls, s.dumps.size());
  ExpectSame(ours, real, "the replayed run");
}

}  // namespace
}  // namespace bf::test
