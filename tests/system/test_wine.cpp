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
#include "wine_prefix.h"
#include "xvfb.h"

#include <X11/extensions/Xfixes.h>

namespace {

using namespace bf::test;

constexpr uint32_t kTint = 0x9B9BFF;
constexpr uint32_t kBubble = 0x9BFFFF;
// Every Wine command is bounded.
constexpr const char* kRunTimeout = "90";

class Wine : public XvfbTest {
 protected:
  static void SetUpTestSuite() {
    const std::string scr = BF_WINDOWS_SCR;
    if (scr.empty()) {
      skip_ =
          "bubblefish.scr was not built: the build found no mingw-w64 (the bootstrap script "
          "installs g++-mingw-w64-x86-64)";
      return;
    }
    skip_ = WhyNoWine();
    if (!skip_.empty()) {
      return;
    }
    StartDisplay();
    if (!skip_.empty()) {
      return;
    }
    // A fresh prefix of this process's own, with unmanaged windows.
    prefix_ = std::make_unique<WinePrefix>(
        "wine", name_, std::vector<std::pair<std::string, std::string>>{{"Managed", "N"}});
    if (!prefix_->Ready()) {
      skip_ = prefix_->Error();
    }
  }
  static void TearDownTestSuite() {
    prefix_.reset();
    StopDisplay();
  }

  static pid_t StartSaver(const std::vector<std::string>& args, const char* fps = nullptr) {
    std::vector<std::string> command = {"timeout", kRunTimeout, "env"};
    command.push_back(fps != nullptr ? std::string("BUBBLEFISH_FPS=") + fps : "-uBUBBLEFISH_FPS");
    command.insert(command.end(), {"wine", BF_WINDOWS_SCR});
    command.insert(command.end(), args.begin(), args.end());
    return Start(command, name_.c_str());
  }

  // Where the fish is drawn, whole, in a screen: the saver's pointer, which
  // the real one never follows while it runs.
  static std::optional<FishAt> FishIn(const std::vector<uint32_t>& shown) {
    static const std::vector<Sprite> sprites = FishSprites();
    return FindFish(shown, kWidth, kHeight, sprites);
  }
  static std::optional<FishAt> Fish() { return FishIn(Screen()); }
  // The desktop's idle time as a Windows program reads it (GetLastInputInfo),
  // in ms, or -1.
  static long IdleMs() {
    const std::string out = Output(std::string("timeout 60 wine ") + BF_IDLE_PROBE);
    long ms = -1;
    return std::sscanf(out.c_str(), "idle %ld", &ms) == 1 ? ms : -1;
  }

