// The web display built natively, on a stand-in for its page: the run that
// ends when the saver does not stop after its key, the hand's motion with the
// pointer locked, and the cursor calls and pixels it shares with the virtual
// display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/stop_rule.h"
#include "platform/virtual/virtual_display.h"
#include "platform/web/web_display.h"
#include "web_host_fake.h"

namespace bf {
namespace {

LRESULT Ignore(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

// A window over the screen, shown.
template <class Display>
HWND ShowWindowOn(Display& display) {
  WNDCLASS wc = {};
  wc.lpfnWndProc = Ignore;
  wc.hInstance = display.Instance();
  wc.lpszClassName = "web test";
  EXPECT_NE(display.RegisterClass(&wc), 0);
  const HWND hwnd = display.CreateWindow("web test", "", WS_POPUP, 0, 0, CW_USEDEFAULT,
                                         CW_USEDEFAULT, 0, 0, display.Instance(), nullptr);
  EXPECT_NE(hwnd, 0);
  display.ShowWindow(hwnd, SW_SHOWNORMAL);
  return hwnd;
}

std::unique_ptr<WebDisplay> MakeWebDisplay(bool deterministic, int32_t w, int32_t h) {
  TheFakeHost().Reset(w, h);
  WebOptions options;
  options.width = w;
  options.height = h;
  options.deterministic = deterministic;
  options.fps = deterministic ? 20 : 0;
  options.keyAtMs = 2000;
  std::string error;
  auto display = WebDisplay::Create(options, &error);
  EXPECT_TRUE(display) << error;
  return display;
}

// A saver's loop: with `stops`, it ends at the first character; without,
// it gives up at 200 virtual seconds.
void RunLoop(WebDisplay& display, bool stops) {
  MSG msg{};
  while (display.timeGetTime() < 200000) {
    if (display.PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (stops && msg.message == WM_CHAR) {
        return;
      }
      display.TranslateMessage(&msg);
      display.DispatchMessage(&msg);
    }
  }
}

TEST(WebDisplayRun, ASaverThatDoesNotStopAMinuteAfterTheKeyEndsTheRunWithThree) {
  auto display = MakeWebDisplay(true, 64, 48);
  ASSERT_TRUE(display);
  ShowWindowOn(*display);
  try {
    RunLoop(*display, false);
    FAIL() << "the loop ended";
  } catch (const FakeHost::Abandoned& end) {
    EXPECT_EQ(end.status, 3);
    EXPECT_EQ(end.reason, kDidNotStopReason);
  }
  // At the first look at the queue a minute after the key (a call costs
  // 1.25 ms of virtual time at 20 frames a second).
  const DWORD now = display->timeGetTime();
  EXPECT_GE(now, 2000u + kStopWithinMs);
  EXPECT_LT(now, 2000u + kStopWithinMs + 5);

  // A saver that stops at its key is not ended.
  auto stopping = MakeWebDisplay(true, 64, 48);
  ASSERT_TRUE(stopping);
  ShowWindowOn(*stopping);
  EXPECT_NO_THROW(RunLoop(*stopping, true));
  EXPECT_LT(stopping->timeGetTime(), 2100u);
}

// Each event, one at a time, then where the saver's pointer is and the
// message the window was sent.
TEST(WebDisplayRun, TheLockedHandsMotionMovesTheSaversPointerByAsMuch) {
  auto display = MakeWebDisplay(false, 100, 80);
  ASSERT_TRUE(display);
  const HWND hwnd = ShowWindowOn(*display);  // its paint waits behind the input
  const struct {
    HostEvent event;
    POINT at;
    UINT message;
    WPARAM flags;
  } cases[] = {
      {{HostEvent::kPointer, 0, 10, 10, 0, -1}, {10, 10}, WM_MOUSEMOVE, 0},
      {{HostEvent::kPointer, 3, 5, -3, 0, -1}, {15, 7}, WM_MOUSEMOVE, 0},
      {{HostEvent::kPointer, 3, -50, 0, 0, -1}, {0, 7}, WM_MOUSEMOVE, 0},  // kept on the screen
      {{HostEvent::kPointer, 4, 0, 0, MK_LBUTTON, 0}, {0, 7}, WM_LBUTTONDOWN, MK_LBUTTON},
      {{HostEvent::kPointer, 3, 200, 200, MK_LBUTTON, -1}, {99, 79}, WM_MOUSEMOVE, MK_LBUTTON},
      {{HostEvent::kPointer, 5, 0, 0, 0, 0}, {99, 79}, WM_LBUTTONUP, 0},
      {{HostEvent::kPointer, 3, -9, -4, MK_SHIFT, -1}, {90, 75}, WM_MOUSEMOVE, MK_SHIFT},
      {{HostEvent::kPointer, 1, 30, 40, MK_RBUTTON, 2}, {30, 40}, WM_RBUTTONDOWN, MK_RBUTTON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.event.a) + " (" + std::to_string(c.event.b) + ", " +
                 std::to_string(c.event.c) + ")");
    TheFakeHost().events.push_back(c.event);
    MSG msg{};
    ASSERT_TRUE(display->PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    POINT at{};
    display->GetCursorPos(&at);
    EXPECT_EQ(at.x, c.at.x);
    EXPECT_EQ(at.y, c.at.y);
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.message, c.message);
    EXPECT_EQ(msg.wParam, c.flags);
    EXPECT_EQ(msg.lParam, MAKELPARAM(static_cast<WORD>(c.at.x), static_cast<WORD>(c.at.y)));
  }
}

// The page's screen changing size ends the run once, as a released Alt
// does; the same size again is no change.
TEST(WebDisplayRun, AScreenOfAnotherSizeEndsTheRunAsAReleasedAlt) {
  auto display = MakeWebDisplay(false, 100, 80);
  ASSERT_TRUE(display);
  const HWND hwnd = ShowWindowOn(*display);  // its paint waits behind the input
  TheFakeHost().events.push_back({HostEvent::kScreenSize, 100, 80, 0, 0, 0});
  TheFakeHost().events.push_back({HostEvent::kScreenSize, 64, 48, 0, 0, 0});
  TheFakeHost().events.push_back({HostEvent::kScreenSize, 50, 40, 0, 0, 0});
  MSG msg{};
  ASSERT_TRUE(display->PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.message, WM_SYSKEYUP);
  EXPECT_EQ(msg.wParam, VK_MENU);
  EXPECT_EQ(static_cast<uint32_t>(msg.lParam), 0xE0000001u);
  ASSERT_TRUE(display->PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
}

// The same cursor calls on both displays answer alike, and the screen with
// the cursor, clipped at its edges, is the same.
TEST(WebDisplayRun, CursorCallsAndPixelsAreTheVirtualDisplays) {
  const int32_t w = 120, h = 90;
  auto web = MakeWebDisplay(true, w, h);
  ASSERT_TRUE(web);
  VirtualOptions options;
  options.width = w;
  options.height = h;
  std::string error;
  auto virt = VirtualDisplay::Create(options, &error);
  ASSERT_TRUE(virt) << error;
  const HWND webWindow = ShowWindowOn(*web);
  const HWND virtWindow = ShowWindowOn(*virt);

  const struct {
    int16_t x, y;  // where SetCursorPos puts it
  } places[] = {{-5, 40000 - 65536}, {119, 89}, {60, 45}, {0, 0}, {118, 3}, {200, -300}};
  std::vector<HCURSOR> webCursors, virtCursors;
  for (int id : {2, 2194, 9999}) {
    webCursors.push_back(web->LoadCursor(web->Instance(), MAKEINTRESOURCE(id)));
    virtCursors.push_back(virt->LoadCursor(virt->Instance(), MAKEINTRESOURCE(id)));
    EXPECT_EQ(webCursors.back() != 0, virtCursors.back() != 0) << id;
  }
  ASSERT_NE(webCursors[0], 0);
  EXPECT_EQ(webCursors[2], 0);
  web->SetCursor(webCursors[0]);
  virt->SetCursor(virtCursors[0]);
  for (size_t i = 0; i < std::size(places); i++) {
    SCOPED_TRACE("place " + std::to_string(i));
    const size_t which = i % 2;
    const HCURSOR webBefore = web->SetCursor(webCursors[which]);
    const HCURSOR virtBefore = virt->SetCursor(virtCursors[which]);
    EXPECT_EQ(webBefore == webCursors[1 - which], virtBefore == virtCursors[1 - which]);
    web->SetCursorPos(places[i].x, places[i].y);
    virt->SetCursorPos(places[i].x, places[i].y);
    POINT a{}, b{};
    web->GetCursorPos(&a);
    virt->GetCursorPos(&b);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    // The move is told alike: both queues hold the same message.
    MSG ma{}, mb{};
    const BOOL gotA = web->PeekMessage(&ma, 0, 0, 0, PM_REMOVE);
    const BOOL gotB = virt->PeekMessage(&mb, 0, 0, 0, PM_REMOVE);
    ASSERT_EQ(gotA, gotB);
    EXPECT_EQ(ma.hwnd == webWindow, mb.hwnd == virtWindow);
    EXPECT_EQ(ma.message, mb.message);
    EXPECT_EQ(ma.lParam, mb.lParam);
    // The screen as each shows it, the cursor drawn in.
    web->Present();
    const auto shot = virt->Capture();
    ASSERT_TRUE(shot);
    size_t differ = 0;
    for (int32_t y = 0; y < h; y++) {
      for (int32_t x = 0; x < w; x++) {
        differ += TheFakeHost().canvas[static_cast<size_t>(y) * w + x] != shot->At(x, y) ? 1 : 0;
      }
    }
    EXPECT_EQ(differ, 0u);
  }
  // The current cursor destroyed: both answer alike, and neither draws it.
  EXPECT_EQ(web->DestroyCursor(webCursors[1]), virt->DestroyCursor(virtCursors[1]));
  EXPECT_EQ(web->DestroyCursor(webCursors[1]), virt->DestroyCursor(virtCursors[1]));
  EXPECT_EQ(web->SetCursor(webCursors[0]) == webCursors[1],
            virt->SetCursor(virtCursors[0]) == virtCursors[1]);
}

}  // namespace
}  // namespace bf
