#include "trace.h"

#include <sstream>

namespace bf {

std::string TraceText(LPCSTR text) {
  if (text == nullptr) {
    return "NULL";
  }
  if (IS_INTRESOURCE(text)) {
    return std::to_string(reinterpret_cast<uintptr_t>(text));
  }
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; p++) {
    switch (*p) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += *p;
    }
  }
  return out + "\"";
}

// One line of the trace, written when it is finished. The argument's type
// decides its form: 16-bit unsigned values (handles, messages, wParam) and
// 32-bit unsigned ones (lParam, colours, styles, times) unsigned; 16-bit and
// 32-bit signed values (coordinates, sizes, BOOL and int results, LRESULT)
// signed.
class TracingPlatform::Line {
 public:
  Line(TracingPlatform& t, const char* name) : t_(t) { s_ << name << '('; }
  Line& U(uint32_t v) { return Raw(std::to_string(v)); }
  Line& S(int32_t v) { return Raw(std::to_string(v)); }
  Line& Text(LPCSTR text) { return Raw(TraceText(text)); }
  Line& Raw(const std::string& v) {
    if (count_++ > 0) {
      s_ << ", ";
    }
    s_ << v;
    return *this;
  }
  Line& Point(const POINT* pt) {
    return Raw(pt == nullptr ? "NULL"
                             : "{" + std::to_string(pt->x) + ", " + std::to_string(pt->y) + "}");
  }
  Line& Msg(const MSG* m) {
    if (m == nullptr) {
      return Raw("NULL");
    }
    return Raw("{" + std::to_string(m->hwnd) + ", " + std::to_string(m->message) + ", " +
               std::to_string(m->wParam) + ", " + std::to_string(static_cast<uint32_t>(m->lParam)) +
               "}");
  }
  Line& Paint(const PAINTSTRUCT* ps) {
    return Raw(ps == nullptr ? "NULL" : "{" + std::to_string(ps->hdc) + "}");
  }
  void End() { t_.out_ << s_.str() << ")\n"; }
  void EndU(uint32_t result) { t_.out_ << s_.str() << ") = " << result << '\n'; }
  void EndS(int32_t result) { t_.out_ << s_.str() << ") = " << result << '\n'; }

 private:
  TracingPlatform& t_;
  std::ostringstream s_;
  int count_ = 0;
};

TracingPlatform::TracingPlatform(Platform& inner, std::ostream& out) : inner_(inner), out_(out) {
  inner_.SetProcedureHook(this);
}

TracingPlatform::~TracingPlatform() {
  inner_.SetProcedureHook(nullptr);
}

std::string TracingPlatform::ProcedureName(WNDPROC proc) const {
  auto it = names_.find(proc);
  return it == names_.end() ? "WNDPROC" : it->second;
}

LRESULT TracingPlatform::CallProcedure(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam,
                                       LPARAM lParam) {
  const LRESULT r = outer_ != nullptr ? outer_->CallProcedure(proc, hwnd, message, wParam, lParam)
                                      : proc(hwnd, message, wParam, lParam);
  const std::string name = ProcedureName(proc);
  Line(*this, name.c_str()).U(hwnd).U(message).U(wParam).U(static_cast<uint32_t>(lParam)).EndS(r);
  return r;
}

ATOM TracingPlatform::RegisterClass(const WNDCLASS* wc) {
  const ATOM r = inner_.RegisterClass(wc);
  Line line(*this, "RegisterClass");
  if (wc == nullptr) {
    line.Raw("NULL");
  } else {
    std::ostringstream rec;
    rec << '{' << wc->style << ", "
        << (wc->lpfnWndProc == nullptr ? "NULL" : ProcedureName(wc->lpfnWndProc)) << ", "
        << wc->cbClsExtra << ", " << wc->cbWndExtra << ", " << wc->hInstance << ", " << wc->hIcon
        << ", " << wc->hCursor << ", " << wc->hbrBackground << ", " << TraceText(wc->lpszMenuName)
        << ", " << TraceText(wc->lpszClassName) << '}';
    line.Raw(rec.str());
  }
  line.EndU(r);
  return r;
}

HICON TracingPlatform::LoadIcon(HINSTANCE hinst, LPCSTR name) {
  const HICON r = inner_.LoadIcon(hinst, name);
  Line(*this, "LoadIcon").U(hinst).Text(name).EndU(r);
  return r;
}

