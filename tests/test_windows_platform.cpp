// The Windows platform's own logic, natively: its calls go to a stand-in for
// the real API (below) that hands out pointer-wide handles and records what
// reached it. What Wine cannot be made to do on demand (a full handle table,
// arguments wider than 16 bits) is shown here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/command_line.h"
#include "platform/windows/real_api.h"
#include "platform/windows/windows_platform.h"

namespace {

using bf::real::Handle;

// Real handles above 32 bits, as on 64-bit Windows; the low bits say what
// kind of object one is.
enum Kind : Handle { kWindow = 1, kContext, kBrush, kPen, kBitmap, kCursor, kStock };
// Make adds 16 before each use, so the low four bits stay clear for the Kind. Reset doesn't rewind
// this, so a handle left over from an earlier test can't equal a new one.
Handle g_next = Handle{1} << 40;
// Holds the real handles given out and not yet given back. Tests compare its size before and after
// a failing call to see whether anything leaked.
std::set<Handle> g_live;
std::map<Handle, std::map<Handle, Handle>> g_selected;  // context: kind -> object
bf::real::Procedure g_procedure = nullptr;
uint16_t g_atom = 0;
std::vector<std::string> g_log;
// Keeps the last message that reached DefaultProcedure. Tests also read the real window handle
// from it, since the platform itself hands them only the narrow one.
bf::real::Message g_defaulted;
bf::real::Message g_dispatched;
std::vector<bf::real::Message> g_queue;

// The first window made in a run gets 0x10000000011: 1 << 40, plus 16, with kWindow in the low
// bits. The kinds must stay below 16 for KindOf to recover them.
Handle Make(Kind kind) {
  g_next += 16;
  g_live.insert(g_next | kind);
  return g_next | kind;
}
Kind KindOf(Handle h) {
  return static_cast<Kind>(h & 15);
}
// Fails for a handle already dropped or never entered in g_live, which is how a second destroy or
// delete gets reported.
bool Drop(Handle h) {
  return g_live.erase(h) == 1;
}
void Reset() {
  g_live.clear();
  g_selected.clear();
  g_log.clear();
  g_queue.clear();
  g_defaulted = {};
  g_dispatched = {};
  g_atom = 0;
}

}  // namespace