  // The picture as the saver's snapshot holds it: ANDed with the tint inside
  // the default pen's black ring.
  static uint32_t Tinted(int x, int y) {
    if (x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1) {
      return 0;
    }
    return Picture(x, y) & kTint;
  }
  // Whether some pixel of the screen within two pixels of (x, y) passes.
  template <typename Test>
  static bool AnyWithinTwo(int x, int y, Test test) {
    for (int sy = std::max(0, y - 2); sy <= std::min(kHeight - 1, y + 2); sy++) {
      for (int sx = std::max(0, x - 2); sx <= std::min(kWidth - 1, x + 2); sx++) {
        if (test(sx, sy)) {
          return true;
        }
      }
    }
    return false;
  }
  // A shown pixel that the saver can have drawn: the snapshot's own, one
  // that a magnified block or a bubble's erase moved by at most two pixels,
  // or the bubble pen's.
  static bool Explained(const std::vector<uint32_t>& shown, int x, int y) {
    const uint32_t p = shown[y * kWidth + x];
    return p == kBubble || AnyWithinTwo(x, y, [p](int sx, int sy) { return p == Tinted(sx, sy); });
  }
  // Nothing a block or an erase moves can change the pixel: the snapshot is
  // the same within two pixels of it, and all of them are on the screen.
  static bool Steady(int x, int y) {
    return x >= 2 && y >= 2 && x < kWidth - 2 && y < kHeight - 2 &&
           !AnyWithinTwo(x, y, [&](int sx, int sy) { return Tinted(sx, sy) != Tinted(x, y); });
  }
  // The whole snapshot is on the screen: most steady points of a grid show
  // it (the rest are under bubbles).
  static bool ShowingSnapshot() {
    const std::vector<uint32_t> s = Screen();
    int steady = 0, showing = 0;
    for (int y = 2; y < kHeight; y += 16) {
      for (int x = 2; x < kWidth; x += 16) {
        if (Steady(x, y)) {
          steady++;
          showing += s[y * kWidth + x] == Tinted(x, y);
        }
      }
    }
    return showing > steady * 95 / 100;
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

  static inline std::unique_ptr<WinePrefix> prefix_;
};

TEST_F(Wine, ShowsWhatTheVirtualDisplayShowsSwimsAndEndsOnACharacter) {
  // Two frames a second (at most one tick each): a busy machine's screen
  // reads still see each tick of the fish.
  const pid_t saver = StartSaver({"/s"}, "2");
  if (!WaitFor(ShowingSnapshot, 60000)) {
    Keep(Screen(), "wine-screen.png");
    FAIL() << "the saver's window shows the snapshot";
  }

  // The real cursor is hidden over the saver's window: the fish is drawn
  // into it instead, by its own pixels, and swims a pixel sideways a tick
  // while the real pointer stays where it was.
  const Where pointer = Pointer();
  EXPECT_TRUE(WaitFor(
      [&] {
        XFixesCursorImage* image = XFixesGetCursorImage(display_);
        bool hidden = image != nullptr;
        for (int i = 0; hidden && i < image->width * image->height; i++)
          hidden = static_cast<uint32_t>(image->pixels[i]) >> 24 == 0;
        if (image != nullptr)
          XFree(image);
        return hidden;
      },
      20000))
      << "the X cursor over the saver is empty";
  const std::vector<FishAt> steps = FishSteps(8);
  for (size_t i = 1; i < steps.size(); i++)
    EXPECT_EQ(std::abs(steps[i].x - steps[i - 1].x), 1) << "step " << i;
  EXPECT_EQ(Pointer().x, pointer.x);
  EXPECT_EQ(Pointer().y, pointer.y);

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

  Xdotool("key x");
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
  const pid_t saver = Start({"timeout", kRunTimeout, "env", "-uBUBBLEFISH_FPS",
                             "BUBBLEFISH_TRACE=Z:" + trace.string(), "wine", BF_WINDOWS_SCR, "/s"},
                            name_.c_str());
  ASSERT_TRUE(WaitFor(ShowingSnapshot, 60000)) << "the saver's window shows the snapshot";
  // Some 60 ticks of the fish (a pixel each), looked for now and then.
  std::optional<FishAt> start;
  ASSERT_TRUE(WaitFor([&] { return (start = Fish()).has_value(); }, 20000));
  auto lastLook = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor(
      [&] {
        if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(200))
          return false;
        lastLook = std::chrono::steady_clock::now();
        const std::optional<FishAt> now = Fish();
        return now && std::abs(now->x - start->x) >= 60;
      },
      30000));
  EXPECT_FALSE(std::filesystem::exists(trace)) << "the trace appears only at the end";
  Xdotool("key x");
  EXPECT_EQ(Wait(saver, 30000), 18);
  const std::string text = ReadWhole(trace);
  EXPECT_EQ(text.rfind("LoadIcon(", 0), 0u) << "the virtual display's lines, from the first call";
  const TracedPace pace = PaceOfTrace(text);
  ExpectVirtualPace(pace, VirtualPace(pace.seconds, dir), "Wine");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
      << "nothing but the trace is left beside it";
  std::filesystem::remove_all(dir);
}

// The saver leaves the desktop's idle machinery alone: with no input, the
// idle time Windows programs read (the power plan's "turn off the display",
// the lock) and the X server's grow while the fish swims; the real pointer
// stays where it was until the end, when it is put once where the fish is.
TEST_F(Wine, TheDesktopGoesIdleAndThePointerStaysWhileTheFishSwims) {
  const std::string probe = BF_IDLE_PROBE;
  if (probe.empty()) {
    GTEST_SKIP() << "idle_probe.exe was not built (no mingw-w64)";
  }
  Xdotool("mousemove 100 100");
  const Where before = Pointer();
  const pid_t saver = StartSaver({"/s"});
  ASSERT_TRUE(WaitFor(ShowingSnapshot, 60000));
  const auto showing = std::chrono::steady_clock::now();
  std::optional<FishAt> first;
  ASSERT_TRUE(WaitFor([&] { return (first = Fish()).has_value(); }, 20000)) << "the fish is drawn";
  // Four seconds of the saver showing, and no input.
  WaitFor([&] { return std::chrono::steady_clock::now() - showing > std::chrono::seconds(4); },
          5000);
  const long idleMs = IdleMs();
  EXPECT_GT(idleMs, 3000) << "GetLastInputInfo's idle time after 4 s of the saver";
  std::fprintf(stderr, "idle after 4 s of the saver: %ld ms\n", idleMs);
  if (Installed("xprintidle")) {
    EXPECT_GT(std::stoi("0" + Output("xprintidle")), 3000) << "the X server's idle time";
  }
  EXPECT_EQ(Pointer().x, before.x);
  EXPECT_EQ(Pointer().y, before.y);
  std::optional<FishAt> last;
  ASSERT_TRUE(WaitFor([&] { return (last = Fish()).has_value(); }, 20000));
  EXPECT_NE(last->x, first->x) << "the fish swam";

  Xdotool("key x");
  EXPECT_EQ(Wait(saver, 30000), 18);
  // Where the fish was, give or take the ticks it swam before the key was
  // read (a pixel sideways and its bob each).
  const Where after = Pointer();
  EXPECT_LE(std::abs(after.x - last->x), 10) << "the pointer is where the fish was";
  EXPECT_LE(std::abs(after.y - last->y), 10);
}

