// bubblefish.scr, the saver on the real Windows API, run by Wine on an Xvfb
// of its own: the screen it shows is checked pixel by pixel against the
// picture under it and against what our own virtual display makes of the same
// picture. Skipped, with the reason, where Wine or the cross-built saver is
// missing.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fish.h"
#include "harness.h"
#include "platform/engine/resources.h"
#include "platform/record/png_file.h"
#include "run_program.h"
#include "traced_pace.h"
#include "wine_driver.h"

#include <X11/extensions/Xfixes.h>

namespace {

using namespace bf::test;

constexpr uint32_t kBubble = 0x9BFFFF;
constexpr int kWidth = kScreenWidth;
constexpr int kHeight = kScreenHeight;

class Wine : public WineTest<Wine> {
 protected:
  static void SetUpTestSuite() { OpenWine(std::make_unique<WineDriver>()); }

  static std::vector<uint32_t> Screen() { return wine_->Screen(); }
  static bool ShowingSnapshot() { return wine_->Showing(); }
  static uint32_t Picture(int x, int y) { return KnownPicture(x, y); }
  static uint32_t Tinted(int x, int y) { return WineDriver::Tinted(x, y); }
  static bool Steady(int x, int y) { return WineDriver::Steady(x, y); }
  // A shown pixel that the saver can have drawn: the snapshot's own, one
  // that a magnified block or a bubble's erase moved by at most two pixels,
  // or the bubble pen's.
  static bool Explained(const std::vector<uint32_t>& shown, int x, int y) {
    const uint32_t p = shown[y * kWidth + x];
    return p == kBubble ||
           WineDriver::AnyWithinTwo(x, y, [p](int sx, int sy) { return p == Tinted(sx, sy); });
  }
  static std::optional<FishAt> FishIn(const std::vector<uint32_t>& shown) {
    static const std::vector<Sprite> sprites = FishSprites();
    return FindFish(shown, kWidth, kHeight, sprites);
  }

  // What the virtual display shows after two virtual seconds of the saver
  // over the same picture.
  static std::vector<uint32_t> VirtualScreen() {
    bf::VirtualOptions options;
    options.width = kWidth;
    options.height = kHeight;
    SaverRun run(options);
    bf::VirtualDisplay& display = run.Display();
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        display.Desktop().Pixels()[y * kWidth + x] = Picture(x, y);
      }
    }
    display.RefreshScreen();
    // Taken between two frames, just before the key that ends the run.
    std::vector<uint32_t> shown;
    display.ScheduleAction(1999, [&] {
      const uint32_t* p = display.Screen().Pixels();
      shown.assign(p, p + kWidth * kHeight);
    });
    run.StopAt(2000);
    EXPECT_EQ(run.Run("/S"), 18);
    return shown;
  }

  // Writes a screen to the working folder, to be looked at: on a failure,
  // or always with BF_KEEP_SCREENS set.
  static void Keep(const std::vector<uint32_t>& pixels, const std::string& name) {
    auto bitmap = bf::Bitmap::Create(kWidth, kHeight);
    std::copy(pixels.begin(), pixels.end(), bitmap->Pixels());
    std::string error;
    const std::string path = (std::filesystem::current_path() / name).string();
    if (bf::WritePng(*bitmap, path, &error)) {
      std::fprintf(stderr, "the screen is kept in %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
    }
  }
};