namespace bf::real {

void SetProcedure(Procedure procedure) {
  g_procedure = procedure;
}
Handle ModuleInstance() {
  return Handle{0x140000000};
}
std::string CommandLineTail() {
  return "";
}
int32_t StartupShowCommand() {
  return 1;
}
uint16_t RegisterWindowClass(const char*, uint32_t, int32_t, int32_t, Handle, Handle, Handle,
                             Handle, const char*) {
  return g_atom = 0xC001;
}
uint16_t ClassAtomOf(Handle) {
  return g_atom;
}
// The procedure runs inside this call, before the caller has the returned handle, so whoever
// translates handles must cope with one it meets first in a message.
Handle CreateWindowOf(const char*, const char*, uint32_t, int32_t x, int32_t y, int32_t width,
                      int32_t height, Handle, Handle, Handle, void*) {
  g_log.push_back("create " + std::to_string(x) + " " + std::to_string(y) + " " +
                  std::to_string(width) + " " + std::to_string(height));
  const Handle hwnd = Make(kWindow);
  // The first message carries a pointer, as WM_NCCREATE does.
  g_procedure(hwnd, 0x0081, 0, static_cast<intptr_t>(0x00007FFF12345678));
  return hwnd;
}
bool ShowWindowAs(Handle hwnd, int32_t) {
  return g_live.count(hwnd) == 1;
}
void UpdateWindowNow(Handle) {}
// The handle leaves g_live before the messages go out, so a repeated destroy returns false and
// sends nothing. Both messages still carry the old handle.
bool DestroyWindowNow(Handle hwnd) {
  if (!Drop(hwnd)) {
    return false;
  }
  g_procedure(hwnd, 0x0002, 0, 0);  // WM_DESTROY
  g_procedure(hwnd, 0x0082, 0, 0);  // WM_NCDESTROY
  return true;
}
// The edges -40000 and 70000 lie outside the 16-bit range of -32768 to 32767, so a test can see
// how they're narrowed.
Handle BeginPainting(Handle, Paint* paint) {
  *paint = {Make(kContext), true, -40000, 0, 70000, 10};
  return paint->hdc;
}
void EndPainting(Handle) {}
// The result -2 differs from the -1 a test has Procedure return, so the return value alone tells
// which of the two answered.
intptr_t DefaultProcedure(Handle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_defaulted = {hwnd, message, wParam, lParam};
  return -2;
}
// The window, filter and remove arguments are ignored: the front message is taken off the queue
// whatever they say.
bool PeekNextMessage(Message* message, Handle, uint32_t, uint32_t, uint32_t) {
  if (g_queue.empty()) {
    return false;
  }
  *message = g_queue.front();
  g_queue.erase(g_queue.begin());
  return true;
}
bool TranslateKeys(const Message&) {
  return false;
}
intptr_t DispatchToWindow(const Message& message) {
  g_dispatched = message;
  return 0;
}
Handle LoadCursorResource(Handle, const char*) {
  return Make(kCursor);
}
Handle LoadIconResource(Handle, const char*) {
  return Make(kCursor);
}
Handle SetCursorShape(Handle) {
  return 0;
}
bool DestroyCursorShape(Handle cursor) {
  return Drop(cursor);
}
void CursorPosition(int32_t* x, int32_t* y) {
  *x = 70000;
  *y = -3;
}
void MoveCursorTo(int32_t, int32_t) {}
int32_t ShowMessageBox(Handle, const char*, const char*, uint32_t) {
  return 1;
}
int32_t SystemMetric(int32_t) {
  return 640;
}
// Each call makes a new live context, even for window 0, so one that isn't released shows up in
// the size of g_live.
Handle ContextOf(Handle) {
  return Make(kContext);
}
Handle WholeWindowContextOf(Handle) {
  return Make(kContext);
}
int32_t ReleaseContext(Handle, Handle hdc) {
  return Drop(hdc) ? 1 : 0;
}
Handle MemoryContextFor(Handle) {
  // A memory context comes with a bitmap of its own selected, which lives
  // and goes with it.
  const Handle hdc = Make(kContext);
  const Handle own = Make(kStock);
  // Out of g_live, the context's own bitmap neither counts as a leak nor can be deleted by
  // DeleteGdiObject. Its kStock tag still lets SelectInto recognise it.
  g_live.erase(own);
  g_selected[hdc][kBitmap] = own;
  return hdc;
}
// Only the context and its record of selections go; objects selected into it stay live and must be
// deleted separately.
bool DeleteContext(Handle hdc) {
  g_selected.erase(hdc);
  return Drop(hdc);
}
Handle CompatibleBitmapFor(Handle, int32_t, int32_t) {
  return Make(kBitmap);
}
Handle SolidBrushOf(uint32_t) {
  return Make(kBrush);
}
Handle PenOf(int32_t, int32_t, uint32_t) {
  return Make(kPen);
}
// The same index gives the same handle each time, such as 0x70007 for index 0. It's far below what
// Make hands out and is never entered in g_live.
Handle StockObjectOf(int32_t index) {
  return (Handle{0x7000} + static_cast<Handle>(index)) << 4 | kStock;
}
Handle SelectInto(Handle hdc, Handle object) {
  // A context's own bitmap is tagged kStock, so it must map to the bitmap slot; otherwise
  // selecting it back would leave the other bitmap in place.
  const Kind kind = KindOf(object) == kStock ? kBitmap : KindOf(object);
  // The first selection of a kind creates its slot holding 0, so 0 comes back as the previous
  // object. The slot is a reference, so the old value must be copied out before the assignment.
  Handle& slot = g_selected[hdc][kind];
  const Handle previous = slot;
  slot = object;
  return previous;
}
bool DeleteGdiObject(Handle object) {
  return Drop(object);
}
bool DrawRectangle(Handle, int32_t, int32_t, int32_t, int32_t) {
  return true;
}
bool BlitBits(Handle, int32_t, int32_t, int32_t, int32_t, Handle, int32_t, int32_t, uint32_t) {
  return true;
}
bool StretchBits(Handle, int32_t, int32_t, int32_t, int32_t, Handle, int32_t, int32_t, int32_t,
                 int32_t, uint32_t) {
  return true;
}
bool DrawEllipse(Handle, int32_t, int32_t, int32_t, int32_t) {
  return true;
}
// This is 4294967280, 16 short of wrapping, so a result narrowed to fewer than 32 bits would fail
// the comparison.
uint32_t Milliseconds() {
  return 0xFFFFFFF0u;
}

}  // namespace bf::real