// A move of the hand moves the fish by as much, from where the fish is, and
// the real pointer by as much from where it stands.
TEST_F(Wine, TheFishFollowsTheHand) {
  Xdotool("mousemove 100 100");
  const Where before = Pointer();
  // A tick a second, so that the move is seen apart from the fish's own.
  const pid_t saver = StartSaver({"/s"}, "1");
  ASSERT_TRUE(WaitFor(ShowingSnapshot, 60000));
  const std::vector<FishAt> ticked = FishSteps(1);  // just after a tick
  Xdotool("mousemove_relative 30 20");
  std::optional<FishAt> moved;
  ASSERT_TRUE(WaitFor(
      [&] {
        moved = Fish();
        return moved && (moved->x != ticked.back().x || moved->y != ticked.back().y);
      },
      20000));
  // The hand's (+30, +20), and at most one tick of the fish's own (a step
  // sideways and its bob): the input ends the frame's wait, and the next
  // frame may tick before it is shown.
  EXPECT_LE(std::abs(moved->x - ticked.back().x - 30), 1) << moved->x - ticked.back().x;
  EXPECT_LE(std::abs(moved->y - ticked.back().y - 20), 2) << moved->y - ticked.back().y;
  EXPECT_EQ(Pointer().x, before.x + 30);
  EXPECT_EQ(Pointer().y, before.y + 20);
  Xdotool("key x");
  EXPECT_EQ(Wait(saver, 30000), 18);
}

TEST_F(Wine, AMoveWithOneButtonEndsIt) {
  const pid_t saver = StartSaver({"/s"});
  ASSERT_TRUE(WaitFor(ShowingSnapshot, 60000));
  ASSERT_TRUE(WaitFor([] { return Fish().has_value(); }, 20000));
  // Once in some fifty runs on a loaded machine the first move did not
  // end it: the hand moves on, as a user's would, every 2 s for 30 s.
  Xdotool("mousedown 1 mousemove_relative 7 3");
  bool ended = false;
  int status = 0;
  for (int move = 0; move < 15; move++) {
    ended = WaitFor([&] { return waitpid(saver, &status, WNOHANG) == saver; }, 2000);
    if (ended)
      break;
    std::fprintf(stderr, "the saver runs on after a move with the button held: moved again\n");
    Xdotool(move % 2 == 0 ? "mousemove_relative -- -7 -3" : "mousemove_relative 7 3");
  }
  EXPECT_TRUE(ended) << "a move with one button held ends it";
  EXPECT_EQ(ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1, 18);
  Xdotool("mouseup 1");
}

