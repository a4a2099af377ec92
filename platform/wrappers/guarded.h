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

// Every call of Platform, in the order of operations.def.
enum class Call : uint8_t {
#define BF_OPERATION(result, name, ...) k##name,
#include "platform/interface/operations.def"
};
// How many calls there are.
constexpr size_t kCallCount = 0
#define BF_OPERATION(...) +1
#include "platform/interface/operations.def"
    ;

// The call's name as the program calls it ("GetDC").
std::string_view CallName(Call call);

// Inner's calls, each made only when Admit lets it: a call refused gives
// back the operation's failure (0, FALSE, or nothing for a call without a
// result), and Inner never sees it. Admit may also not return (the process
// ends).
template <class Inner>
class Guarded : public Inner {
 public:
  using Inner::Inner;

#define BF_OPERATION(result, name, failure, faults, parameters, arguments) \
  result name parameters override {                                        \
    return Admit(Call::k##name) ? Inner::name arguments : result(failure); \
  }
#include "platform/interface/operations.def"

 protected:
  // Before each call: true lets it through.
  virtual bool Admit(Call call) = 0;
};

}  // namespace bf
