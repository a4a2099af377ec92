// The Windows platform's own logic, natively: its calls go to a stand-in for
// the real API (windows_api_fake.h) that hands out pointer-wide handles and records what
// reached it. What Wine cannot be made to do on demand (a full handle table,
// arguments wider than 16 bits) is shown here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/command_line.h"
#include "platform/windows/real_api.h"
#include "platform/windows/windows_platform.h"
#include "windows_api_fake.h"

using namespace bf::test::windows_fake;

namespace {

// What the window procedure saw, and what it gives back.
std::vector<MSG> g_seen;
LRESULT g_result = 0;
bool g_passOn = true;

LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back({hwnd, message, wParam, lParam});
  if (g_passOn) {
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
  return g_result;
}

class WindowsPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    g_seen.clear();
    g_passOn = true;
  }
  HWND MakeWindow(bf::WindowsPlatform& platform) {
    WNDCLASS wc = {};
    wc.lpfnWndProc = Procedure;
    wc.hInstance = platform.Instance();
    wc.lpszClassName = "kEbApp";
    EXPECT_NE(platform.RegisterClass(&wc), 0);
    return platform.CreateWindow("kebApp", "kEb98", WS_POPUP, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, 0,
                                 0, platform.Instance(), nullptr);
  }
};

TEST_F(WindowsPlatformTest, AWindowHasItsHandleFromItsFirstMessageToItsLast) {
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  const HWND hwnd = MakeWindow(platform);
  ASSERT_NE(hwnd, 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"create 0 0 " + std::to_string(INT32_MIN) + " " +
                                             std::to_string(INT32_MIN)}))
      << "the 16-bit default place is the real one";
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].hwnd, hwnd) << "before CreateWindow returned";
  EXPECT_TRUE(platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED));
  EXPECT_TRUE(platform.DestroyWindow(hwnd));
  EXPECT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[2].hwnd, hwnd) << "WM_NCDESTROY still names it";
  EXPECT_FALSE(platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED)) << "gone afterwards";
  EXPECT_FALSE(platform.DestroyWindow(hwnd));
}

TEST_F(WindowsPlatformTest, TheProcedureSeesNarrowArgumentsAndDefWindowProcGetsTheWholeOnes) {
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  ASSERT_NE(MakeWindow(platform), 0);
  // WM_NCCREATE's pointer: the procedure sees its low 32 bits; passed on,
  // the real default procedure gets the pointer itself.
  EXPECT_EQ(g_seen[0].message, 0x0081);
  EXPECT_EQ(g_seen[0].lParam, 0x12345678);
  EXPECT_EQ(g_defaulted.lParam, static_cast<intptr_t>(0x00007FFF12345678));

  // The procedure's own result is widened with its sign.
  g_passOn = false;
  g_result = -1;
  const Handle real = g_defaulted.hwnd;
  EXPECT_EQ(g_procedure(real, 0x0200, 0x10003, -5), -1);
  EXPECT_EQ(g_seen.back().wParam, 0x0003);
  EXPECT_EQ(g_seen.back().lParam, -5);

  // A message that no 16-bit number holds goes straight to the default.
  const size_t seen = g_seen.size();
  EXPECT_EQ(g_procedure(real, 0x12345, 1, 2), -2);
  EXPECT_EQ(g_seen.size(), seen);
  EXPECT_EQ(g_defaulted.message, 0x12345u);

  // DefWindowProc with other arguments than the message's gets them widened.
  g_passOn = true;
  EXPECT_EQ(platform.DefWindowProc(g_seen[0].hwnd, 0x0010, 7, -9), -2);
  EXPECT_EQ(g_defaulted.wParam, 7u);
  EXPECT_EQ(g_defaulted.lParam, -9);
}

// Alt+F4 going down asks the default procedure to close the window: the
// saver's stays, so that the key's release reaches the saver and ends it,
// while every other system command goes on to the real default.
TEST_F(WindowsPlatformTest, TheSaversWindowIsNotClosedByTheSystemMenu) {
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  const HWND hwnd = MakeWindow(platform);
  ASSERT_NE(hwnd, 0);
  const Handle real = g_defaulted.hwnd;
  struct Case {
    uintptr_t command;
    bool passedOn;
  };
  for (const Case& c : {Case{0xF060, false},    // SC_CLOSE
                        Case{0xF063, false},    // SC_CLOSE, with the low bits Windows keeps
                        Case{0xF140, true},     // SC_SCREENSAVE
                        Case{0xF020, true}}) {  // SC_MINIMIZE
    g_defaulted = {};
    g_procedure(real, 0x0112, c.command, 0);
    EXPECT_EQ(g_defaulted.message == 0x0112u, c.passedOn) << std::hex << c.command;
  }
  EXPECT_TRUE(platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED)) << "the window is still there";
}

