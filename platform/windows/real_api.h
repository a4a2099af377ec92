// The real Windows API in plain types, for the half of the Windows platform
// that speaks the saver's 16-bit types. Only real_api.cpp includes
// <windows.h>: its type names and macros (BOOL, MSG, RegisterClass...) would
// collide with ours, so no function here has a Windows name.
#pragma once

#include <cstdint>
#include <string>

namespace bf::real {

// Any real handle (window, context, object, cursor, instance) as a number; 0
// is none.
using Handle = uintptr_t;

struct Message {
  Handle hwnd = 0;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

struct Paint {
  Handle hdc = 0;
  bool erase = false;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the real window procedure of every class registered here calls.
using Procedure = intptr_t (*)(Handle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
void SetProcedure(Procedure procedure);

// The program: its instance, and lpCmdLine and nCmdShow as a C runtime
// derives them for WinMain.
Handle ModuleInstance();
std::string CommandLineTail();
int32_t StartupShowCommand();

// Windows and their classes. A class name may be a number (an atom) in the
// pointer, as on Windows.
uint16_t RegisterWindowClass(const char* name, uint32_t style, int32_t classExtra,
                             int32_t windowExtra, Handle instance, Handle icon, Handle cursor,
                             Handle background, const char* menuName);
uint16_t ClassAtomOf(Handle hwnd);
// x, y, width and height of kDefaultPlace leave them to the system.
constexpr int32_t kDefaultPlace = INT32_MIN;
Handle CreateWindowOf(const char* className, const char* title, uint32_t style, int32_t x,
                      int32_t y, int32_t width, int32_t height, Handle parent, Handle menu,
                      Handle instance, void* param);
bool ShowWindowAs(Handle hwnd, int32_t command);
// Shows a window above all others (topmost, activated) over the given
// rectangle of the screen; whether it was visible before.
bool ShowOver(Handle hwnd, int32_t x, int32_t y, int32_t width, int32_t height);
void UpdateWindowNow(Handle hwnd);
bool DestroyWindowNow(Handle hwnd);
Handle BeginPainting(Handle hwnd, Paint* paint);
void EndPainting(Handle hwnd);
intptr_t DefaultProcedure(Handle hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Messages.
bool PeekNextMessage(Message* message, Handle hwnd, uint32_t first, uint32_t last, uint32_t flags);
bool TranslateKeys(const Message& message);
intptr_t DispatchToWindow(const Message& message);

// Cursors, icons and the message box.
Handle LoadCursorResource(Handle instance, const char* name);
Handle LoadIconResource(Handle instance, const char* name);
Handle SetCursorShape(Handle cursor);
bool DestroyCursorShape(Handle cursor);
void CursorPosition(int32_t* x, int32_t* y);
void MoveCursorTo(int32_t x, int32_t y);
// The MK_ flags of the mouse buttons, Shift and Ctrl held now, as a
// WM_MOUSEMOVE's wParam gives them.
uint32_t HeldMouseKeys();
int32_t ShowMessageBox(Handle parent, const char* text, const char* caption, uint32_t style);
int32_t SystemMetric(int32_t index);

// Contexts, objects and drawing.
Handle ContextOf(Handle hwnd);
Handle WholeWindowContextOf(Handle hwnd);
int32_t ReleaseContext(Handle hwnd, Handle hdc);
Handle MemoryContextFor(Handle hdc);
bool DeleteContext(Handle hdc);
Handle CompatibleBitmapFor(Handle hdc, int32_t width, int32_t height);
Handle SolidBrushOf(uint32_t color);
Handle PenOf(int32_t style, int32_t width, uint32_t color);
Handle StockObjectOf(int32_t index);
Handle SelectInto(Handle hdc, Handle object);
bool DeleteGdiObject(Handle object);
bool DrawRectangle(Handle hdc, int32_t left, int32_t top, int32_t right, int32_t bottom);
bool BlitBits(Handle dest, int32_t x, int32_t y, int32_t width, int32_t height, Handle source,
              int32_t xSource, int32_t ySource, uint32_t rop);
bool StretchBits(Handle dest, int32_t x, int32_t y, int32_t width, int32_t height, Handle source,
                 int32_t xSource, int32_t ySource, int32_t widthSource, int32_t heightSource,
                 uint32_t rop);
bool DrawEllipse(Handle hdc, int32_t left, int32_t top, int32_t right, int32_t bottom);

// The preview of the Screen Saver settings dialog: the window it gives,
// whether it is a window (still), and the size of its client area.
bool WindowExists(Handle hwnd);
bool ClientSize(Handle hwnd, int32_t* width, int32_t* height);
// Shows a child window over its parent's client area from (0, 0), without
// activating it.
bool ShowInside(Handle hwnd, int32_t width, int32_t height);
// A memory context holding the whole desktop (every monitor) scaled down to
// width x height; freed, bitmap and all, with DeleteScaledDesktop.
Handle ScaledDesktop(int32_t width, int32_t height);
void DeleteScaledDesktop(Handle hdc);
// Draws `cursor` into a window with its hot spot at (x, y), keeping what was
// under it; RestoreUnder puts that back and frees it. 0: nothing was drawn.
Handle DrawCursorKeepingUnder(Handle hwnd, Handle cursor, int32_t x, int32_t y);
void RestoreUnder(Handle hwnd, Handle kept);
[[noreturn]] void EndProcess(uint32_t status);
// Moves file `from` to `to`, replacing a file there; true when done.
bool ReplaceFileWith(const char* from, const char* to);

// The multimedia millisecond clock.
uint32_t Milliseconds();

// Pacing: a fine monotonic clock; a wait of up to `ms` that ends early,
// true, when input or any message is in the thread's queue; and the system
// timer at 1 ms (on) or given back (off), true if the change was made.
uint64_t Microseconds();
bool WaitForInput(uint32_t ms);
bool FineTimer(bool on);

}  // namespace bf::real
