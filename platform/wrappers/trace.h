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

#define BF_OPERATION(result, name, failure, faults, parameters, arguments) \
  result name parameters override;
#include "platform/interface/operations.def"

  void SetProcedureHook(ProcedureHook* hook) override {
    outer_ = hook;
  }

 private:
  class Line;
  // Inner's operation op with these arguments, then its line.
  template <auto op, class... Args>
  auto Traced(const char* name, Args... args);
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
