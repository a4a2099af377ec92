// The stand-in for the real Windows API (windows_api_fake.h).
#include "windows_api_fake.h"

#include <unistd.h>

#include <algorithm>

namespace bf::test::windows_fake {

// Make adds 16 before each use, so the low four bits stay clear for the kind: the first window is
// 0x10000000011. Every such handle lies above 32 bits, so one cut to 32 bits no longer matches
// anything in g_live.
Handle g_next = Handle{1} << 40;
std::set<Handle> g_live;
std::map<Handle, std::map<Handle, Handle>> g_selected;  // context: kind -> object
bf::real::Procedure g_procedure = nullptr;
uint16_t g_atom = 0;
std::vector<std::string> g_log;
bf::real::Message g_defaulted;
bf::real::Message g_dispatched;
std::vector<bf::real::Message> g_queue;
// The real screen: metrics by index (any other is 640), and the cursor.
std::map<int32_t, int32_t> g_metrics;
int32_t g_cursorX = 70000, g_cursorY = -3;
// The MK_ flags held.
uint32_t g_heldKeys = 0;
// The real cursor's shape as last set.
Handle g_shape = 1;
// The fine clock, in microseconds; a wait lasts its whole time unless input
// is due before it ends, which then is queued and ends the wait.
uint64_t g_now = 0;
std::vector<Input> g_inputs;
// Message boxes shown.
int g_messageBoxes = 0;
// The last window made: its style and its parent.
uint32_t g_createdStyle = 0;
Handle g_createdParent = 0;

// The handle counts as live until Drop takes it out of g_live, so what is left there after a run
// is what was never given back.
Handle Make(Kind kind) {
  g_next += 16;
  g_live.insert(g_next | kind);
  return g_next | kind;
}
Kind KindOf(Handle h) {
  return static_cast<Kind>(h & 15);
}
// True only the first time: a second release of the same handle, or one that Make never gave,
// finds nothing to erase and gives false.
bool Drop(Handle h) {
  return g_live.erase(h) == 1;
}
// g_next is left to run on, so a handle kept from before a Reset never equals one made after it.
void Reset() {
  g_live.clear();
  g_selected.clear();
  g_log.clear();
  g_queue.clear();
  g_defaulted = {};
  g_dispatched = {};
  g_atom = 0;
  g_metrics = {{76, 0}, {77, 0}, {78, 640}, {79, 480}};
  g_cursorX = 70000;
  g_cursorY = -3;
  g_heldKeys = 0;
  g_shape = 1;
  g_now = 0;
  g_inputs.clear();
}
// The values are 64-bit so that unsigned arguments keep their size: a wait of 0xFFFFFFFF is logged
// as "wait 4294967295", not as -1.
std::string Numbers(const char* what, std::initializer_list<int64_t> values) {
  std::string line = what;
  for (int64_t v : values)
    line += " " + std::to_string(v);
  return line;
}

}  // namespace bf::test::windows_fake

using namespace bf::test::windows_fake;

