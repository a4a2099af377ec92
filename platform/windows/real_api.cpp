// The real Windows API behind the plain types of real_api.h: the only part of
// the project that includes <windows.h>.
#include "real_api.h"

#include "command_line.h"

#include <windows.h>

#include <map>

namespace bf::real {
namespace {

Procedure g_procedure = nullptr;
// The paint of each window between BeginPainting and EndPainting.
std::map<HWND, PAINTSTRUCT> g_paints;

template <typename T>
T As(Handle h) {
  return reinterpret_cast<T>(h);
}
template <typename T>
Handle Of(T h) {
  return reinterpret_cast<Handle>(h);
}

LRESULT CALLBACK RealProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_procedure == nullptr) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  return g_procedure(Of(hwnd), message, wParam, lParam);
}

int32_t Place(int32_t v) {
  return v == kDefaultPlace ? CW_USEDEFAULT : v;
}

}  // namespace

void SetProcedure(Procedure procedure) {
  g_procedure = procedure;
}

Handle ModuleInstance() {
  return Of(GetModuleHandleA(nullptr));
}

std::string CommandLineTail() {
  return CommandLineAfterProgram(GetCommandLineA());
}

int32_t StartupShowCommand() {
  STARTUPINFOA info = {};
  info.cb = sizeof info;
  GetStartupInfoA(&info);
  return (info.dwFlags & STARTF_USESHOWWINDOW) != 0 ? info.wShowWindow : SW_SHOWDEFAULT;
}

uint16_t RegisterWindowClass(const char* name, uint32_t style, int32_t classExtra,
                             int32_t windowExtra, Handle instance, Handle icon, Handle cursor,
                             Handle background, const char* menuName) {
  WNDCLASSA wc = {};
  wc.style = style;
  wc.lpfnWndProc = RealProcedure;
  wc.cbClsExtra = classExtra;
  wc.cbWndExtra = windowExtra;
  wc.hInstance = As<HINSTANCE>(instance);
  wc.hIcon = As<HICON>(icon);
  wc.hCursor = As<HCURSOR>(cursor);
  wc.hbrBackground = As<HBRUSH>(background);
  wc.lpszMenuName = menuName;
  wc.lpszClassName = name;
  return RegisterClassA(&wc);
}

uint16_t ClassAtomOf(Handle hwnd) {
  return static_cast<uint16_t>(GetClassWord(As<HWND>(hwnd), GCW_ATOM));
}

Handle CreateWindowOf(const char* className, const char* title, uint32_t style, int32_t x,
                      int32_t y, int32_t width, int32_t height, Handle parent, Handle menu,
                      Handle instance, void* param) {
  return Of(CreateWindowExA(0, className, title, style, Place(x), Place(y), Place(width),
                            Place(height), As<HWND>(parent), As<HMENU>(menu),
                            As<HINSTANCE>(instance), param));
}

bool ShowWindowAs(Handle hwnd, int32_t command) {
  return ShowWindow(As<HWND>(hwnd), command) != 0;
}
bool ShowOver(Handle hwnd, int32_t x, int32_t y, int32_t width, int32_t height) {
  const bool wasVisible = IsWindowVisible(As<HWND>(hwnd)) != 0;
  SetWindowPos(As<HWND>(hwnd), HWND_TOPMOST, x, y, width, height, SWP_SHOWWINDOW);
  return wasVisible;
}
void UpdateWindowNow(Handle hwnd) {
  UpdateWindow(As<HWND>(hwnd));
}
bool DestroyWindowNow(Handle hwnd) {
  return DestroyWindow(As<HWND>(hwnd)) != 0;
}

Handle BeginPainting(Handle hwnd, Paint* paint) {
  PAINTSTRUCT& ps = g_paints[As<HWND>(hwnd)];
  const HDC hdc = BeginPaint(As<HWND>(hwnd), &ps);
  *paint = {Of(hdc),        ps.fErase != 0,   ps.rcPaint.left,
            ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
  if (hdc == nullptr) {
    g_paints.erase(As<HWND>(hwnd));
  }
  return Of(hdc);
}

void EndPainting(Handle hwnd) {
  auto it = g_paints.find(As<HWND>(hwnd));
  if (it != g_paints.end()) {
    EndPaint(it->first, &it->second);
    g_paints.erase(it);
  }
}

intptr_t DefaultProcedure(Handle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return DefWindowProcA(As<HWND>(hwnd), message, wParam, lParam);
}

bool PeekNextMessage(Message* message, Handle hwnd, uint32_t first, uint32_t last, uint32_t flags) {
  MSG msg = {};
  if (!PeekMessageA(&msg, As<HWND>(hwnd), first, last, flags)) {
    return false;
  }
  *message = {Of(msg.hwnd), msg.message, msg.wParam, msg.lParam};
  return true;
}

static MSG RealMessage(const Message& m) {
  MSG msg = {};
  msg.hwnd = As<HWND>(m.hwnd);
  msg.message = m.message;
  msg.wParam = m.wParam;
  msg.lParam = m.lParam;
  msg.time = GetMessageTime();
  const DWORD pos = GetMessagePos();
  msg.pt = {static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))};
  return msg;
}

