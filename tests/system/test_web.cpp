// The saver's web page in the system's headless Chromium, driven by
// playwright-core (tests/support/web/drive.mjs): the deterministic page draws what the
// virtual display draws, pixel for pixel; the about box ends with 0; the
// interactive page runs on a shared screen, taken from the share's first
// settled frame, or on a dropped picture when the screen is refused, ends on
// a typed character and shows Start again; full screen, it locks the pointer
// and follows the hand's motion; a resize ends it. Every failure is said on
// the page, with Start working after; the site's folder holds the site only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fish.h"
#include "platform/record/png_file.h"
#include "run_program.h"
#include "traced_pace.h"

namespace bf {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::ReadWhole;
using test::RunProgram;

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((fs::path(dir.empty() ? "." : dir) / name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Why the browser tests cannot run here, or empty when they can.
std::string Missing() {
  if (std::string(BF_WEB_SITE).empty()) {
    return "Emscripten (emcmake) was not found when this build was configured, so there is no "
           "web site; bash scripts/bootstrap.sh test installs it";
  }
  if (!OnPath("chromium")) {
    return "chromium is not installed (apt-get install chromium)";
  }
  if (!OnPath("node")) {
    return "node is not installed";
  }
  if (!fs::exists(fs::path(BF_PLAYWRIGHT_CORE) / "package.json")) {
    return std::string("playwright-core is not in ") + BF_PLAYWRIGHT_CORE +
           " (bash scripts/bootstrap.sh test installs it from the npm registry)";
  }
  return "";
}

class WebPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = Missing(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    dir_ = fs::temp_directory_path() /
           ("bf-web-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) {
      fs::remove_all(dir_);
    }
  }

  // Runs the driver; its `name value` lines.
  std::map<std::string, std::string> Drive(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"node", BF_WEB_DRIVER, BF_WEB_SITE, dir_.string()};
    command.insert(command.end(), args.begin(), args.end());
    const ProgramResult run =
        RunProgram(command, dir_, {{"PLAYWRIGHT_CORE", BF_PLAYWRIGHT_CORE}}, 300000);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, std::string> seen;
    std::stringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t blank = line.find(' ');
      if (blank != std::string::npos) {
        seen[line.substr(0, blank)] = line.substr(blank + 1);
      }
    }
    return seen;
  }

  // The pixels (0x00RRGGBB) of an RGBA file the driver wrote.
  std::vector<uint32_t> Pixels(const std::string& name) {
    const std::string bytes = ReadWhole(dir_ / name);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    for (size_t i = 0; i < pixels.size(); i++) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + 4 * i);
      pixels[i] = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
    return pixels;
  }

  fs::path dir_;
};

TEST_F(WebPage, DeterministicPageHoldsTheVirtualDisplaysScreenshot) {
  const struct {
    int width, height;
    const char* seconds;
    const char* fps;  // nullptr: the default
  } cases[] = {
      {640, 480, "12", nullptr},
      {320, 240, "2", nullptr},
      {333, 177, "3.5", "50"},
      {800, 600, "0.3", "7"},
  };
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " " + c.seconds + " s");
    const fs::path shot = dir_ / (size + ".png");
    std::vector<std::string> native = {
        BF_VIRTUAL_PROGRAM, "--size", size, "--seconds", c.seconds, "--screenshot", shot.string()};
    std::string query = "seconds=" + std::string(c.seconds) + "&size=" + size;
    if (c.fps != nullptr) {
      native.insert(native.end(), {"--fps", c.fps});
      query += "&fps=" + std::string(c.fps);
    }
    native.push_back("/S");
    const ProgramResult virt = RunProgram(native, dir_);
    ASSERT_EQ(virt.status, 18) << virt.err;
    std::string error;
    const auto expected = ReadPng(shot.string(), &error);
    ASSERT_TRUE(expected) << error;

    auto seen = Drive({"page", query});
    EXPECT_EQ(seen["status"], "18");
    ASSERT_EQ(seen["width"], std::to_string(c.width));
    ASSERT_EQ(seen["height"], std::to_string(c.height));
    const std::vector<uint32_t> canvas = Pixels("canvas.rgba");
    ASSERT_EQ(canvas.size(), static_cast<size_t>(c.width) * c.height);
    size_t differ = 0;
    std::string first;
    for (int y = 0; y < c.height; y++) {
      for (int x = 0; x < c.width; x++) {
        const uint32_t want = expected->At(x, y);
        const uint32_t got = canvas[static_cast<size_t>(y) * c.width + x];
        if (want != got && differ++ == 0) {
          std::ostringstream where;
          where << std::hex << "first at (" << std::dec << x << ", " << y << "): " << std::hex
                << got << " instead of " << want;
          first = where.str();
        }
      }
    }
    EXPECT_EQ(differ, 0u) << first;
  }
}

