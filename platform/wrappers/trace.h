// A wrapper around any platform that writes one line per platform call and
// per call of a window procedure, when the call returns:
//   NAME(ARG, ARG, ...) = RESULT     or    NAME(ARG, ...)  for a void call.
// Calls made while another runs (a window procedure inside DispatchMessage,
// and its own calls) come before the line of the call they ran in. Numbers are
// decimal, signed for coordinates, sizes, metrics and int results, unsigned
// for handles, messages, wParam, lParam, flags, styles, raster operations,
// colours and times. Strings are quoted with \\, \" and \n escapes; a null
// pointer is NULL; a resource or class given by number is that number.
// Records are {f1, f2, ...} with the values they hold on return.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "platform/interface/platform.h"

namespace bf {

class TracingPlatform : public Platform, private ProcedureHook {
 public:
  TracingPlatform(Platform& inner, std::ostream& out);
  ~TracingPlatform() override;

  // The name written for a window procedure (else "WNDPROC").
  void NameProcedure(WNDPROC proc, std::string name) { names_[proc] = std::move(name); }

  ATOM RegisterClass(const WNDCLASS* lpWndClass) override;
  HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) override;
  HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int16_t x, int16_t y,
                    int16_t nWidth, int16_t nHeight, HWND hWndParent, HMENU hMenu,
                    HINSTANCE hInstance, LPVOID lpParam) override;
  BOOL ShowWindow(HWND hwnd, int16_t nCmdShow) override;
  void UpdateWindow(HWND hwnd) override;
  BOOL DestroyWindow(HWND hwnd) override;
  HDC BeginPaint(HWND hwnd, PAINTSTRUCT* lpPaint) override;
  void EndPaint(HWND hwnd, const PAINTSTRUCT* lpPaint) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PeekMessage(MSG* lpMsg, HWND hwnd, UINT uFilterFirst, UINT uFilterLast,
                   UINT fuRemove) override;
  BOOL TranslateMessage(const MSG* lpMsg) override;
  LONG DispatchMessage(const MSG* lpMsg) override;
  HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) override;
  HCURSOR SetCursor(HCURSOR hcur) override;
  BOOL DestroyCursor(HCURSOR hcur) override;
  void GetCursorPos(POINT* lpPoint) override;
  void SetCursorPos(int16_t x, int16_t y) override;
  int16_t MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) override;
  int16_t GetSystemMetrics(int16_t nIndex) override;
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
  DWORD timeGetTime() override;

  void SetProcedureHook(ProcedureHook* hook) override { outer_ = hook; }

 private:
  class Line;
  LRESULT CallProcedure(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam,
                        LPARAM lParam) override;
  std::string ProcedureName(WNDPROC proc) const;

  Platform& inner_;
  std::ostream& out_;
  ProcedureHook* outer_ = nullptr;
  std::map<WNDPROC, std::string> names_;
};

// A text as the trace writes it: quoted and escaped, NULL, or a number.
std::string TraceText(LPCSTR text);

}  // namespace bf