bool TranslateKeys(const Message& message) {
  const MSG msg = RealMessage(message);
  return TranslateMessage(&msg) != 0;
}

intptr_t DispatchToWindow(const Message& message) {
  const MSG msg = RealMessage(message);
  return DispatchMessageA(&msg);
}

Handle LoadCursorResource(Handle instance, const char* name) {
  return Of(LoadCursorA(As<HINSTANCE>(instance), name));
}
Handle LoadIconResource(Handle instance, const char* name) {
  return Of(LoadIconA(As<HINSTANCE>(instance), name));
}
Handle SetCursorShape(Handle cursor) {
  return Of(SetCursor(As<HCURSOR>(cursor)));
}
bool DestroyCursorShape(Handle cursor) {
  return DestroyCursor(As<HCURSOR>(cursor)) != 0;
}
void CursorPosition(int32_t* x, int32_t* y) {
  POINT p = {};
  GetCursorPos(&p);
  *x = p.x;
  *y = p.y;
}
void MoveCursorTo(int32_t x, int32_t y) {
  SetCursorPos(x, y);
}
uint32_t HeldMouseKeys() {
  const struct {
    int key;
    uint32_t flag;
  } keys[] = {{VK_LBUTTON, MK_LBUTTON},  {VK_RBUTTON, MK_RBUTTON}, {VK_SHIFT, MK_SHIFT},
              {VK_CONTROL, MK_CONTROL},  {VK_MBUTTON, MK_MBUTTON}, {VK_XBUTTON1, MK_XBUTTON1},
              {VK_XBUTTON2, MK_XBUTTON2}};
  uint32_t held = 0;
  for (const auto& k : keys) {
    if ((GetKeyState(k.key) & 0x8000) != 0) {
      held |= k.flag;
    }
  }
  return held;
}
int32_t ShowMessageBox(Handle parent, const char* text, const char* caption, uint32_t style) {
  return MessageBoxA(As<HWND>(parent), text, caption, style);
}
int32_t SystemMetric(int32_t index) {
  return GetSystemMetrics(index);
}

Handle ContextOf(Handle hwnd) {
  return Of(GetDC(As<HWND>(hwnd)));
}
Handle WholeWindowContextOf(Handle hwnd) {
  return Of(GetWindowDC(As<HWND>(hwnd)));
}
int32_t ReleaseContext(Handle hwnd, Handle hdc) {
  return ReleaseDC(As<HWND>(hwnd), As<HDC>(hdc));
}
Handle MemoryContextFor(Handle hdc) {
  return Of(CreateCompatibleDC(As<HDC>(hdc)));
}
bool DeleteContext(Handle hdc) {
  return DeleteDC(As<HDC>(hdc)) != 0;
}
Handle CompatibleBitmapFor(Handle hdc, int32_t width, int32_t height) {
  return Of(CreateCompatibleBitmap(As<HDC>(hdc), width, height));
}
Handle SolidBrushOf(uint32_t color) {
  return Of(CreateSolidBrush(color));
}
Handle PenOf(int32_t style, int32_t width, uint32_t color) {
  return Of(CreatePen(style, width, color));
}
Handle StockObjectOf(int32_t index) {
  return Of(GetStockObject(index));
}
Handle SelectInto(Handle hdc, Handle object) {
  return Of(SelectObject(As<HDC>(hdc), As<HGDIOBJ>(object)));
}
bool DeleteGdiObject(Handle object) {
  return DeleteObject(As<HGDIOBJ>(object)) != 0;
}
bool DrawRectangle(Handle hdc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return Rectangle(As<HDC>(hdc), left, top, right, bottom) != 0;
}
bool BlitBits(Handle dest, int32_t x, int32_t y, int32_t width, int32_t height, Handle source,
              int32_t xSource, int32_t ySource, uint32_t rop) {
  return BitBlt(As<HDC>(dest), x, y, width, height, As<HDC>(source), xSource, ySource, rop) != 0;
}
bool StretchBits(Handle dest, int32_t x, int32_t y, int32_t width, int32_t height, Handle source,
                 int32_t xSource, int32_t ySource, int32_t widthSource, int32_t heightSource,
                 uint32_t rop) {
  return StretchBlt(As<HDC>(dest), x, y, width, height, As<HDC>(source), xSource, ySource,
                    widthSource, heightSource, rop) != 0;
}
bool DrawEllipse(Handle hdc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return Ellipse(As<HDC>(hdc), left, top, right, bottom) != 0;
}

uint32_t Milliseconds() {
  return timeGetTime();
}

uint64_t Microseconds() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f = {};
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now = {};
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<uint64_t>(now.QuadPart);
  // In two parts, so that the product cannot overflow.
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