TEST_F(Wine, ShowsWhatTheVirtualDisplayShowsWithTheXCursorHidden) {
  const pid_t saver = wine_->StartSaver({"/s"});
  if (!WaitFor(ShowingSnapshot, wine_->Patient().showMs)) {
    Keep(Screen(), "wine-screen.png");
    FAIL() << "the saver's window shows the snapshot";
  }

  // The real cursor is hidden over the saver's window: the fish is drawn
  // into it instead, by its own pixels (it swims: Desktops.*/Wine), while the
  // real pointer stays where it was.
  const std::optional<Where> pointer = wine_->RealPointer();
  EXPECT_TRUE(WaitFor(
      [&] {
        XFixesCursorImage* image = XFixesGetCursorImage(wine_->Connection());
        bool hidden = image != nullptr;
        for (int i = 0; hidden && i < image->width * image->height; i++)
          hidden = static_cast<uint32_t>(image->pixels[i]) >> 24 == 0;
        if (image != nullptr)
          XFree(image);
        return hidden;
      },
      20000))
      << "the X cursor over the saver is empty";
  EXPECT_EQ(wine_->RealPointer()->x, pointer->x);
  EXPECT_EQ(wine_->RealPointer()->y, pointer->y);

  // Every pixel is the tinted picture or what a block or a bubble made of
  // it, and wherever neither can reach, it is exactly what the virtual
  // display shows there.
  // The fish's own pixels are left out: all of it is drawn, every pixel
  // as its cursor has it.
  std::vector<uint32_t> shown;
  std::optional<FishAt> fish;
  ASSERT_TRUE(WaitFor([&] { return (fish = FishIn(shown = Screen())).has_value(); }, 20000));
  std::vector<bool> fishPixel(shown.size(), false);
  for (const auto& [sx, sy] : fish->sprite->points)
    fishPixel[static_cast<size_t>(fish->top + sy) * kWidth + fish->left + sx] = true;
  const std::vector<uint32_t> virtualShown = VirtualScreen();
  ASSERT_EQ(virtualShown.size(), shown.size());
  int unexplained = 0, compared = 0, agreeing = 0, moved = 0;
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      const size_t i = static_cast<size_t>(y) * kWidth + x;
      if (fishPixel[i])
        continue;
      if (!Explained(shown, x, y)) {
        if (unexplained++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << shown[i];
      }
      EXPECT_TRUE(Explained(virtualShown, x, y));
      moved += shown[i] != Tinted(x, y);
      if (Steady(x, y) && shown[i] != kBubble && virtualShown[i] != kBubble) {
        compared++;
        agreeing += shown[i] == virtualShown[i];
      }
    }
  }
  EXPECT_EQ(unexplained, 0);
  EXPECT_EQ(agreeing, compared);
  EXPECT_GT(compared, kWidth * kHeight * 3 / 4);
  EXPECT_GT(moved, 0) << "the shimmer moved some pixels";
  if (HasFailure() || std::getenv("BF_KEEP_SCREENS") != nullptr) {
    Keep(shown, "wine-screen.png");
    Keep(virtualShown, "virtual-screen.png");
  }

  wine_->Type("x");
  EXPECT_EQ(Wait(saver, 30000), 18);
  EXPECT_TRUE(WaitFor([] { return Screen()[240 * kWidth] == Picture(0, 240); }))
      << "the desktop shows again";
}

// The call trace of a run under Wine (BUBBLEFISH_TRACE), and from it the
// pace: the virtual display's frames and ticks a second, though at each
// tick the saver's own SetCursorPos makes a move for its window.
TEST_F(Wine, TheTraceHoldsTheVirtualDisplaysPace) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bf-wine-pace-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path trace = dir / "trace.txt";
  const pid_t saver = wine_->StartSaver({"/s"}, {"BUBBLEFISH_TRACE=Z:" + trace.string()});
  ASSERT_TRUE(WaitFor(ShowingSnapshot, wine_->Patient().showMs))
      << "the saver's window shows the snapshot";
  // Some 60 ticks of the fish (a pixel each), looked for now and then.
  std::optional<FishAt> start;
  ASSERT_TRUE(WaitFor([&] { return (start = FishIn(Screen())).has_value(); }, 20000));
  EXPECT_TRUE(SwimsSixtyPixels(*start, [&] { return FishIn(Screen()); }));
  EXPECT_FALSE(std::filesystem::exists(trace)) << "the trace appears only at the end";
  wine_->Type("x");
  EXPECT_EQ(Wait(saver, 30000), 18);
  const std::string text = ReadWhole(trace);
  EXPECT_EQ(text.rfind("LoadIcon(", 0), 0u) << "the virtual display's lines, from the first call";
  const TracedPace pace = PaceOfTrace(text);
  ExpectVirtualPace(pace, VirtualPace(pace.seconds, dir), "Wine");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
      << "nothing but the trace is left beside it";
  std::filesystem::remove_all(dir);
}