TEST_F(WebPage, AboutBoxIsTheDialogAndEndsWithZero) {
  auto seen = Drive({"page", "args=&size=320x240"});
  EXPECT_EQ(seen["status"], "0");
  EXPECT_EQ(seen["messages"], "1");
  EXPECT_NE(seen["message"].find("\"caption\":\"THIS SAVER CAN NOT BE CONFIGURED !\""),
            std::string::npos)
      << seen["message"];
}

// How much of the canvas is the picture with the saver's tint (white becomes
// RGB(155,155,255)): the first frames, with few shimmer blocks yet, the ring
// round the edge and the fish aside.
double TintedShare(const std::vector<uint32_t>& canvas, const std::vector<uint32_t>& picture) {
  if (canvas.empty() || canvas.size() != picture.size()) {
    return 0;
  }
  size_t same = 0;
  for (size_t i = 0; i < canvas.size(); i++) {
    same += canvas[i] == (picture[i] & 0x9B9BFFu) ? 1 : 0;
  }
  return static_cast<double>(same) / static_cast<double>(canvas.size());
}

TEST_F(WebPage, SharedScreenIsTintedAndATypedCharacterEndsIt) {
  auto seen = Drive({"capture"});
  EXPECT_EQ(seen["width"], "800");
  EXPECT_EQ(seen["height"], "600");
  EXPECT_EQ(seen["status"], "18");
  EXPECT_EQ(seen["start"], "1");
  const std::vector<uint32_t> picture = Pixels("picture.rgba");
  // A snapshot was taken, and it is not one colour.
  ASSERT_EQ(picture.size(), 800u * 600u);
  EXPECT_NE(std::count(picture.begin(), picture.end(), picture[0]),
            static_cast<std::ptrdiff_t>(picture.size()));
  EXPECT_GT(TintedShare(Pixels("canvas.rgba"), picture), 0.9);
}

// The interactive page's call trace (?trace=1), and from it the pace: the
// virtual display's frames and ticks a second at the default machine
// speed, though at each tick the saver's own SetCursorPos queues a move.
TEST_F(WebPage, TheTraceHoldsTheVirtualDisplaysPace) {
  auto seen = Drive({"trace"});
  EXPECT_EQ(seen["status"], "18");
  ASSERT_EQ(seen["traced"], "1");
  const std::string text = ReadWhole(dir_ / "trace.txt");
  EXPECT_EQ(text.rfind("LoadIcon(", 0), 0u) << "the virtual display's lines, from the first call";
  const test::TracedPace pace = test::PaceOfTrace(text);
  test::ExpectVirtualPace(pace, test::VirtualPace(pace.seconds, dir_), "the page");
}

TEST_F(WebPage, CtrlWithAnotherScriptsLetterIsThatKeysControlCharacter) {
  // The key's place goes with it (KeyA is the A key, evdev code 30), so
  // that Ctrl+ф is Ctrl+A, 0x01, which ends the saver as any character does.
  auto seen = Drive({"ctrl-letter"});
  // ф is keysym 0x1000444; Ctrl is 0xFFE3, with the first number (128) of
  // the keys other than the letters.
  EXPECT_EQ(seen["queued"],
            "1,65507,128,1,1,0 1,16778308,30,1,1,0 1,16778308,30,0,1,0 "
            "1,65507,128,0,0,0");
  EXPECT_EQ(seen["status"], "18");
}

TEST_F(WebPage, RefusedScreenTakesTheDroppedPicture) {
  // A picture of the page's size, so that it reaches the saver unscaled:
  // squares of flat colours, large beside the one pixel that a shimmer
  // block's magnification moves an edge by.
  auto png = Bitmap::Create(800, 600, 0);
  ASSERT_TRUE(png);
  for (int y = 0; y < 600; y++) {
    for (int x = 0; x < 800; x++) {
      const auto cell = static_cast<uint32_t>(x / 80 + 10 * (y / 80));
      png->Set(x, y, (cell * 0x2F1B37u) & 0xFFFFFFu);
    }
  }
  const fs::path file = dir_ / "dropped.png";
  std::string error;
  ASSERT_TRUE(WritePng(*png, file.string(), &error)) << error;

  auto seen = Drive({"refused", file.string()});
  EXPECT_EQ(seen["status"], "18");
  EXPECT_EQ(seen["start"], "1");
  const std::vector<uint32_t> picture = Pixels("picture.rgba");
  ASSERT_EQ(picture.size(), 800u * 600u);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), png->Pixels()));
  EXPECT_GT(TintedShare(Pixels("canvas.rgba"), picture), 0.9);
}

