#include "trace.h"

#include <initializer_list>
#include <sstream>
#include <type_traits>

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

// One line of the trace, written when it is finished.
class TracingPlatform::Line {
 public:
  // Stands for operation op in Args.
  template <auto op>
  struct Op {};

  Line(TracingPlatform& t, const char* name) : t_(t) { s_ << name << '('; }
  Line& U(uint32_t v) { return Raw(std::to_string(v)); }
  Line& S(int32_t v) { return Raw(std::to_string(v)); }
  Line& Raw(const std::string& v) {
    if (count_++ > 0) {
      s_ << ", ";
    }
    s_ << v;
    return *this;
  }
  // The arguments of operation op, each in the form of its type (Arg).
  template <auto op, class... A>
  Line& Args(Op<op>, const A&... args) {
    (Arg(args), ...);
    return *this;
  }
  // A pen's style is a style, written unsigned as every other is.
  Line& Args(Op<&Platform::CreatePen>, int16_t style, int16_t width, COLORREF color) {
    static_assert(std::is_same_v<decltype(&Platform::CreatePen),
                                 HPEN (Platform::*)(int16_t, int16_t, COLORREF)>,
                  "CreatePen's arguments are written here one by one");
    return U(static_cast<uint16_t>(style)).S(width).U(color);
  }
  void End() { t_.out_ << s_.str() << ")\n"; }
  template <class Result>
  void End(Result result) {
    static_assert(sizeof(Result) > 1, "a result of one byte would be written as a character");
    t_.out_ << s_.str() << ") = " << result << '\n';
  }

 private:
  // The argument's type decides its form: 16-bit unsigned values (handles,
  // messages, wParam, flags) and 32-bit unsigned ones (colours, styles,
  // raster operations) unsigned; 16-bit signed values (coordinates, sizes,
  // indices) signed; the 32-bit signed one, lParam, unsigned. A type not
  // named here has no form yet and does not build.
  template <class T>
  Line& Arg(T) = delete;
  Line& Arg(uint16_t v) { return U(v); }
  Line& Arg(uint32_t v) { return U(v); }
  Line& Arg(int16_t v) { return S(v); }
  Line& Arg(int32_t v) { return U(static_cast<uint32_t>(v)); }
  Line& Arg(LPCSTR text) { return Raw(TraceText(text)); }
  Line& Arg(LPVOID param) { return Raw(param == nullptr ? "NULL" : "PARAM"); }
  Line& Arg(POINT* pt) { return pt == nullptr ? Raw("NULL") : Record({pt->x, pt->y}); }
  Line& Arg(MSG* m) { return Arg(static_cast<const MSG*>(m)); }
  Line& Arg(const MSG* m) {
    if (m == nullptr) {
      return Raw("NULL");
    }
    return Record({m->hwnd, m->message, m->wParam, static_cast<uint32_t>(m->lParam)});
  }
  Line& Arg(PAINTSTRUCT* ps) { return Arg(static_cast<const PAINTSTRUCT*>(ps)); }
  Line& Arg(const PAINTSTRUCT* ps) { return ps == nullptr ? Raw("NULL") : Record({ps->hdc}); }
  // {v1, v2, ...}: numbers, each as its type writes it.
  Line& Record(std::initializer_list<int64_t> values) {
    std::string text = "{";
    for (const int64_t v : values) {
      if (text.size() > 1) {
        text += ", ";
      }
      text += std::to_string(v);
    }
    text += '}';
    return Raw(text);
  }
  Line& Arg(const WNDCLASS* wc) {
    if (wc == nullptr) {
      return Raw("NULL");
    }
    std::ostringstream rec;
    rec << '{' << wc->style << ", "
        << (wc->lpfnWndProc == nullptr ? "NULL" : t_.ProcedureName(wc->lpfnWndProc)) << ", "
        << wc->cbClsExtra << ", " << wc->cbWndExtra << ", " << wc->hInstance << ", " << wc->hIcon
        << ", " << wc->hCursor << ", " << wc->hbrBackground << ", " << TraceText(wc->lpszMenuName)
        << ", " << TraceText(wc->lpszClassName) << '}';
    return Raw(rec.str());
  }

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
  Line(*this, name.c_str()).U(hwnd).U(message).U(wParam).U(static_cast<uint32_t>(lParam)).End(r);
  return r;
}

template <auto op, class... Args>
auto TracingPlatform::Traced(const char* name, Args... args) {
  if constexpr (std::is_void_v<decltype((inner_.*op)(args...))>) {
    (inner_.*op)(args...);
    Line(*this, name).Args(Line::Op<op>(), args...).End();
  } else {
    const auto result = (inner_.*op)(args...);
    Line(*this, name).Args(Line::Op<op>(), args...).End(result);
    return result;
  }
}

// Adds a comma before the arguments, if there are any.
#define BF_AND(...) __VA_OPT__(, ) __VA_ARGS__
#define BF_OPERATION(result, name, failure, faults, parameters, arguments) \
  result TracingPlatform::name parameters {                                \
    return Traced<&Platform::name>(#name BF_AND arguments);                \
  }
#include "platform/interface/operations.def"
#undef BF_AND

}  // namespace bf