// A key that went down as a system key comes up as one to the saver's
// window, whichever key of a combination is let go first: Windows reports
// Alt let go before F4 as two plain releases. The default procedure still
// gets the real message (a plain release enters no menu).
TEST_F(WindowsPlatformTest, AKeyThatWentDownAsASystemKeyComesUpAsOne) {
  constexpr UINT kDown = 0x0100, kUp = 0x0101, kSysDown = 0x0104, kSysUp = 0x0105;
  constexpr WPARAM kAlt = 0x12, kCtrl = 0x11, kF4 = 0x73, kOne = 0x31;
  struct Step {
    UINT real;
    WPARAM key;
    UINT seen;
  };
  const struct {
    const char* keys;
    std::vector<Step> steps;
  } cases[] = {
      {"alt+F4, Alt let go first",
       {{kSysDown, kAlt, kSysDown},
        {kSysDown, kF4, kSysDown},
        {kUp, kAlt, kSysUp},
        {kUp, kF4, kSysUp}}},
      {"alt+F4, F4 let go first",
       {{kSysDown, kAlt, kSysDown},
        {kSysDown, kF4, kSysDown},
        {kSysUp, kF4, kSysUp},
        {kUp, kAlt, kSysUp}}},
      {"alt", {{kSysDown, kAlt, kSysDown}, {kSysUp, kAlt, kSysUp}}},
      {"ctrl+1",
       {{kDown, kCtrl, kDown}, {kDown, kOne, kDown}, {kUp, kCtrl, kUp}, {kUp, kOne, kUp}}},
      // The same key down again without Alt is a plain key's.
      {"alt+F4, then F4",
       {{kSysDown, kAlt, kSysDown},
        {kSysDown, kF4, kSysDown},
        {kUp, kAlt, kSysUp},
        {kDown, kF4, kDown},
        {kUp, kF4, kUp}}},
  };
  for (const auto& c : cases) {
    SetUp();
    bf::WindowsPlatform platform;
    bf::ScopedPlatform installed(platform);
    ASSERT_NE(MakeWindow(platform), 0);
    const Handle real = g_defaulted.hwnd;
    for (const Step& step : c.steps) {
      g_procedure(real, step.real, step.key, 0x00380001);
      EXPECT_EQ(g_seen.back().message, step.seen) << c.keys << ": " << std::hex << step.key;
      EXPECT_EQ(g_seen.back().wParam, step.key) << c.keys;
      EXPECT_EQ(g_defaulted.message, step.real) << c.keys << ": the default gets the real one";
    }
  }
}

TEST_F(WindowsPlatformTest, ThePeekedMessageIsTranslatedAndDispatchedWhole) {
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  const HWND hwnd = MakeWindow(platform);
  const Handle real = g_defaulted.hwnd;
  g_queue.push_back({real, 0x0102, 0x10078, static_cast<intptr_t>(0x7FFF00000001)});
  MSG msg = {};
  ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.message, WM_CHAR);
  EXPECT_EQ(msg.wParam, 0x0078);
  EXPECT_EQ(msg.lParam, 1);
  platform.DispatchMessage(&msg);
  EXPECT_EQ(g_dispatched.wParam, 0x10078u);
  EXPECT_EQ(g_dispatched.lParam, static_cast<intptr_t>(0x7FFF00000001));
  // One made up by the caller is widened.
  MSG own = {hwnd, WM_PAINT, 0, 0};
  platform.DispatchMessage(&own);
  EXPECT_EQ(g_dispatched.hwnd, real);
  EXPECT_EQ(g_dispatched.message, 0x000Fu);
  EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(WindowsPlatformTest, AFullTableFailsTheCallAndLeavesNothingBehind) {
  bf::WindowsPlatform platform(3);
  std::vector<HBRUSH> brushes;
  for (int i = 0; i < 3; i++)
    brushes.push_back(platform.CreateSolidBrush(RGB(1, 2, 3)));
  EXPECT_EQ(std::set<HBRUSH>(brushes.begin(), brushes.end()).size(), 3u);
  const size_t live = g_live.size();
  EXPECT_EQ(platform.CreateSolidBrush(RGB(1, 2, 3)), 0);
  EXPECT_EQ(platform.CreatePen(PS_SOLID, 1, 0), 0);
  EXPECT_EQ(g_live.size(), live) << "the real brush and pen are deleted again";

  // Contexts: three held, the fourth given back.
  for (int i = 0; i < 3; i++)
    EXPECT_NE(platform.GetDC(0), 0);
  EXPECT_EQ(platform.GetDC(0), 0);
  EXPECT_EQ(platform.CreateCompatibleDC(0), 0);
  EXPECT_EQ(g_live.size(), live + 3) << "the real contexts are given back again";

  // A freed handle makes room again.
  ASSERT_TRUE(platform.DeleteObject(brushes[0]));
  EXPECT_NE(platform.CreateSolidBrush(RGB(1, 2, 3)), 0);
}