// Headless Chromium grants the lock once the page is full screen. The hand's
// motion reaches the saver in device pixels (CSS pixels times the ratio of
// two here), summed over however many events the browser made of it.
TEST_F(WebPage, LockedPointerGivesTheHandsMotionAndGoesWithTheSaver) {
  auto seen = Drive({"lock"});
  EXPECT_EQ(seen["locked"], "screen");
  EXPECT_EQ(seen["width"], "1600");
  EXPECT_EQ(seen["height"], "1200");
  // The fish at a desktop's cursor size: twice its pixels, at 2 device
  // pixels a CSS one.
  const std::vector<uint32_t> canvas = Pixels("canvas.rgba");
  EXPECT_TRUE(test::FindFish(canvas, 1600, 1200, test::FishSprites(2)).has_value());
  EXPECT_FALSE(test::FindFish(canvas, 1600, 1200, test::FishSprites(1)).has_value());
  std::stringstream queued(seen["queued"]);
  std::string event;
  int events = 0, dx = 0, dy = 0;
  while (queued >> event) {
    int type = 0, kind = 0, x = 0, y = 0, flags = 0, button = 0;
    ASSERT_EQ(
        std::sscanf(event.c_str(), "%d,%d,%d,%d,%d,%d", &type, &kind, &x, &y, &flags, &button), 6)
        << event;
    EXPECT_EQ(type, 2) << event;
    EXPECT_EQ(kind, 3) << event << ": motion, not a position";
    EXPECT_EQ(flags, 0) << event;
    dx += x;
    dy += y;
    events++;
  }
  EXPECT_GE(events, 1);
  EXPECT_LE(events, 3);
  // (400, 300) to (410, 305), (407, 312) and (395, 290) CSS pixels.
  EXPECT_EQ(dx, -10);
  EXPECT_EQ(dy, -20);
  // A move with the left button held ended it, and the lock went.
  EXPECT_EQ(seen["status"], "18");
  EXPECT_EQ(seen["unlocked"], "1");
}

