// The free functions of win16.h: each forwards to the installed platform.
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace bf {
namespace {
Platform* g_platform = nullptr;
}

void InstallPlatform(Platform* platform) {
  g_platform = platform;
}
Platform* InstalledPlatform() {
  return g_platform;
}

static Platform& P() {
  if (g_platform == nullptr) {
    std::fputs("bubblefish: a Windows operation was called with no platform installed\n", stderr);
    std::abort();
  }
  return *g_platform;
}

}  // namespace bf

using bf::P;

ATOM RegisterClass(const WNDCLASS* wc) {
  return P().RegisterClass(wc);
}
HICON LoadIcon(HINSTANCE hinst, LPCSTR name) {
  return P().LoadIcon(hinst, name);
}
HWND CreateWindow(LPCSTR cls, LPCSTR title, DWORD style, int16_t x, int16_t y, int16_t cx,
                  int16_t cy, HWND parent, HMENU menu, HINSTANCE hinst, LPVOID param) {
  return P().CreateWindow(cls, title, style, x, y, cx, cy, parent, menu, hinst, param);
}
BOOL ShowWindow(HWND hwnd, int16_t cmd) {
  return P().ShowWindow(hwnd, cmd);
}
void UpdateWindow(HWND hwnd) {
  P().UpdateWindow(hwnd);
}
BOOL DestroyWindow(HWND hwnd) {
  return P().DestroyWindow(hwnd);
}
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  return P().BeginPaint(hwnd, ps);
}
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  P().EndPaint(hwnd, ps);
}
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return P().DefWindowProc(hwnd, msg, wp, lp);
}
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
  return P().PeekMessage(msg, hwnd, first, last, flags);
}
BOOL TranslateMessage(const MSG* msg) {
  return P().TranslateMessage(msg);
}
LONG DispatchMessage(const MSG* msg) {
  return P().DispatchMessage(msg);
}
HCURSOR LoadCursor(HINSTANCE hinst, LPCSTR name) {
  return P().LoadCursor(hinst, name);
}
HCURSOR SetCursor(HCURSOR hcur) {
  return P().SetCursor(hcur);
}
BOOL DestroyCursor(HCURSOR hcur) {
  return P().DestroyCursor(hcur);
}
void GetCursorPos(POINT* pt) {
  P().GetCursorPos(pt);
}
void SetCursorPos(int16_t x, int16_t y) {
  P().SetCursorPos(x, y);
}
int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  return P().MessageBox(owner, text, caption, style);
}
int16_t GetSystemMetrics(int16_t index) {
  return P().GetSystemMetrics(index);
}
HDC GetDC(HWND hwnd) {
  return P().GetDC(hwnd);
}
HDC GetWindowDC(HWND hwnd) {
  return P().GetWindowDC(hwnd);
}
int16_t ReleaseDC(HWND hwnd, HDC hdc) {
  return P().ReleaseDC(hwnd, hdc);
}
HDC CreateCompatibleDC(HDC hdc) {
  return P().CreateCompatibleDC(hdc);
}
HBITMAP CreateCompatibleBitmap(HDC hdc, int16_t cx, int16_t cy) {
  return P().CreateCompatibleBitmap(hdc, cx, cy);
}
HBRUSH CreateSolidBrush(COLORREF color) {
  return P().CreateSolidBrush(color);
}
HPEN CreatePen(int16_t style, int16_t width, COLORREF color) {
  return P().CreatePen(style, width, color);
}
HGDIOBJ GetStockObject(int16_t index) {
  return P().GetStockObject(index);
}
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  return P().SelectObject(hdc, obj);
}
BOOL DeleteObject(HGDIOBJ obj) {
  return P().DeleteObject(obj);
}
BOOL DeleteDC(HDC hdc) {
  return P().DeleteDC(hdc);
}
BOOL Rectangle(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  return P().Rectangle(hdc, l, t, r, b);
}
BOOL BitBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs, int16_t ys,
            DWORD rop) {
  return P().BitBlt(dst, x, y, cx, cy, src, xs, ys, rop);
}
BOOL StretchBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
                int16_t ys, int16_t cxs, int16_t cys, DWORD rop) {
  return P().StretchBlt(dst, x, y, cx, cy, src, xs, ys, cxs, cys, rop);
}
BOOL Ellipse(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  return P().Ellipse(hdc, l, t, r, b);
}
DWORD timeGetTime() {
  return P().timeGetTime();
}