TEST_F(WindowsPlatformTest, SelectObjectIntoAFullTableIsUndone) {
  bf::WindowsPlatform platform(2);
  const HDC hdc = platform.CreateCompatibleDC(0);
  ASSERT_NE(hdc, 0);
  const HBITMAP first = platform.CreateCompatibleBitmap(hdc, 8, 8);
  const HBITMAP second = platform.CreateCompatibleBitmap(hdc, 8, 8);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  Handle ownBitmap = 0;
  for (const auto& [hdcReal, slots] : g_selected)
    ownBitmap = slots.at(kBitmap);
  // The context's own bitmap comes out and has no room: the call fails and
  // the context holds its own bitmap again.
  EXPECT_EQ(platform.SelectObject(hdc, first), 0);
  for (const auto& [hdcReal, slots] : g_selected)
    EXPECT_EQ(slots.at(kBitmap), ownBitmap);
  // With room, the old object gets a handle and goes back in by it.
  ASSERT_TRUE(platform.DeleteObject(second));
  const HGDIOBJ old = platform.SelectObject(hdc, first);
  ASSERT_NE(old, 0);
  EXPECT_EQ(platform.SelectObject(hdc, old), first);
  EXPECT_FALSE(platform.SelectObject(hdc, 0)) << "no object";
}

TEST_F(WindowsPlatformTest, WideValuesComeBackWrappedToSixteenBits) {
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  const HWND hwnd = MakeWindow(platform);
  ASSERT_TRUE(platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED));
  // The real cursor past the 16-bit range is held at its end, not wrapped:
  // a move of the hand from there is a move of 3 to the left, not one
  // across the screen.
  g_queue.push_back({g_defaulted.hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(32764, -3)});
  MSG msg = {};
  ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.lParam, MAKELPARAM(317, 240));
  PAINTSTRUCT ps;
  ASSERT_NE(platform.BeginPaint(hwnd, &ps), 0);
  EXPECT_EQ(ps.rcPaint.left, static_cast<int16_t>(-40000 + 65536));
  EXPECT_EQ(ps.rcPaint.right, static_cast<int16_t>(70000 - 65536));
  EXPECT_TRUE(ps.fErase);
  platform.EndPaint(hwnd, &ps);
  EXPECT_EQ(platform.timeGetTime(), 0xFFFFFFF0u);
}

// A monitor left of and above the primary one: the virtual screen starts at
// (-1280, -200) and is 3200 x 1280.
class VirtualScreenTest : public WindowsPlatformTest {
 protected:
  void SetUp() override {
    WindowsPlatformTest::SetUp();
    g_metrics = {{76, -1280}, {77, -200}, {78, 3200}, {79, 1280}, {0, 1920}, {1, 1080}};
  }
};