// The settings dialog's preview: preview_monitor.exe plays the dialog, with
// its 152 x 112 monitor, and starts `bubblefish.scr /p HWND` on it. Wine 8
// gives a window that is a child of another process's window no X drawable
// (its DC's drawable is 0), so what the saver draws there does not reach the
// screen under Wine; the picture is checked natively (WindowsPlatformTest),
// and here the window, the dialogs and the end.
TEST_F(Wine, ThePreviewRunsInTheLittleMonitorAndEndsWithIt) {
  const std::string monitor = BF_PREVIEW_MONITOR;
  if (monitor.empty()) {
    GTEST_SKIP() << "preview_monitor.exe was not built (no mingw-w64)";
  }
  const std::filesystem::path out = wine_->Prefix().Folder() / "monitor.txt";
  const std::filesystem::path done = wine_->Prefix().Folder() / "done";
  std::filesystem::remove(done);
  std::string doneName = "Z:" + done.string();
  std::replace(doneName.begin(), doneName.end(), '/', '\\');
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(outFd, 0);
  const pid_t player = wine_->StartProgram({monitor, BF_WINDOWS_SCR, doneName}, outFd);
  close(outFd);
  auto said = [&] { return ReadWhole(out); };
  int left = -1, top = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        unsigned long long hwnd = 0;
        return std::sscanf(said().c_str(), "monitor %llu %d %d", &hwnd, &left, &top) == 3;
      },
      wine_->Patient().showMs))
      << said();
  // The saver's window shows in the monitor, covering it, and takes no
  // input.
  EXPECT_TRUE(
      WaitFor([&] { return said().find("child ") != std::string::npos; }, wine_->Patient().showMs))
      << said();
  EXPECT_NE(said().find("child 152 112 disabled"), std::string::npos) << said();
  // Outside the monitor the dialog is as it was: light grey.
  EXPECT_EQ(Screen()[(top - 10) * kWidth + left + 10], 0xC0C0C0u);

  { std::ofstream(done.string()) << "done\n"; }
  EXPECT_EQ(Wait(player, 60000), 0) << said();
  const std::string report = said();
  EXPECT_NE(report.find("windows 0"), std::string::npos) << "no dialog:\n" << report;
  unsigned long status = 99, ms = 99999;
  const size_t ended = report.find("ended ");
  ASSERT_NE(ended, std::string::npos) << report;
  ASSERT_EQ(std::sscanf(report.c_str() + ended, "ended %lu %lu", &status, &ms), 2) << report;
  EXPECT_EQ(status, 0u);
  EXPECT_LT(ms, 3000u) << "ends within 3 s of its window";
}

TEST_F(Wine, APreviewOfNoWindowEndsAtOnceWithStatus0) {
  for (const char* handle : {"12345", "0", "nope", ""}) {
    std::vector<std::string> args = {"/p"};
    if (*handle != '\0')
      args.push_back(handle);
    // Status 1 is none of the saver's: a loaded Wine that could not start
    // the program at all (its loader failing a DLL). That start is made
    // again, up to three times, each failure said.
    int status = 1;
    auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 3 && status == 1; attempt++) {
      if (attempt > 0)
        std::fprintf(stderr, "wine could not start the saver (status 1): started again\n");
      start = std::chrono::steady_clock::now();
      status = Wait(wine_->StartSaver(args), 60000);
    }
    EXPECT_EQ(status, 0) << handle;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << handle;
    EXPECT_TRUE(wine_->AboutBoxGone()) << handle << ": no about box";
  }
}

