// platform/interface: the one seam between the saver and what runs it. The
// saver calls the free functions of shell/win16.h; they forward to the
// Platform installed here, which each backend implements. It uses nothing
// of platform/ but itself.
//
// What stands in for Windows 3.1: one abstract platform that every backend
// implements, and the installation point that the free functions of win16.h
// forward to.
#pragma once

#include "shell/win16.h"

namespace bf {

// Window procedures are called through a hook, so that a wrapper sees every
// call of the procedure that a platform makes.
class ProcedureHook {
 public:
  virtual ~ProcedureHook() = default;
  virtual LRESULT CallProcedure(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam,
                                LPARAM lParam) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // USER: window class and window.
  virtual ATOM RegisterClass(const WNDCLASS* lpWndClass) = 0;
  virtual HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) = 0;
  virtual HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int16_t x,
                            int16_t y, int16_t nWidth, int16_t nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) = 0;
  virtual BOOL ShowWindow(HWND hwnd, int16_t nCmdShow) = 0;
  virtual void UpdateWindow(HWND hwnd) = 0;
  virtual BOOL DestroyWindow(HWND hwnd) = 0;
  virtual HDC BeginPaint(HWND hwnd, PAINTSTRUCT* lpPaint) = 0;
  virtual void EndPaint(HWND hwnd, const PAINTSTRUCT* lpPaint) = 0;
  virtual LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;

  // USER: messages.
  virtual BOOL PeekMessage(MSG* lpMsg, HWND hwnd, UINT uFilterFirst, UINT uFilterLast,
                           UINT fuRemove) = 0;
  virtual BOOL TranslateMessage(const MSG* lpMsg) = 0;
  virtual LONG DispatchMessage(const MSG* lpMsg) = 0;

  // USER: cursor.
  virtual HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) = 0;
  virtual HCURSOR SetCursor(HCURSOR hcur) = 0;
  virtual BOOL DestroyCursor(HCURSOR hcur) = 0;
  virtual void GetCursorPos(POINT* lpPoint) = 0;
  virtual void SetCursorPos(int16_t x, int16_t y) = 0;

  // USER: message box, metrics, display contexts.
  virtual int16_t MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) = 0;
  virtual int16_t GetSystemMetrics(int16_t nIndex) = 0;
  virtual HDC GetDC(HWND hwnd) = 0;
  virtual HDC GetWindowDC(HWND hwnd) = 0;
  virtual int16_t ReleaseDC(HWND hwnd, HDC hdc) = 0;

  // GDI.
  virtual HDC CreateCompatibleDC(HDC hdc) = 0;
  virtual HBITMAP CreateCompatibleBitmap(HDC hdc, int16_t nWidth, int16_t nHeight) = 0;
  virtual HBRUSH CreateSolidBrush(COLORREF clrref) = 0;
  virtual HPEN CreatePen(int16_t fnPenStyle, int16_t nWidth, COLORREF clrref) = 0;
  virtual HGDIOBJ GetStockObject(int16_t fnObject) = 0;
  virtual HGDIOBJ SelectObject(HDC hdc, HGDIOBJ hgdiobj) = 0;
  virtual BOOL DeleteObject(HGDIOBJ hgdiobj) = 0;
  virtual BOOL DeleteDC(HDC hdc) = 0;
  virtual BOOL Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) = 0;
  virtual BOOL BitBlt(HDC hdcDest, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC hdcSrc,
                      int16_t xSrc, int16_t ySrc, DWORD dwRop) = 0;
  virtual BOOL StretchBlt(HDC hdcDest, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC hdcSrc,
                          int16_t xSrc, int16_t ySrc, int16_t cxSrc, int16_t cySrc,
                          DWORD dwRop) = 0;
  virtual BOOL Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) = 0;

  // MMSYSTEM.
  virtual DWORD timeGetTime() = 0;

  // A wrapper hands itself in here to see the window procedure's calls; a
  // backend calls every window procedure through CallWindowProcedure.
  virtual void SetProcedureHook(ProcedureHook* hook) { hook_ = hook; }

 protected:
  LRESULT CallWindowProcedure(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hook_ != nullptr) {
      return hook_->CallProcedure(proc, hwnd, message, wParam, lParam);
    }
    return proc(hwnd, message, wParam, lParam);
  }

 private:
  ProcedureHook* hook_ = nullptr;
};

// The platform the free functions of win16.h forward to. Installing nullptr
// removes it; a call with none installed ends the process with a message.
void InstallPlatform(Platform* platform);
Platform* InstalledPlatform();

// Installs a platform for the life of a scope and puts the previous one back.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform) : previous_(InstalledPlatform()) {
    InstallPlatform(&platform);
  }
  ~ScopedPlatform() { InstallPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace bf