TEST_F(Wine, OtherCommandLinesShowTheAboutBox) {
  // The settings dialog's Settings button passes /c, with its window after a
  // colon on newer systems: the about box answers it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/S "}, std::vector<std::string>{"/c"},
        std::vector<std::string>{"/c:1234"}}) {
    const std::string shown = args.empty() ? "no argument" : "'" + args[0] + "'";
    const pid_t saver = StartSaver(args);
    // Found by its caption, holding the keyboard focus. Wine gives its box
    // the focus itself (there is no window manager here); where that has
    // not come a while after the box shows, the test gives it, as a window
    // manager would.
    const std::string find = "xdotool search --name 'THIS SAVER CAN NOT BE CONFIGURED !'";
    std::string box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Output(find)).empty(); }, 60000)) << shown;
    const auto focused = [&] { return Output(find) == Output("xdotool getwindowfocus"); };
    if (!WaitFor(focused, 10000))
      Xdotool("windowfocus " + box.substr(0, box.find('\n')));
    ASSERT_TRUE(WaitFor(focused, 30000)) << shown;
    // Wine takes the focus a moment after X gives it: Return again while the
    // box is still there.
    for (int attempt = 0; attempt < 20 && !Output(find).empty(); attempt++) {
      Xdotool("key Return");
      WaitFor([&] { return Output(find).empty(); }, 1000);
    }
    EXPECT_EQ(Wait(saver, 30000), 0) << shown;
  }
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
  const std::filesystem::path out = prefix_->Folder() / "monitor.txt";
  const std::filesystem::path done = prefix_->Folder() / "done";
  std::filesystem::remove(done);
  std::string doneName = "Z:" + done.string();
  std::replace(doneName.begin(), doneName.end(), '/', '\\');
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(outFd, 0);
  const pid_t player = Start({"timeout", kRunTimeout, "wine", monitor, BF_WINDOWS_SCR, doneName},
                             name_.c_str(), outFd, -1);
  close(outFd);
  auto said = [&] { return ReadWhole(out); };
  int left = -1, top = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        unsigned long long hwnd = 0;
        return std::sscanf(said().c_str(), "monitor %llu %d %d", &hwnd, &left, &top) == 3;
      },
      60000))
      << said();
  // The saver's window shows in the monitor, covering it, and takes no
  // input.
  EXPECT_TRUE(WaitFor([&] { return said().find("child ") != std::string::npos; }, 60000)) << said();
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
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(StartSaver(args), 60000), 0) << handle;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << handle;
    EXPECT_TRUE(Output("xdotool search --name 'THIS SAVER CAN NOT BE CONFIGURED !'").empty())
        << handle << ": no about box";
  }
}

// A registry value as `wine reg query` gives it, or nothing where the key or
// the value is missing.
std::optional<std::string> RegistryValue(const std::filesystem::path& scratch,
                                         const std::string& key, const std::string& value) {
  // `reg query` ends with 1 where there is no such value. Any other failure
  // (a loaded Wine that failed to start it) is tried again: it must not
  // read as a value that is gone.
  for (int attempt = 0; attempt < 3; attempt++) {
    const ProgramResult r =
        RunProgram({"timeout", "60", "wine", "reg", "query", key, "/v", value}, scratch, {}, 70000);
    if (r.status == 1)
      return std::nullopt;
    const size_t at = r.out.find("    " + value + "    ");
    const size_t type =
        at == std::string::npos ? std::string::npos : r.out.find("    ", at + 4 + value.size() + 4);
    if (r.status == 0 && type != std::string::npos) {
      const size_t end = r.out.find_first_of("\r\n", type + 4);
      return r.out.substr(type + 4, end - (type + 4));
    }
  }
  ADD_FAILURE() << "wine reg query '" << key << "' /v '" << value << "' failed 3 times";
  return std::nullopt;
}

// bubblefish-setup.exe /S, with and without /SETSAVER, then the uninstaller
// its Add/Remove Programs entry names, run as Windows runs a quiet one.
TEST_F(Wine, TheSetupProgramInstallsItAndItsUninstallerRemovesAllOfIt) {
  const std::string setup = BF_WINDOWS_SETUP;
  if (setup.empty()) {
    GTEST_SKIP() << "bubblefish-setup.exe was not built: the build found no makensis (the "
                    "bootstrap script installs nsis)";
  }
  const std::filesystem::path drive = prefix_->Folder() / "prefix" / "drive_c";
  const std::filesystem::path scr = drive / "windows" / "system32" / "bubblefish.scr";
  const std::filesystem::path folder = drive / "Program Files" / "Bubblefish";
  const std::string uninstallKey =
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Bubblefish";
  const std::string desktop = "HKCU\\Control Panel\\Desktop";
  const std::string other = "C:\\windows\\system32\\other.scr";
  const auto registry = [&](const std::string& key, const std::string& value) {
    return RegistryValue(prefix_->Folder(), key, value);
  };
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", kRunTimeout, "wine"});
    const int status = Wait(Start(args, name_.c_str()), 100000);
    // An uninstaller goes on in a copy of itself: every Wine process ends.
    Wait(Start({"timeout", kRunTimeout, "wineserver", "-w"}, name_.c_str()), 100000);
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
    // The saver setting goes only where it was bubblefish.
    EXPECT_EQ(registry(desktop, "SCRNSAVE.EXE"),
              setSaver ? std::nullopt : std::optional<std::string>(other));
  }
  run({"reg", "delete", desktop, "/v", "SCRNSAVE.EXE", "/f"});
}

}  // namespace
