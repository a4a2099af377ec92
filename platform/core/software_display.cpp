#include "software_display.h"

namespace bf {

ATOM SoftwareDisplay::RegisterClass(const WNDCLASS* wc) {
  return classes_.Register(wc);
}

HDC SoftwareDisplay::BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (ps == nullptr) {
    return 0;
  }
  int32_t width = 0;
  int32_t height = 0;
  DrawTarget* target = StartPaint(hwnd, &width, &height);
  if (target == nullptr) {
    return 0;
  }
  return paintContexts_.Begin(gdi_, target, hwnd, ps, width, height);
}

void SoftwareDisplay::EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  paintContexts_.End(gdi_, hwnd, ps);
}

LONG SoftwareDisplay::DispatchMessage(const MSG* msg) {
  const WNDPROC proc = msg != nullptr ? ProcedureOf(msg->hwnd) : nullptr;
  if (proc == nullptr) {
    return 0;
  }
  return CallWindowProcedure(proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

HDC SoftwareDisplay::GetDC(HWND hwnd) {
  DrawTarget* target = TargetOf(hwnd);
  return target != nullptr ? gdi_.CreateDisplayContext(target) : 0;
}

HDC SoftwareDisplay::GetWindowDC(HWND hwnd) {
  DrawTarget* target = TargetOf(hwnd);
  return target != nullptr ? gdi_.CreateDisplayContext(target) : 0;
}

int16_t SoftwareDisplay::ReleaseDC(HWND hwnd, HDC hdc) {
  DrawTarget* target = TargetOf(hwnd);
  if (target == nullptr || paintContexts_.Holds(hdc)) {
    return 0;
  }
  return gdi_.ReleaseDisplayContext(hdc, target) ? 1 : 0;
}

HDC SoftwareDisplay::CreateCompatibleDC(HDC hdc) {
  return gdi_.CreateCompatibleDC(hdc);
}

HBITMAP SoftwareDisplay::CreateCompatibleBitmap(HDC hdc, int16_t cx, int16_t cy) {
  return gdi_.CreateCompatibleBitmap(hdc, cx, cy);
}

HBRUSH SoftwareDisplay::CreateSolidBrush(COLORREF color) {
  return gdi_.CreateSolidBrush(color);
}

HPEN SoftwareDisplay::CreatePen(int16_t style, int16_t width, COLORREF color) {
  return gdi_.CreatePen(style, width, color);
}

HGDIOBJ SoftwareDisplay::GetStockObject(int16_t index) {
  return gdi_.GetStockObject(index);
}

HGDIOBJ SoftwareDisplay::SelectObject(HDC hdc, HGDIOBJ object) {
  return gdi_.SelectObject(hdc, object);
}

BOOL SoftwareDisplay::DeleteObject(HGDIOBJ object) {
  return gdi_.DeleteObject(object);
}

BOOL SoftwareDisplay::DeleteDC(HDC hdc) {
  return gdi_.DeleteDC(hdc);
}

BOOL SoftwareDisplay::Rectangle(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  return gdi_.Rectangle(hdc, l, t, r, b);
}

BOOL SoftwareDisplay::BitBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src,
                             int16_t xs, int16_t ys, DWORD rop) {
  return gdi_.BitBlt(dst, x, y, cx, cy, src, xs, ys, rop);
}

BOOL SoftwareDisplay::StretchBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src,
                                 int16_t xs, int16_t ys, int16_t cxs, int16_t cys, DWORD rop) {
  return gdi_.StretchBlt(dst, x, y, cx, cy, src, xs, ys, cxs, cys, rop);
}

BOOL SoftwareDisplay::Ellipse(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  return gdi_.Ellipse(hdc, l, t, r, b);
}

}  // namespace bf