TEST_F(VirtualScreenTest, ANegativeOriginMapsEveryCoordinateBothWays) {
  bf::WindowsPlatform platform(4);  // four contexts: a freed handle comes back at once
  bf::ScopedPlatform installed(platform);

  // Metrics: the saver's screen is the virtual one, from (0, 0).
  const struct {
    int16_t index;
    int16_t value;
  } metrics[] = {{SM_CXSCREEN, 3200}, {SM_CYSCREEN, 1280}, {76, 0},  {77, 0},
                 {78, 3200},          {79, 1280},          {32, 640}};
  for (const auto& m : metrics)
    EXPECT_EQ(platform.GetSystemMetrics(m.index), m.value) << "metric " << m.index;

  // The window: placed on the screen from the corner, and shown maximized it
  // covers every monitor; other commands are passed on.
  const HWND hwnd = MakeWindow(platform);
  ASSERT_NE(hwnd, 0);
  EXPECT_TRUE(platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED));
  EXPECT_TRUE(platform.ShowWindow(hwnd, SW_HIDE));
  EXPECT_EQ(g_log, (std::vector<std::string>{"create -1280 -200 " + std::to_string(INT32_MIN) +
                                                 " " + std::to_string(INT32_MIN),
                                             "show over -1280 -200 3200 1280", "show 0"}));
  g_log.clear();

  // Drawing: only the screen's own contexts count from the corner, as source
  // or destination; the window's and the memory contexts stay as they are.
  const HDC screen = platform.GetDC(0);
  const HDC whole = platform.GetWindowDC(0);
  const HDC memory = platform.CreateCompatibleDC(0);
  const HDC window = platform.GetWindowDC(hwnd);
  ASSERT_NE(screen, 0);
  ASSERT_NE(whole, 0);
  ASSERT_NE(memory, 0);
  ASSERT_NE(window, 0);
  EXPECT_TRUE(platform.BitBlt(memory, 0, 0, 3200, 1280, screen, 0, 0, SRCAND));
  EXPECT_TRUE(platform.BitBlt(window, 0, 0, 3200, 1280, memory, 0, 0, SRCCOPY));
  EXPECT_TRUE(platform.StretchBlt(window, 9, 19, 12, 12, memory, 10, 20, 10, 10, SRCCOPY));
  EXPECT_TRUE(platform.StretchBlt(whole, 9, 19, 12, 12, screen, 10, 20, 10, 10, SRCCOPY));
  EXPECT_TRUE(platform.Rectangle(memory, 0, 0, 3200, 1280));
  EXPECT_TRUE(platform.Rectangle(screen, 0, 0, 3200, 1280));
  EXPECT_TRUE(platform.Ellipse(window, 5, 6, 10, 11));
  EXPECT_TRUE(platform.Ellipse(screen, 5, 6, 10, 11));
  // Released, a screen context's handle may come back as another kind.
  EXPECT_EQ(platform.ReleaseDC(0, screen), 1);
  const HDC later = platform.CreateCompatibleDC(0);
  ASSERT_EQ(later, screen) << "the freed handle is used again";
  EXPECT_TRUE(platform.Ellipse(later, 5, 6, 10, 11));
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "blit 0 0 3200 1280 -1280 -200",
                       "blit 0 0 3200 1280 0 0",
                       "stretch 9 19 12 12 10 20 10 10",
                       "stretch -1271 -181 12 12 -1270 -180 10 10",
                       "rectangle 0 0 3200 1280",
                       "rectangle -1280 -200 1920 1080",
                       "ellipse 5 6 10 11",
                       "ellipse -1275 -194 -1270 -189",
                       "ellipse 5 6 10 11",
                   }));
  g_log.clear();

  // The saver's pointer stays on the saver's screen; the real one is not
  // moved until the window goes, and then once, from the corner.
  const struct {
    int16_t x, y;
    int16_t atX, atY;
  } cursors[] = {{1600, 960, 1600, 960}, {0, 0, 0, 0}, {-5, 32767, 0, 1279}, {3200, 5, 3199, 5}};
  for (const auto& c : cursors) {
    platform.SetCursorPos(c.x, c.y);
    POINT p;
    platform.GetCursorPos(&p);
    EXPECT_EQ(p.x, c.atX) << c.x;
    EXPECT_EQ(p.y, c.atY) << c.y;
  }
  EXPECT_TRUE(g_log.empty()) << g_log.front();

  // Messages: a point in screen coordinates comes in from the corner, one in
  // the window's own as it is (the window's corner is the screen's); passed
  // on, the real procedure gets the real one.
  const Handle real = g_defaulted.hwnd;
  const auto point = [](int16_t x, int16_t y) {
    return static_cast<intptr_t>(static_cast<uint32_t>(MAKELPARAM(x, y)));
  };
  const struct {
    uint32_t message;
    intptr_t real;
    LPARAM saver;
  } messages[] = {
      {WM_LBUTTONDOWN, point(3199, 1279), MAKELPARAM(3199, 1279)},
      {0x0084, point(-1000, -100), MAKELPARAM(280, 100)},     // WM_NCHITTEST
      {0x00A0, point(1919, 1079), MAKELPARAM(3199, 1279)},    // WM_NCMOUSEMOVE
      {0x020A, point(-1280, -200), MAKELPARAM(0, 0)},         // WM_MOUSEWHEEL
      {0x007B, point(-1, -1), MAKELPARAM(0xFFFF, 0xFFFF)},    // WM_CONTEXTMENU, by key
      {0x007B, point(-2, -1), MAKELPARAM(1278, 199)},         // WM_CONTEXTMENU, a point
      {0x0201, point(-1000, -100), MAKELPARAM(-1000, -100)},  // client coordinates
  };
  for (const auto& m : messages) {
    g_queue.push_back({real, m.message, 0, m.real});
    MSG msg = {};
    ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.lParam, m.saver) << std::hex << m.message;
    platform.DispatchMessage(&msg);
    EXPECT_EQ(g_dispatched.lParam, m.real) << std::hex << m.message;
    g_seen.clear();
    g_procedure(real, m.message, 0, m.real);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].lParam, m.saver) << std::hex << m.message;
    EXPECT_EQ(g_defaulted.lParam, m.real) << "DefWindowProc gets the real one";
  }
  EXPECT_TRUE(platform.DestroyWindow(hwnd));
  EXPECT_EQ(g_log, (std::vector<std::string>{"move cursor 1919 -195"}))
      << "the real pointer where the saver's was";
}