// The snapshot is the share's first settled frame: the stream's first
// frames, dimmed as a desktop's compositor fades the chooser away, or of
// another size, are not the picture. The stand-in stream (squares of flat
// colours at a level of their brightness) is the test's own; the saver must
// get its last picture exactly.
TEST_F(WebPage, SharedScreenIsTakenFromItsFirstSettledFrame) {
  const struct {
    const char* what;
    const char* script;
  } cases[] = {
      {"dark, then the picture, frames only on a change",
       R"({"steps":[{"at":0,"w":800,"h":600,"level":0.4},{"at":150,"w":800,"h":600,"level":1}]})"},
      {"a fade from dark, a frame every 20 ms",
       R"({"every":20,"steps":[{"at":0,"w":800,"h":600,"level":0.2},)"
       R"({"at":40,"w":800,"h":600,"level":0.3},{"at":80,"w":800,"h":600,"level":0.4},)"
       R"({"at":120,"w":800,"h":600,"level":0.55},{"at":160,"w":800,"h":600,"level":0.7},)"
       R"({"at":200,"w":800,"h":600,"level":0.85},{"at":240,"w":800,"h":600,"level":0.95},)"
       R"({"at":280,"w":800,"h":600,"level":1}]})"},
      {"another size first",
       R"({"every":30,"steps":[{"at":0,"w":640,"h":360,"level":1},{"at":150,"w":800,"h":600,"level":1}]})"},
      {"one frame and no more", R"({"steps":[{"at":0,"w":800,"h":600,"level":1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto seen = Drive({"settle", c.script});
    EXPECT_EQ(seen["status"], "18");
    // The whole screen, without the compositor's arrow, this tab not offered.
    for (const char* asked : {R"("cursor":"never")", R"("displaySurface":"monitor")",
                              R"("selfBrowserSurface":"exclude")",
                              R"("surfaceSwitching":"exclude")", R"("audio":false)"}) {
      EXPECT_NE(seen["asked"].find(asked), std::string::npos) << seen["asked"];
    }
    const std::vector<uint32_t> picture = Pixels("picture.rgba");
    const std::vector<uint32_t> expected = Pixels("expected.rgba");
    ASSERT_EQ(picture.size(), 800u * 600u);
    ASSERT_EQ(expected.size(), picture.size());
    size_t differ = 0;
    for (size_t i = 0; i < picture.size(); i++) {
      differ += picture[i] != expected[i] ? 1 : 0;
    }
    EXPECT_EQ(differ, 0u);
  }
}

// What the page says for each query it cannot run, in words on the page;
// and Start, after each, runs the saver on the shared screen.
TEST_F(WebPage, FailuresAreSaidOnThePageAndStartWorksAfter) {
  // A query refused (status 2) is said as "This address cannot be run: "
  // with the reason, then what the page takes; the memory left (which the
  // page's own use moves) is "N".
  const struct {
    const char* query;
    const char* said;
    const char* status;
  } cases[] = {
      {"size=0x0", "size: '0x0' is not WIDTHxHEIGHT with each from 1 to 32767", "2"},
      {"size=32768x1", "size: '32768x1' is not WIDTHxHEIGHT with each from 1 to 32767", "2"},
      {"size=20000x20000",
       "The saver could not start: the screen's 4 pictures of 20000x20000 pixels need 6104 MiB, "
       "and only N MiB of memory are available.",
       "255"},
      {"fps=2.5", "fps: '2.5' is not a whole number from 1 to 100000", "2"},
      {"seconds=1e1", "seconds: '1e1' is not a number of seconds from 0 to 3600", "2"},
      {"seconds=0x10", "seconds: '0x10' is not a number of seconds from 0 to 3600", "2"},
      {"speed=2.5", "speed: '2.5' is not a whole number from 0 to 100000", "2"},
      {"colour=blue", "'colour' is not one of seconds, size, fps, args, speed and trace", "2"},
  };
  std::vector<std::string> args = {"said"};
  for (const auto& c : cases) {
    args.push_back(c.query);
  }
  auto seen = Drive(args);
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.query);
    const std::string n = std::to_string(i);
    std::string said = seen["said" + n];
    // The memory left, as "N".
    const std::regex figure("only [0-9]+ MiB");
    said = std::regex_replace(said, figure, "only N MiB");
    const std::string want =
        std::string(c.status) == "2"
            ? "This address cannot be run: " + std::string(c.said) +
                  ". The page takes ?seconds=S&size=WxH&fps=N&args=A for the deterministic "
                  "page, or ?speed=N; Start runs the saver on your screen."
            : std::string(c.said);
    EXPECT_EQ(said, "\"" + want + "\"");
    EXPECT_EQ(seen["status" + n], c.status);
    EXPECT_EQ(seen["after" + n], "18");
  }
}

// Opened from a file, the page cannot load the saver; it says how to serve
// it instead of staying black.
TEST_F(WebPage, OpenedFromAFileItSaysHowToServeIt) {
  auto seen = Drive({"file"});
  const std::string folder = fs::path(BF_WEB_SITE).string() + "/";
  EXPECT_EQ(seen["said"],
            "\"This page cannot run opened from a file: the browser does not let it load the "
            "saver from there. Serve its folder over http on this machine and open it "
            "there:\\npython3 -m http.server -b 127.0.0.1 -d '" +
                folder + "'\\nthen open http://127.0.0.1:8000/\"");
  EXPECT_EQ(seen["start"], "0");
}

// A window resized under the saver ends it, as a desktop's screen that
// changes size does; the page says why.
TEST_F(WebPage, AWindowResizedMidRunEndsIt) {
  auto seen = Drive({"resize"});
  EXPECT_EQ(seen["queued"], "3,640,480,0,0,0");
  EXPECT_EQ(seen["status"], "18");
  EXPECT_EQ(seen["said"],
            "\"The window changed from 800x600 to 640x480 pixels, which the saver cannot "
            "follow, so it ended.\"");
}

// A file server serves all of a folder: the site's holds the site only, and
// its favicon is the saver's icon.
TEST_F(WebPage, TheSitesFolderHoldsTheSiteAndItsIcon) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(BF_WEB_SITE)) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"bubblefish.js", "bubblefish.wasm", "favicon.ico",
                                          "index.html", "page.css", "page.js"}));
  auto seen = Drive({"favicon"});
  EXPECT_EQ(seen["type"], "image/vnd.microsoft.icon");
  const std::string icon = ReadWhole(dir_ / "favicon.ico");
  EXPECT_FALSE(icon.empty());
  EXPECT_EQ(icon, ReadWhole(fs::path(BF_RESOURCE_DIR) / "bubblefish.ico"));
}

}  // namespace
}  // namespace bf
