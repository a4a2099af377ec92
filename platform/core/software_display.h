// platform/core: the implementation of the interface that every backend
// drawing with our own engine shares: this file, the window classes and
// message queue (user.h), and the base of the displays on a real desktop
// (real_display.h). It may use the interface, the engine, the wrappers and
// the process plumbing; a backend derives from it and adds only its own.
//
// The core of every backend that draws with our own engine: the GDI calls,
// display contexts and paint contexts, the window classes and the task's
// message queue, written once. A backend derives from it and adds only what
// is its own: its screen, its windows, its input, its cursor and its clock.
// Concerns that touch every call (a clock, faults, signals) go around it as
// Guarded (guarded.h).
#pragma once

#include "platform/engine/gdi.h"
#include "platform/engine/handles.h"
#include "platform/interface/platform.h"
#include "shell/win16.h"
#include "user.h"

namespace bf {

class SoftwareDisplay : public Platform {
 public:
  ATOM RegisterClass(const WNDCLASS* lpWndClass) override;
  HDC BeginPaint(HWND hwnd, PAINTSTRUCT* lpPaint) override;
  void EndPaint(HWND hwnd, const PAINTSTRUCT* lpPaint) override;
  LONG DispatchMessage(const MSG* lpMsg) override;
  HDC GetDC(HWND hwnd) override;
  HDC GetWindowDC(HWND hwnd) override;
  int16_t ReleaseDC(HWND hwnd, HDC hdc) override;
  HDC CreateCompatibleDC(HDC hdc) override;
  HBITMAP CreateCompatibleBitmap(HDC hdc, int16_t nWidth, int16_t nHeight) override;
  HBRUSH CreateSolidBrush(COLORREF clrref) override;
  HPEN CreatePen(int16_t fnPenStyle, int16_t nWidth, COLORREF clrref) override;
  HGDIOBJ GetStockObject(int16_t fnObject) override;
  HGDIOBJ SelectObject(HDC hdc, HGDIOBJ hgdiobj) override;
  BOOL DeleteObject(HGDIOBJ hgdiobj) override;
  BOOL DeleteDC(HDC hdc) override;
  BOOL Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) override;
  BOOL BitBlt(HDC hdcDest, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC hdcSrc, int16_t xSrc,
              int16_t ySrc, DWORD dwRop) override;
  BOOL StretchBlt(HDC hdcDest, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC hdcSrc,
                  int16_t xSrc, int16_t ySrc, int16_t cxSrc, int16_t cySrc, DWORD dwRop) override;
  BOOL Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) override;

 protected:
  SoftwareDisplay() = default;

  // What the shared calls need of the backend's windows.
  // The surface that contexts for hwnd draw on (0: the screen); nullptr when
  // there is none.
  virtual DrawTarget* TargetOf(HWND hwnd) = 0;
  // The procedure of window hwnd; nullptr for no window.
  virtual WNDPROC ProcedureOf(HWND hwnd) = 0;
  // Window hwnd's surface and size for BeginPaint, its need of painting
  // met; nullptr for no window.
  virtual DrawTarget* StartPaint(HWND hwnd, int32_t* width, int32_t* height) = 0;

  HandleSpace handles_;
  Gdi gdi_{handles_};
  WindowClassTable classes_;
  MessageQueue queue_;
  PaintContexts paintContexts_;
};

}  // namespace bf