TEST_F(VirtualScreenTest, AScreenWiderThan32767IsCutAtTheLastSixteenBitCoordinate) {
  // Six 8K monitors in a row, the primary second from the left: 46080 x 4320.
  g_metrics = {{76, -7680}, {77, 0}, {78, 46080}, {79, 4320}};
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  EXPECT_EQ(platform.GetSystemMetrics(SM_CXSCREEN), 32767);
  EXPECT_EQ(platform.GetSystemMetrics(SM_CYSCREEN), 4320);
  const HWND hwnd = MakeWindow(platform);
  ASSERT_TRUE(platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED));
  EXPECT_EQ(g_log.back(), "show over -7680 0 32767 4320")
      << "the window covers the saver's screen, from the corner";
  // The saver's pointer stops at the saver's last column, real x 25086,
  // where the fish turns back.
  platform.SetCursorPos(32767, 4319);
  POINT p;
  platform.GetCursorPos(&p);
  EXPECT_EQ(p.x, 32766);
  EXPECT_EQ(p.y, 4319);
  const HDC screen = platform.GetDC(0);
  const HDC memory = platform.CreateCompatibleDC(0);
  ASSERT_TRUE(platform.BitBlt(memory, 0, 0, 32767, 4320, screen, 0, 0, SRCAND));
  EXPECT_EQ(g_log.back(), "blit 0 0 32767 4320 -7680 0");
  EXPECT_TRUE(platform.DestroyWindow(hwnd));
  EXPECT_EQ(g_log.back(), "move cursor 25086 4319");
}

TEST_F(VirtualScreenTest, ASizeIsCutNotWrapped) {
  // 40000 and 65536 wrapped to 16 bits would be -25536 and 0.
  g_metrics = {{76, 0}, {77, 0}, {78, 40000}, {79, 65536}};
  bf::WindowsPlatform platform;
  EXPECT_EQ(platform.GetSystemMetrics(SM_CXSCREEN), 32767);
  EXPECT_EQ(platform.GetSystemMetrics(SM_CYSCREEN), 32767);
}

