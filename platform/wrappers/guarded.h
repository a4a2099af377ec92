// platform/wrappers: cross-cutting concerns put around any platform rather
// than into its calls: one check before each call (this file; the faults of
// fault_plan.h and the real displays' signal checks go through it), and the
// trace of every call (trace.h). They know only the interface.
//
// A wrapper around a platform class that puts one check before every
// platform call: a backend's cross-cutting concerns (a clock that every call
// advances, injected faults, a signal that ends the process) are written once
// here instead of into each call. The wrapped class stays what it was, with
// everything else it offers; only its calls pass the check first.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/interface/platform.h"

namespace bf {

// Every call of Platform.
enum class Call : uint8_t {
  kRegisterClass,
  kLoadIcon,
  kCreateWindow,
  kShowWindow,
  kUpdateWindow,
  kDestroyWindow,
  kBeginPaint,
  kEndPaint,
  kDefWindowProc,
  kPeekMessage,
  kTranslateMessage,
  kDispatchMessage,
  kLoadCursor,
  kSetCursor,
  kDestroyCursor,
  kGetCursorPos,
  kSetCursorPos,
  kMessageBox,
  kGetSystemMetrics,
  kGetDC,
  kGetWindowDC,
  kReleaseDC,
  kCreateCompatibleDC,
  kCreateCompatibleBitmap,
  kCreateSolidBrush,
  kCreatePen,
  kGetStockObject,
  kSelectObject,
  kDeleteObject,
  kDeleteDC,
  kRectangle,
  kBitBlt,
  kStretchBlt,
  kEllipse,
  kTimeGetTime,
};
constexpr size_t kCallCount = static_cast<size_t>(Call::kTimeGetTime) + 1;

// The call's name as the program calls it ("GetDC").
std::string_view CallName(Call call);

// Inner's calls, each made only when Admit lets it: a call refused fails
// as the call does (0, FALSE, or nothing for a call without a result), and
// Inner never sees it. Admit may also not return (the process ends).
template <class Inner>
class Guarded : public Inner {
 public:
  using Inner::Inner;