HWND TracingPlatform::CreateWindow(LPCSTR cls, LPCSTR title, DWORD style, int16_t x, int16_t y,
                                   int16_t cx, int16_t cy, HWND parent, HMENU menu, HINSTANCE hinst,
                                   LPVOID param) {
  const HWND r = inner_.CreateWindow(cls, title, style, x, y, cx, cy, parent, menu, hinst, param);
  Line(*this, "CreateWindow")
      .Text(cls)
      .Text(title)
      .U(style)
      .S(x)
      .S(y)
      .S(cx)
      .S(cy)
      .U(parent)
      .U(menu)
      .U(hinst)
      .Raw(param == nullptr ? "NULL" : "PARAM")
      .EndU(r);
  return r;
}

BOOL TracingPlatform::ShowWindow(HWND hwnd, int16_t cmd) {
  const BOOL r = inner_.ShowWindow(hwnd, cmd);
  Line(*this, "ShowWindow").U(hwnd).S(cmd).EndS(r);
  return r;
}

void TracingPlatform::UpdateWindow(HWND hwnd) {
  inner_.UpdateWindow(hwnd);
  Line(*this, "UpdateWindow").U(hwnd).End();
}

BOOL TracingPlatform::DestroyWindow(HWND hwnd) {
  const BOOL r = inner_.DestroyWindow(hwnd);
  Line(*this, "DestroyWindow").U(hwnd).EndS(r);
  return r;
}

HDC TracingPlatform::BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  const HDC r = inner_.BeginPaint(hwnd, ps);
  Line(*this, "BeginPaint").U(hwnd).Paint(ps).EndU(r);
  return r;
}

void TracingPlatform::EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  inner_.EndPaint(hwnd, ps);
  Line(*this, "EndPaint").U(hwnd).Paint(ps).End();
}

LRESULT TracingPlatform::DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT r = inner_.DefWindowProc(hwnd, message, wParam, lParam);
  Line(*this, "DefWindowProc")
      .U(hwnd)
      .U(message)
      .U(wParam)
      .U(static_cast<uint32_t>(lParam))
      .EndS(r);
  return r;
}

BOOL TracingPlatform::PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
  const BOOL r = inner_.PeekMessage(msg, hwnd, first, last, flags);
  Line(*this, "PeekMessage").Msg(msg).U(hwnd).U(first).U(last).U(flags).EndS(r);
  return r;
}

BOOL TracingPlatform::TranslateMessage(const MSG* msg) {
  const BOOL r = inner_.TranslateMessage(msg);
  Line(*this, "TranslateMessage").Msg(msg).EndS(r);
  return r;
}

LONG TracingPlatform::DispatchMessage(const MSG* msg) {
  const LONG r = inner_.DispatchMessage(msg);
  Line(*this, "DispatchMessage").Msg(msg).EndS(r);
  return r;
}

HCURSOR TracingPlatform::LoadCursor(HINSTANCE hinst, LPCSTR name) {
  const HCURSOR r = inner_.LoadCursor(hinst, name);
  Line(*this, "LoadCursor").U(hinst).Text(name).EndU(r);
  return r;
}

HCURSOR TracingPlatform::SetCursor(HCURSOR hcur) {
  const HCURSOR r = inner_.SetCursor(hcur);
  Line(*this, "SetCursor").U(hcur).EndU(r);
  return r;
}

BOOL TracingPlatform::DestroyCursor(HCURSOR hcur) {
  const BOOL r = inner_.DestroyCursor(hcur);
  Line(*this, "DestroyCursor").U(hcur).EndS(r);
  return r;
}

void TracingPlatform::GetCursorPos(POINT* pt) {
  inner_.GetCursorPos(pt);
  Line(*this, "GetCursorPos").Point(pt).End();
}

void TracingPlatform::SetCursorPos(int16_t x, int16_t y) {
  inner_.SetCursorPos(x, y);
  Line(*this, "SetCursorPos").S(x).S(y).End();
}

int16_t TracingPlatform::MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  const int16_t r = inner_.MessageBox(owner, text, caption, style);
  Line(*this, "MessageBox").U(owner).Text(text).Text(caption).U(style).EndS(r);
  return r;
}

int16_t TracingPlatform::GetSystemMetrics(int16_t index) {
  const int16_t r = inner_.GetSystemMetrics(index);
  Line(*this, "GetSystemMetrics").S(index).EndS(r);
  return r;
}

HDC TracingPlatform::GetDC(HWND hwnd) {
  const HDC r = inner_.GetDC(hwnd);
  Line(*this, "GetDC").U(hwnd).EndU(r);
  return r;
}