bool WaitForInput(uint32_t ms) {
  return MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
         WAIT_OBJECT_0;
}

bool FineTimer(bool on) {
  return (on ? timeBeginPeriod(1) : timeEndPeriod(1)) == TIMERR_NOERROR;
}

bool WindowExists(Handle hwnd) {
  return hwnd != 0 && IsWindow(As<HWND>(hwnd)) != 0;
}

bool ClientSize(Handle hwnd, int32_t* width, int32_t* height) {
  RECT r = {};
  if (!GetClientRect(As<HWND>(hwnd), &r)) {
    return false;
  }
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

bool ShowInside(Handle hwnd, int32_t width, int32_t height) {
  const bool wasVisible = IsWindowVisible(As<HWND>(hwnd)) != 0;
  SetWindowPos(As<HWND>(hwnd), HWND_TOP, 0, 0, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  return wasVisible;
}

Handle ScaledDesktop(int32_t width, int32_t height) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) {
    return 0;
  }
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  if (bitmap == nullptr) {
    if (memory != nullptr) {
      DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
    return 0;
  }
  SelectObject(memory, bitmap);
  // Averaged, not sampled: a whole desktop in a few thousand pixels.
  SetStretchBltMode(memory, HALFTONE);
  SetBrushOrgEx(memory, 0, 0, nullptr);
  StretchBlt(memory, 0, 0, width, height, screen, GetSystemMetrics(SM_XVIRTUALSCREEN),
             GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
             GetSystemMetrics(SM_CYVIRTUALSCREEN), SRCCOPY);
  ReleaseDC(nullptr, screen);
  return Of(memory);
}

void DeleteScaledDesktop(Handle hdc) {
  HDC memory = As<HDC>(hdc);
  HGDIOBJ bitmap = GetCurrentObject(memory, OBJ_BITMAP);
  DeleteDC(memory);
  DeleteObject(bitmap);
}

namespace {

// What lay under a cursor drawn into a window: a memory context holding it,
// and where it was.
struct Kept {
  HDC memory;
  HBITMAP bitmap;
  HGDIOBJ before;
  RECT place;
};
std::map<HDC, Kept> g_kept;

}  // namespace

Handle DrawCursorKeepingUnder(Handle hwnd, Handle cursor, int32_t x, int32_t y) {
  ICONINFO info = {};
  if (cursor == 0 || !GetIconInfo(As<HICON>(cursor), &info)) {
    return 0;
  }
  BITMAP mask = {};
  GetObject(info.hbmMask, sizeof mask, &mask);
  const int width = mask.bmWidth;
  // A monochrome cursor's mask holds the AND and XOR halves one above the
  // other.
  const int height = info.hbmColor != nullptr ? mask.bmHeight : mask.bmHeight / 2;
  const int left = x - static_cast<int>(info.xHotspot);
  const int top = y - static_cast<int>(info.yHotspot);
  DeleteObject(info.hbmMask);
  if (info.hbmColor != nullptr) {
    DeleteObject(info.hbmColor);
  }
  HDC window = GetDC(As<HWND>(hwnd));
  if (window == nullptr) {
    return 0;
  }
  Kept kept = {CreateCompatibleDC(window),
               CreateCompatibleBitmap(window, width, height),
               nullptr,
               {left, top, left + width, top + height}};
  if (kept.memory == nullptr || kept.bitmap == nullptr) {
    if (kept.memory != nullptr) {
      DeleteDC(kept.memory);
    }
    if (kept.bitmap != nullptr) {
      DeleteObject(kept.bitmap);
    }
    ReleaseDC(As<HWND>(hwnd), window);
    return 0;
  }
  kept.before = SelectObject(kept.memory, kept.bitmap);
  BitBlt(kept.memory, 0, 0, width, height, window, left, top, SRCCOPY);
  DrawIconEx(window, left, top, As<HICON>(cursor), 0, 0, 0, nullptr, DI_NORMAL);
  ReleaseDC(As<HWND>(hwnd), window);
  g_kept[kept.memory] = kept;
  return Of(kept.memory);
}

void RestoreUnder(Handle hwnd, Handle kept) {
  const auto it = g_kept.find(As<HDC>(kept));
  if (it == g_kept.end()) {
    return;
  }
  const Kept& k = it->second;
  if (HDC window = GetDC(As<HWND>(hwnd))) {
    BitBlt(window, k.place.left, k.place.top, k.place.right - k.place.left,
           k.place.bottom - k.place.top, k.memory, 0, 0, SRCCOPY);
    ReleaseDC(As<HWND>(hwnd), window);
  }
  SelectObject(k.memory, k.before);
  DeleteObject(k.bitmap);
  DeleteDC(k.memory);
  g_kept.erase(it);
}

void EndProcess(uint32_t status) {
  ExitProcess(status);
}

bool ReplaceFileWith(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace bf::real