  ATOM RegisterClass(const WNDCLASS* wc) override {
    return Admit(Call::kRegisterClass) ? Inner::RegisterClass(wc) : 0;
  }
  HICON LoadIcon(HINSTANCE hInstance, LPCSTR name) override {
    return Admit(Call::kLoadIcon) ? Inner::LoadIcon(hInstance, name) : 0;
  }
  HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int16_t x, int16_t y,
                    int16_t width, int16_t height, HWND parent, HMENU menu, HINSTANCE hInstance,
                    LPVOID param) override {
    return Admit(Call::kCreateWindow)
               ? Inner::CreateWindow(className, windowName, style, x, y, width, height, parent,
                                     menu, hInstance, param)
               : 0;
  }
  BOOL ShowWindow(HWND hwnd, int16_t cmdShow) override {
    return Admit(Call::kShowWindow) ? Inner::ShowWindow(hwnd, cmdShow) : FALSE;
  }
  void UpdateWindow(HWND hwnd) override {
    if (Admit(Call::kUpdateWindow)) {
      Inner::UpdateWindow(hwnd);
    }
  }
  BOOL DestroyWindow(HWND hwnd) override {
    return Admit(Call::kDestroyWindow) ? Inner::DestroyWindow(hwnd) : FALSE;
  }
  HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) override {
    return Admit(Call::kBeginPaint) ? Inner::BeginPaint(hwnd, ps) : 0;
  }
  void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) override {
    if (Admit(Call::kEndPaint)) {
      Inner::EndPaint(hwnd, ps);
    }
  }
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    return Admit(Call::kDefWindowProc) ? Inner::DefWindowProc(hwnd, message, wParam, lParam) : 0;
  }
  BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) override {
    return Admit(Call::kPeekMessage) ? Inner::PeekMessage(msg, hwnd, first, last, remove) : FALSE;
  }
  BOOL TranslateMessage(const MSG* msg) override {
    return Admit(Call::kTranslateMessage) ? Inner::TranslateMessage(msg) : FALSE;
  }
  LONG DispatchMessage(const MSG* msg) override {
    return Admit(Call::kDispatchMessage) ? Inner::DispatchMessage(msg) : 0;
  }
  HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR name) override {
    return Admit(Call::kLoadCursor) ? Inner::LoadCursor(hInstance, name) : 0;
  }
  HCURSOR SetCursor(HCURSOR hcur) override {
    return Admit(Call::kSetCursor) ? Inner::SetCursor(hcur) : 0;
  }
  BOOL DestroyCursor(HCURSOR hcur) override {
    return Admit(Call::kDestroyCursor) ? Inner::DestroyCursor(hcur) : FALSE;
  }
  void GetCursorPos(POINT* pt) override {
    if (Admit(Call::kGetCursorPos)) {
      Inner::GetCursorPos(pt);
    }
  }
  void SetCursorPos(int16_t x, int16_t y) override {
    if (Admit(Call::kSetCursorPos)) {
      Inner::SetCursorPos(x, y);
    }
  }
  int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) override {
    return Admit(Call::kMessageBox) ? Inner::MessageBox(owner, text, caption, style) : 0;
  }
  int16_t GetSystemMetrics(int16_t index) override {
    return Admit(Call::kGetSystemMetrics) ? Inner::GetSystemMetrics(index) : 0;
  }
  HDC GetDC(HWND hwnd) override { return Admit(Call::kGetDC) ? Inner::GetDC(hwnd) : 0; }
  HDC GetWindowDC(HWND hwnd) override {
    return Admit(Call::kGetWindowDC) ? Inner::GetWindowDC(hwnd) : 0;
  }
  int16_t ReleaseDC(HWND hwnd, HDC hdc) override {
    return Admit(Call::kReleaseDC) ? Inner::ReleaseDC(hwnd, hdc) : 0;
  }
  HDC CreateCompatibleDC(HDC hdc) override {
    return Admit(Call::kCreateCompatibleDC) ? Inner::CreateCompatibleDC(hdc) : 0;
  }
  HBITMAP CreateCompatibleBitmap(HDC hdc, int16_t width, int16_t height) override {
    return Admit(Call::kCreateCompatibleBitmap) ? Inner::CreateCompatibleBitmap(hdc, width, height)
                                                : 0;
  }
  HBRUSH CreateSolidBrush(COLORREF color) override {
    return Admit(Call::kCreateSolidBrush) ? Inner::CreateSolidBrush(color) : 0;
  }
  HPEN CreatePen(int16_t style, int16_t width, COLORREF color) override {
    return Admit(Call::kCreatePen) ? Inner::CreatePen(style, width, color) : 0;
  }
  HGDIOBJ GetStockObject(int16_t index) override {
    return Admit(Call::kGetStockObject) ? Inner::GetStockObject(index) : 0;
  }
  HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) override {
    return Admit(Call::kSelectObject) ? Inner::SelectObject(hdc, object) : 0;
  }
  BOOL DeleteObject(HGDIOBJ object) override {
    return Admit(Call::kDeleteObject) ? Inner::DeleteObject(object) : FALSE;
  }
  BOOL DeleteDC(HDC hdc) override { return Admit(Call::kDeleteDC) ? Inner::DeleteDC(hdc) : FALSE; }
  BOOL Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) override {
    return Admit(Call::kRectangle) ? Inner::Rectangle(hdc, left, top, right, bottom) : FALSE;
  }
  BOOL BitBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
              int16_t ys, DWORD rop) override {
    return Admit(Call::kBitBlt) ? Inner::BitBlt(dst, x, y, cx, cy, src, xs, ys, rop) : FALSE;
  }
  BOOL StretchBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src, int16_t xs,
                  int16_t ys, int16_t cxs, int16_t cys, DWORD rop) override {
    return Admit(Call::kStretchBlt)
               ? Inner::StretchBlt(dst, x, y, cx, cy, src, xs, ys, cxs, cys, rop)
               : FALSE;
  }
  BOOL Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) override {
    return Admit(Call::kEllipse) ? Inner::Ellipse(hdc, left, top, right, bottom) : FALSE;
  }
  DWORD timeGetTime() override { return Admit(Call::kTimeGetTime) ? Inner::timeGetTime() : 0; }

 protected:
  // Before each call: true lets it through.
  virtual bool Admit(Call call) = 0;
};

}  // namespace bf