namespace {

// What the window procedure saw, and what it gives back.
std::vector<MSG> g_seen;
LRESULT g_result = 0;
// While true, Procedure hands each message on and returns the default's answer; g_result counts
// only when this is false. SetUp restores this flag but not g_result.
bool g_passOn = true;

// The message is recorded before it's passed on. DefWindowProc is called here without naming a
// platform, so the tests that make a window install theirs with ScopedPlatform first.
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
  // The two spellings of the class name differ only in case, which Windows ignores when matching
  // classes. The result may be 0, so callers check it.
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
  // One message came from creation, and WM_DESTROY and WM_NCDESTROY make three.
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
  // The procedure passed on only 0x12345678, so the upper half, 0x7FFF, can't have come from its
  // arguments; the platform has to hold on to the original message.
  EXPECT_EQ(g_defaulted.lParam, static_cast<intptr_t>(0x00007FFF12345678));

  // The procedure's own result is widened with its sign.
  g_passOn = false;
  g_result = -1;
  const Handle real = g_defaulted.hwnd;
  // The wParam 0x10003 loses its upper bits and arrives as 3, while -5 fits in 32 bits and arrives
  // unchanged. Getting -1 shows the default procedure wasn't asked.
  EXPECT_EQ(g_procedure(real, 0x0200, 0x10003, -5), -1);
  EXPECT_EQ(g_seen.back().wParam, 0x0003);
  EXPECT_EQ(g_seen.back().lParam, -5);

  // A message that no 16-bit number holds goes straight to the default.
  const size_t seen = g_seen.size();
  // Cut to 16 bits, this number would arrive as 0x2345, a different message. The -2 and the
  // unchanged count show that Procedure was bypassed.
  EXPECT_EQ(g_procedure(real, 0x12345, 1, 2), -2);
  EXPECT_EQ(g_seen.size(), seen);
  EXPECT_EQ(g_defaulted.message, 0x12345u);

  // DefWindowProc with other arguments than the message's gets them widened.
  g_passOn = true;
  EXPECT_EQ(platform.DefWindowProc(g_seen[0].hwnd, 0x0010, 7, -9), -2);
  EXPECT_EQ(g_defaulted.wParam, 7u);
  EXPECT_EQ(g_defaulted.lParam, -9);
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
  // The MSG holds just 0x0078 and 1, so the whole values checked below must come from what the
  // platform kept when it peeked.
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
  // The limit of 3 applies per table: brushes and pens share one, while contexts have their own,
  // so three contexts still fit once the brushes have filled theirs.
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
  // The two bitmaps below fill the object table, leaving no room for a handle to the context's own
  // bitmap when it's selected out.
  bf::WindowsPlatform platform(2);
  const HDC hdc = platform.CreateCompatibleDC(0);
  ASSERT_NE(hdc, 0);
  const HBITMAP first = platform.CreateCompatibleBitmap(hdc, 8, 8);
  const HBITMAP second = platform.CreateCompatibleBitmap(hdc, 8, 8);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  Handle ownBitmap = 0;
  // No narrow handle exists yet for the context's own bitmap, so its real one is read from the
  // record. The loop meets a single context.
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
  // The table is full again with first and old, yet this works because both already have handles.
  // The bitmap that comes out is reported under its existing handle, not a new one.
  EXPECT_EQ(platform.SelectObject(hdc, old), first);
  EXPECT_FALSE(platform.SelectObject(hdc, 0)) << "no object";
}

TEST_F(WindowsPlatformTest, WideValuesComeBackWrappedToSixteenBits) {
  bf::WindowsPlatform platform;
  bf::ScopedPlatform installed(platform);
  const HWND hwnd = MakeWindow(platform);
  POINT p;
  platform.GetCursorPos(&p);
  // 70000 wraps to 4464, while -3 below already fits and stays as it is.
  EXPECT_EQ(p.x, static_cast<int16_t>(70000 - 65536));
  EXPECT_EQ(p.y, -3);
  PAINTSTRUCT ps;
  ASSERT_NE(platform.BeginPaint(hwnd, &ps), 0);
  // -40000 wraps upwards to 25536, so a left edge far off to the negative side comes back
  // positive.
  EXPECT_EQ(ps.rcPaint.left, static_cast<int16_t>(-40000 + 65536));
  EXPECT_EQ(ps.rcPaint.right, static_cast<int16_t>(70000 - 65536));
  EXPECT_TRUE(ps.fErase);
  platform.EndPaint(hwnd, &ps);
  EXPECT_EQ(platform.timeGetTime(), 0xFFFFFFF0u);
}

// A blank ends the program's name only outside quotes, and a quote may open in mid-name. Blanks
// and tabs before the arguments are skipped, but those after them are kept.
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

}  // namespace