namespace bf::real {

// Has to come before CreateWindowOf and DestroyWindowNow, which call the procedure without a null
// check.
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
// The procedure runs before this returns, so it sees a live handle that the caller does not have
// yet. Style and parent are recorded first and can be read from within that call.
Handle CreateWindowOf(const char*, const char*, uint32_t style, int32_t x, int32_t y, int32_t width,
                      int32_t height, Handle parent, Handle, Handle, void*) {
  g_createdStyle = style;
  g_createdParent = parent;
  g_log.push_back("create " + std::to_string(x) + " " + std::to_string(y) + " " +
                  std::to_string(width) + " " + std::to_string(height));
  const Handle hwnd = Make(kWindow);
  // The first message carries a pointer, as WM_NCCREATE does.
  g_procedure(hwnd, 0x0081, 0, static_cast<intptr_t>(0x00007FFF12345678));
  return hwnd;
}
bool ShowWindowAs(Handle hwnd, int32_t command) {
  g_log.push_back(Numbers("show", {command}));
  return g_live.count(hwnd) == 1;
}
bool ShowOver(Handle hwnd, int32_t x, int32_t y, int32_t width, int32_t height) {
  g_log.push_back(Numbers("show over", {x, y, width, height}));
  return g_live.count(hwnd) == 1;
}
void UpdateWindowNow(Handle) {}
// The handle is dropped before the two messages go out: WindowExists is already false while the
// procedure handles them, and a destroy from inside it returns false instead of recursing.
bool DestroyWindowNow(Handle hwnd) {
  if (!Drop(hwnd)) {
    return false;
  }
  g_procedure(hwnd, 0x0002, 0, 0);  // WM_DESTROY
  g_procedure(hwnd, 0x0082, 0, 0);  // WM_NCDESTROY
  return true;
}
// The rectangle reaches past 16 bits on both sides (-40000 and 70000), so a coordinate narrowed on
// the way shows up changed. EndPainting leaves the context in g_live.
Handle BeginPainting(Handle, Paint* paint) {
  *paint = {Make(kContext), true, -40000, 0, 70000, 10};
  return paint->hdc;
}
void EndPainting(Handle) {}
// The -2 is unlike the 0 of DispatchToWindow, so a caller that passes the default result on can be
// told apart.
intptr_t DefaultProcedure(Handle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_defaulted = {hwnd, message, wParam, lParam};
  return -2;
}
// The window, the range and the flags are ignored: the oldest message is always taken off the
// queue. When the queue is empty, *message is left as it was.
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
// Only records the message; the window procedure is not called from here.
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
Handle SetCursorShape(Handle cursor) {
  const Handle previous = g_shape;
  g_shape = cursor;
  return previous;
}
bool DestroyCursorShape(Handle cursor) {
  return Drop(cursor);
}
void CursorPosition(int32_t* x, int32_t* y) {
  *x = g_cursorX;
  *y = g_cursorY;
}
// Only logged: CursorPosition goes on giving g_cursorX and g_cursorY until a test changes them.
void MoveCursorTo(int32_t x, int32_t y) {
  g_log.push_back(Numbers("move cursor", {x, y}));
}
uint32_t HeldMouseKeys() {
  return g_heldKeys;
}
int32_t ShowMessageBox(Handle, const char*, const char*, uint32_t) {
  g_messageBoxes++;
  return 1;
}
int32_t SystemMetric(int32_t index) {
  const auto it = g_metrics.find(index);
  // Looked up with find, as indexing the map would add a 0 entry for an unknown metric and the
  // next call would give 0 instead of 640.
  return it != g_metrics.end() ? it->second : 640;
}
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
  // Made only to get a unique number, then taken out of g_live so that it does not look like an
  // object the caller has to delete.
  g_live.erase(own);
  g_selected[hdc][kBitmap] = own;
  return hdc;
}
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
// Never entered in g_live, so DeleteGdiObject gives false for one. Index 0 gives 0x70007.
Handle StockObjectOf(int32_t index) {
  return (Handle{0x7000} + static_cast<Handle>(index)) << 4 | kStock;
}
Handle SelectInto(Handle hdc, Handle object) {
  // A memory context's own bitmap is of the stock kind, so it has to share the bitmap slot:
  // selecting it back then returns the bitmap that had replaced it.
  const Kind kind = KindOf(object) == kStock ? kBitmap : KindOf(object);
  // A slot not used before starts at 0, so the first brush or pen selected into a context gives 0
  // as the previous one.
  Handle& slot = g_selected[hdc][kind];
  const Handle previous = slot;
  slot = object;
  return previous;
}
bool DeleteGdiObject(Handle object) {
  return Drop(object);
}
bool DrawRectangle(Handle, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  g_log.push_back(Numbers("rectangle", {left, top, right, bottom}));
  return true;
}
bool BlitBits(Handle, int32_t x, int32_t y, int32_t width, int32_t height, Handle, int32_t xSource,
              int32_t ySource, uint32_t) {
  g_log.push_back(Numbers("blit", {x, y, width, height, xSource, ySource}));
  return true;
}
bool StretchBits(Handle, int32_t x, int32_t y, int32_t width, int32_t height, Handle,
                 int32_t xSource, int32_t ySource, int32_t widthSource, int32_t heightSource,
                 uint32_t) {
  g_log.push_back(
      Numbers("stretch", {x, y, width, height, xSource, ySource, widthSource, heightSource}));
  return true;
}
bool DrawEllipse(Handle, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  g_log.push_back(Numbers("ellipse", {left, top, right, bottom}));
  return true;
}
// Fixed at 16 ms before the 32-bit count wraps, whatever g_now says: a deadline 40 ms ahead comes
// out as 24, so callers have to compare by unsigned difference.
uint32_t Milliseconds() {
  return 0xFFFFFFF0u;
}
uint64_t Microseconds() {
  return g_now;
}
bool WaitForInput(uint32_t ms) {
  g_log.push_back(Numbers("wait", {ms}));
  // Widened before multiplying, as a wait above about 4.29 million ms would overflow 32 bits in
  // microseconds.
  const uint64_t end = g_now + uint64_t{ms} * 1000;
  // Only the front is looked at, so g_inputs has to be in order of time. From 0, a 10 ms wait ends
  // at 10000: input at 4000 ends it there with true, while input at exactly 10000 is left for the
  // next wait.
  if (!g_inputs.empty() && g_inputs.front().at < end) {
    // Input already overdue must not turn the clock back.
    g_now = std::max(g_now, g_inputs.front().at);
    g_queue.push_back(g_inputs.front().message);
    g_inputs.erase(g_inputs.begin());
    return true;
  }
  g_now = end;
  return false;
}
bool FineTimer(bool on) {
  g_log.push_back(on ? "fine timer" : "coarse timer");
  return true;
}