TEST_F(VirtualScreenTest, WithoutVirtualScreenMetricsTheScreenIsThePrimaryOne) {
  g_metrics = {{78, 0}, {79, 0}, {0, 1024}, {1, 768}};
  bf::WindowsPlatform platform;
  EXPECT_EQ(platform.Screen().Left(), 0);
  EXPECT_EQ(platform.GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(platform.GetSystemMetrics(SM_CYSCREEN), 768);
}

// BUBBLEFISH_FPS as the platform reads it when it is made.
class FramesPerSecond : public WindowsPlatformTest {
 protected:
  void TearDown() override { unsetenv("BUBBLEFISH_FPS"); }
};

TEST_F(FramesPerSecond, IsAWholeNumberFromZeroOrTheDefault) {
  const struct {
    const char* setting;
    uint32_t fps;
  } cases[] = {{nullptr, 20}, {"0", 0},   {"1", 1},       {"60", 60},  {"100000", 100000},
               {"", 20},      {"-1", 20}, {"100001", 20}, {"12x", 20}, {"x", 20},
               {" 5", 5},     {"5 ", 20}, {"0x10", 20},   {"007", 7}};
  for (const auto& c : cases) {
    if (c.setting == nullptr) {
      unsetenv("BUBBLEFISH_FPS");
    } else {
      setenv("BUBBLEFISH_FPS", c.setting, 1);
    }
    bf::WindowsPlatform platform;
    EXPECT_EQ(platform.FramesPerSecond(), c.fps) << (c.setting ? c.setting : "(unset)");
  }
}

// A frame's calls: each takes 1/(40 fps) s on the machine the saver is held to.
void Calls(bf::WindowsPlatform& platform, int n) {
  for (int i = 0; i < n; i++) {
    platform.CountCall();
  }
}

TEST_F(FramesPerSecond, AnEmptyQueueHoldsTheFrameToItsCallsAndInputEndsTheWait) {
  setenv("BUBBLEFISH_FPS", "20", 1);
  {
    bf::WindowsPlatform platform;  // made at 0 us
    bf::ScopedPlatform installed(platform);
    const HWND hwnd = MakeWindow(platform);
    const Handle real = g_defaulted.hwnd;
    g_log.clear();
    MSG msg = {};

    // A message waiting: no wait, and the 1 ms timer is not taken yet.
    g_queue.push_back({real, WM_CHAR, 'x', 0});
    EXPECT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_TRUE(g_log.empty());

    // Empty at 10 ms after 40 calls: the rest of their 50 ms; 40 more, and
    // at 80 ms, up to 100.
    Calls(platform, 40);
    g_now = 10000;
    EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    Calls(platform, 40);
    g_now = 80000;
    EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(g_now, 100000u);
    // A frame of 44 calls is held to 55 ms, and the next one is counted
    // from when that one was due.
    Calls(platform, 44);
    EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(g_now, 155000u);
    // Late by a frame's time or more: the frame does not wait, and the next
    // one starts now (lost time is not made up).
    Calls(platform, 40);
    g_now = 300000;
    EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    // Input 12.5 ms into the next frame's wait is given out at once; the
    // frame's time still runs, so the next wait waits out the rest, its
    // calls since counted too.
    Calls(platform, 40);
    g_inputs.push_back({312500, {real, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(1, 2)}});
    EXPECT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.message, WM_MOUSEMOVE);
    Calls(platform, 4);
    g_now = 313000;
    EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(g_now, 355000u);
    // The saver's own move waits for the frame's end.
    platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    platform.SetCursorPos(7, 8);
    Calls(platform, 40);
    ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_MOUSEMOVE);
    EXPECT_EQ(msg.lParam, MAKELPARAM(7, 8));
    EXPECT_EQ(g_now, 405000u);
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"fine timer", "wait 40", "wait 20", "wait 55", "wait 50",
                                        "wait 42", "show over 0 0 640 480", "wait 50"}));
    g_log.clear();
    platform.DestroyWindow(hwnd);
    g_log.clear();
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"coarse timer"})) << "given back at the end";
}

TEST_F(FramesPerSecond, ZeroNeverWaitsAndARunWithoutFramesKeepsTheTimer) {
  setenv("BUBBLEFISH_FPS", "0", 1);
  {
    bf::WindowsPlatform platform;
    MSG msg = {};
    for (int i = 0; i < 3; i++)
      EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  }
  unsetenv("BUBBLEFISH_FPS");
  {
    // The about box: no frame, so the system's timer is never changed.
    bf::WindowsPlatform platform;
    EXPECT_EQ(platform.MessageBox(0, "text", "caption", MB_OK), 1);
  }
  EXPECT_TRUE(g_log.empty());
}