// bubblefish-setup.exe /S, with and without /SETSAVER, then the uninstaller
// its Add/Remove Programs entry names, run as Windows runs a quiet one.
TEST_F(Wine, TheSetupProgramInstallsItAndItsUninstallerRemovesAllOfIt) {
  const std::string setup = BF_WINDOWS_SETUP;
  if (setup.empty()) {
    GTEST_SKIP() << "bubblefish-setup.exe was not built: the build found no makensis (the "
                    "bootstrap script installs nsis)";
  }
  const std::filesystem::path drive = wine_->Prefix().Folder() / "prefix" / "drive_c";
  const std::filesystem::path scr = drive / "windows" / "system32" / "bubblefish.scr";
  const std::filesystem::path folder = drive / "Program Files" / "Bubblefish";
  const std::string uninstallKey =
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Bubblefish";
  const std::string desktop = "HKCU\\Control Panel\\Desktop";
  const std::string other = "C:\\windows\\system32\\other.scr";
  const auto registry = [&](const std::string& key, const std::string& value) {
    return RegistryValue(wine_->Prefix().Folder(), key, value);
  };
  const auto wineserver = [&](const char* option) {
    return Wait(
        Start({"timeout", kWineRunTimeout, "wineserver", option}, wine_->DisplayName().c_str()),
        100000);
  };
  auto run = [&](std::vector<std::string> args) {
    const int status = Wait(wine_->StartProgram(args), 100000);
    // An uninstaller goes on in a copy of itself: every Wine process ends.
    EXPECT_EQ(wineserver("-w"), 0) << "every Wine process ends after " << args[0];
    return status;
  };
  for (const bool setSaver : {false, true}) {
    SCOPED_TRACE(setSaver ? "/S /SETSAVER" : "/S");
    // Another saver is chosen before.
    ASSERT_EQ(run({"reg", "add", desktop, "/v", "SCRNSAVE.EXE", "/d", other, "/f"}), 0);
    std::vector<std::string> args = {setup, "/S"};
    if (setSaver)
      args.push_back("/SETSAVER");
    ASSERT_EQ(run(args), 0);

    EXPECT_EQ(ReadWhole(scr), ReadWhole(BF_WINDOWS_SCR)) << "the saver in the system folder";
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "uninstall.exe"));
    EXPECT_EQ(registry(uninstallKey, "DisplayName"), "Bubblefish screen saver");
    EXPECT_EQ(registry(uninstallKey, "DisplayVersion"), BF_VERSION);
    EXPECT_EQ(registry(uninstallKey, "UninstallString"),
              "\"C:\\Program Files\\Bubblefish\\uninstall.exe\"");
    const std::optional<std::string> quiet = registry(uninstallKey, "QuietUninstallString");
    EXPECT_EQ(quiet, "\"C:\\Program Files\\Bubblefish\\uninstall.exe\" /S");
    EXPECT_EQ(registry(desktop, "SCRNSAVE.EXE"),
              setSaver ? "C:\\windows\\system32\\bubblefish.scr" : other);

    // The uninstaller first starts a copy of itself. Under a loaded Wine
    // that start fails now and then, and it returns 2 having removed
    // nothing: it is run again then, as a user would, up to 3 times.
    const std::vector<std::string> uninstall = {"C:\\Program Files\\Bubblefish\\uninstall.exe",
                                                "/S"};
    int uninstalled = run(uninstall);
    for (int again = 0; again < 3 && uninstalled == 2 &&
                        std::filesystem::is_regular_file(folder / "uninstall.exe") &&
                        std::filesystem::is_regular_file(scr);
         again++) {
      std::fprintf(stderr, "the uninstaller returned 2 with nothing removed: run again\n");
      uninstalled = run(uninstall);
    }
    ASSERT_EQ(uninstalled, 0);
    // The uninstaller runs on from a copy of itself once the one started
    // has returned, and takes its folder last (trying again while the
    // started one still holds its own file).
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(folder); }, 30000))
        << "the folder goes";
    EXPECT_FALSE(std::filesystem::exists(scr));
    EXPECT_TRUE(WaitFor([&] { return !registry(uninstallKey, "DisplayName"); }, 30000))
        << "the entry goes";
    // The saver that setup replaced is put back (the cases are in
    // test_wine_setup.cpp).
    EXPECT_EQ(registry(desktop, "SCRNSAVE.EXE"), other);
    // Nothing of this round acts in the next: a copy of the uninstaller
    // once outlived the wait above and took the next round's entry.
    wineserver("-k");
    EXPECT_EQ(wineserver("-w"), 0);
  }
  run({"reg", "delete", desktop, "/v", "SCRNSAVE.EXE", "/f"});
}

}  // namespace