HDC TracingPlatform::GetWindowDC(HWND hwnd) {
  const HDC r = inner_.GetWindowDC(hwnd);
  Line(*this, "GetWindowDC").U(hwnd).EndU(r);
  return r;
}

int16_t TracingPlatform::ReleaseDC(HWND hwnd, HDC hdc) {
  const int16_t r = inner_.ReleaseDC(hwnd, hdc);
  Line(*this, "ReleaseDC").U(hwnd).U(hdc).EndS(r);
  return r;
}

HDC TracingPlatform::CreateCompatibleDC(HDC hdc) {
  const HDC r = inner_.CreateCompatibleDC(hdc);
  Line(*this, "CreateCompatibleDC").U(hdc).EndU(r);
  return r;
}

HBITMAP TracingPlatform::CreateCompatibleBitmap(HDC hdc, int16_t cx, int16_t cy) {
  const HBITMAP r = inner_.CreateCompatibleBitmap(hdc, cx, cy);
  Line(*this, "CreateCompatibleBitmap").U(hdc).S(cx).S(cy).EndU(r);
  return r;
}

HBRUSH TracingPlatform::CreateSolidBrush(COLORREF color) {
  const HBRUSH r = inner_.CreateSolidBrush(color);
  Line(*this, "CreateSolidBrush").U(color).EndU(r);
  return r;
}

HPEN TracingPlatform::CreatePen(int16_t style, int16_t width, COLORREF color) {
  const HPEN r = inner_.CreatePen(style, width, color);
  Line(*this, "CreatePen").U(static_cast<uint16_t>(style)).S(width).U(color).EndU(r);
  return r;
}

HGDIOBJ TracingPlatform::GetStockObject(int16_t index) {
  const HGDIOBJ r = inner_.GetStockObject(index);
  Line(*this, "GetStockObject").S(index).EndU(r);
  return r;
}

HGDIOBJ TracingPlatform::SelectObject(HDC hdc, HGDIOBJ obj) {
  const HGDIOBJ r = inner_.SelectObject(hdc, obj);
  Line(*this, "SelectObject").U(hdc).U(obj).EndU(r);
  return r;
}

BOOL TracingPlatform::DeleteObject(HGDIOBJ obj) {
  const BOOL r = inner_.DeleteObject(obj);
  Line(*this, "DeleteObject").U(obj).EndS(r);
  return r;
}

BOOL TracingPlatform::DeleteDC(HDC hdc) {
  const BOOL r = inner_.DeleteDC(hdc);
  Line(*this, "DeleteDC").U(hdc).EndS(r);
  return r;
}

BOOL TracingPlatform::Rectangle(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  const BOOL result = inner_.Rectangle(hdc, l, t, r, b);
  Line(*this, "Rectangle").U(hdc).S(l).S(t).S(r).S(b).EndS(result);
  return result;
}

BOOL TracingPlatform::BitBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src,
                             int16_t xs, int16_t ys, DWORD rop) {
  const BOOL r = inner_.BitBlt(dst, x, y, cx, cy, src, xs, ys, rop);
  Line(*this, "BitBlt").U(dst).S(x).S(y).S(cx).S(cy).U(src).S(xs).S(ys).U(rop).EndS(r);
  return r;
}

BOOL TracingPlatform::StretchBlt(HDC dst, int16_t x, int16_t y, int16_t cx, int16_t cy, HDC src,
                                 int16_t xs, int16_t ys, int16_t cxs, int16_t cys, DWORD rop) {
  const BOOL r = inner_.StretchBlt(dst, x, y, cx, cy, src, xs, ys, cxs, cys, rop);
  Line(*this, "StretchBlt")
      .U(dst)
      .S(x)
      .S(y)
      .S(cx)
      .S(cy)
      .U(src)
      .S(xs)
      .S(ys)
      .S(cxs)
      .S(cys)
      .U(rop)
      .EndS(r);
  return r;
}

BOOL TracingPlatform::Ellipse(HDC hdc, int16_t l, int16_t t, int16_t r, int16_t b) {
  const BOOL result = inner_.Ellipse(hdc, l, t, r, b);
  Line(*this, "Ellipse").U(hdc).S(l).S(t).S(r).S(b).EndS(result);
  return result;
}

DWORD TracingPlatform::timeGetTime() {
  const DWORD r = inner_.timeGetTime();
  Line(*this, "timeGetTime").EndU(r);
  return r;
}

}  // namespace bf