TEST(CommandLine, WinMainGetsWhatFollowsTheProgramsName) {
  const struct {
    const char* whole;
    const char* rest;
  } cases[] = {
      {"bubblefish.scr /s", "/s"},
      {"bubblefish.scr", ""},
      {"bubblefish.scr ", ""},
      {"bubblefish.scr \t /S ", "/S "},  // the saver sees the trailing blank
      {"\"C:\\Program Files\\bubblefish.scr\" /s", "/s"},
      {"\"C:\\Program Files\\bubblefish.scr\"", ""},
      {"C:\\x\"y z\".scr -S", "-S"},  // quotes inside the name
      {"bubblefish.scr \"/S \"", "\"/S \""},
      {"bubblefish.scr /p 1234", "/p 1234"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bf::CommandLineAfterProgram(c.whole), c.rest) << c.whole;
}

TEST(CommandLine, ThePreviewIsSlashPAndAHandleInDecimal) {
  const struct {
    const char* tail;
    bool preview;
    uintptr_t window;
  } cases[] = {
      {"/p 1234", true, 1234},
      {"/P 1234", true, 1234},
      {"-p 1234", true, 1234},
      {"/p:1234", true, 1234},
      {"/p\t 66 ", true, 66},
      {"/p 18446744073709551615", true, UINTPTR_MAX},
      {"/p 18446744073709551616", true, 0},  // too large: no window
      {"/p", true, 0},
      {"/p x12", true, 0},
      {"/p 0x10", true, 0},
      {"/s", false, 0},
      {"/c", false, 0},
      {"/c:1234", false, 0},
      {"/pp 12", false, 0},
      {"p 12", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    uintptr_t window = 7;
    EXPECT_EQ(bf::PreviewRequested(c.tail, &window), c.preview) << c.tail;
    EXPECT_EQ(window, c.window) << c.tail;
  }
}

// On the screen the pointer is the saver's own: the real one is never moved
// while it runs (a move would be input, and the system would never go
// idle), the real cursor is hidden over the window, the saver's moves come
// as WM_MOUSEMOVE after the system's messages, the hand's moves move the
// saver's pointer by as much, and the real pointer is put where the saver's
// is once the window goes.
TEST_F(WindowsPlatformTest, OnTheScreenThePointerIsTheSaversOwn) {
  g_cursorX = 100;
  g_cursorY = 200;
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  const HWND hwnd = MakeWindow(platform);
  ASSERT_NE(hwnd, 0);
  const Handle real = g_defaulted.hwnd;
  ASSERT_TRUE(platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED));
  const HCURSOR fish = platform.LoadCursor(platform.Instance(), MAKEINTRESOURCE(2));
  EXPECT_EQ(platform.SetCursor(fish), 0);
  EXPECT_EQ(g_shape, 0u) << "the real cursor is hidden";
  g_shape = 5;
  EXPECT_EQ(g_procedure(real, 0x0020, real, MAKELPARAM(1, WM_MOUSEMOVE)), 1) << "WM_SETCURSOR";
  EXPECT_EQ(g_shape, 0u) << "and stays hidden over the window";
  g_log.clear();

  // The saver's move, with the buttons held; moves coalesce.
  MSG msg = {};
  g_heldKeys = MK_LBUTTON;
  platform.SetCursorPos(10, 20);
  platform.SetCursorPos(30, 40);
  POINT p;
  platform.GetCursorPos(&p);
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 40);
  EXPECT_FALSE(platform.PeekMessage(&msg, 0, WM_KEYDOWN, WM_CHAR, PM_REMOVE)) << "filtered";
  ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.message, WM_MOUSEMOVE);
  EXPECT_EQ(msg.wParam, MK_LBUTTON);
  EXPECT_EQ(msg.lParam, MAKELPARAM(30, 40));
  g_seen.clear();
  platform.DispatchMessage(&msg);
  EXPECT_EQ(g_dispatched.hwnd, real);
  EXPECT_EQ(g_dispatched.lParam, MAKELPARAM(30, 40));
  platform.SetCursorPos(30, 40);
  EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "no move, no message";
  // Held, the frame shows the fish at the saver's pointer.
  EXPECT_EQ(g_log.front(), "cursor drawn at 30 40");
  EXPECT_EQ(g_log.back(), "restored");

  // The system's messages come first.
  g_heldKeys = 0;
  platform.SetCursorPos(50, 50);
  g_queue.push_back({real, WM_CHAR, 'x', 0});
  ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CHAR);
  ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_MOUSEMOVE);
  EXPECT_EQ(msg.lParam, MAKELPARAM(50, 50));

  // The hand: each real move from where the real pointer was, kept on the
  // screen; it says where the saver's pointer is, so the saver's own
  // waiting move goes in it.
  const struct {
    int16_t realX, realY;  // in the window, as the real message has it
    int16_t x, y;          // the saver's pointer after it
  } hands[] = {{130, 220, 80, 70}, {130, 220, 80, 70}, {-900, 221, 0, 71}, {-850, 221, 50, 71}};
  platform.SetCursorPos(50, 50);
  for (const auto& h : hands) {
    g_queue.push_back({real, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(h.realX, h.realY)});
    ASSERT_TRUE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, MK_RBUTTON);
    EXPECT_EQ(msg.lParam, MAKELPARAM(h.x, h.y)) << h.realX;
    platform.DispatchMessage(&msg);
    EXPECT_EQ(g_dispatched.lParam, MAKELPARAM(h.x, h.y)) << "dispatched as given";
  }
  g_log.clear();
  EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "the waiting move went";
  EXPECT_EQ(g_log.front(), "cursor drawn at 50 71");
  EXPECT_EQ(g_log.back(), "restored");
  g_log.clear();

  EXPECT_TRUE(platform.DestroyWindow(hwnd));
  EXPECT_EQ(g_log, (std::vector<std::string>{"move cursor 50 71"})) << "once";
}