bool WindowExists(Handle hwnd) {
  return g_live.count(hwnd) == 1 && KindOf(hwnd) == kWindow;
}
// The size is written even for a window that is gone; only the result tells the two apart.
bool ClientSize(Handle hwnd, int32_t* width, int32_t* height) {
  *width = 152;
  *height = 112;
  return WindowExists(hwnd);
}
bool ShowInside(Handle hwnd, int32_t width, int32_t height) {
  g_log.push_back(Numbers("show inside", {width, height}));
  return g_live.count(hwnd) == 1;
}
// The context is the caller's to give back through DeleteScaledDesktop, once: a second time is
// logged as "twice".
Handle ScaledDesktop(int32_t width, int32_t height) {
  g_log.push_back(Numbers("scaled desktop", {width, height}));
  return Make(kContext);
}
void DeleteScaledDesktop(Handle hdc) {
  g_log.push_back(Drop(hdc) ? "delete scaled desktop" : "delete scaled desktop twice");
}
// The log line ends in " bad" when the handle is not of the cursor kind. The context returned
// stands for the pixels underneath and is used up by RestoreUnder.
Handle DrawCursorKeepingUnder(Handle, Handle cursor, int32_t x, int32_t y) {
  g_log.push_back(Numbers("cursor drawn at", {x, y}) + (KindOf(cursor) == kCursor ? "" : " bad"));
  return Make(kContext);
}
void RestoreUnder(Handle, Handle kept) {
  g_log.push_back(Drop(kept) ? "restored" : "restored twice");
}
// Ends the test program itself, without destructors or flushing of stdio buffers, so a test has to
// reach this in a child process. The parent sees only the low 8 bits of the status: 259 arrives as
// 3.
void EndProcess(uint32_t status) {
  _exit(static_cast<int>(status));
}

}  // namespace bf::real