// The preview: the given window's client area is the screen, the saver's
// window a disabled child covering it, the screen's picture a scaled copy of
// the desktop, the pointer one of our own; the window gone ends the process.
TEST_F(WindowsPlatformTest, APreviewRunsInsideTheGivenWindow) {
  const Handle monitor = Make(kWindow);
  bf::WindowsPlatform platform(4096, monitor);
  bf::ScopedPlatform installed(platform);
  EXPECT_EQ(platform.GetSystemMetrics(SM_CXSCREEN), 152);
  EXPECT_EQ(platform.GetSystemMetrics(SM_CYSCREEN), 112);
  const HWND hwnd = MakeWindow(platform);
  ASSERT_NE(hwnd, 0);
  EXPECT_EQ(g_createdParent, monitor);
  EXPECT_EQ(g_createdStyle, uint32_t{0x40000000 | 0x08000000}) << "WS_CHILD | WS_DISABLED";
  platform.ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  const HDC screen = platform.GetDC(0);
  ASSERT_NE(screen, 0);
  POINT p;
  platform.GetCursorPos(&p);
  EXPECT_EQ(p.x, 76);
  EXPECT_EQ(p.y, 56);
  platform.SetCursorPos(500, -4);
  platform.GetCursorPos(&p);
  EXPECT_EQ(p.x, 151);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(platform.ReleaseDC(0, screen), 1);
  EXPECT_EQ(platform.ReleaseDC(0, screen), 0);
  g_messageBoxes = 0;
  EXPECT_EQ(platform.MessageBox(hwnd, "text", "caption", MB_OK), IDOK);
  EXPECT_EQ(g_messageBoxes, 0) << "answered, not shown";
  EXPECT_EQ(g_log, (std::vector<std::string>{"create 0 0 152 112", "show inside 152 112",
                                             "scaled desktop 152 112", "delete scaled desktop"}));
  // The fish is drawn at our pointer while the frame is held, and what was
  // under it put back; the real cursor is not changed.
  const HCURSOR fish = platform.LoadCursor(platform.Instance(), MAKEINTRESOURCE(2));
  ASSERT_NE(fish, 0);
  EXPECT_EQ(platform.SetCursor(fish), 0);
  EXPECT_EQ(platform.SetCursor(fish), fish);
  g_log.clear();
  MSG msg;
  EXPECT_FALSE(platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "goes on while it is there";
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(g_log.front(), "cursor drawn at 151 0");
  EXPECT_EQ(g_log.back(), "restored");
  EXPECT_EXIT(
      {
        g_live.erase(monitor);
        platform.PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
