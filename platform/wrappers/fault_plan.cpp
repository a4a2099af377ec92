#include "fault_plan.h"

namespace bf {
namespace {

// Whether a fault may be injected into each call, by Call.
constexpr bool kMayFail[kCallCount] = {
#define BF_OPERATION(result, name, failure, faults, ...) faults,
#include "platform/interface/operations.def"
};

bool MayFail(Call call) {
  return kMayFail[static_cast<size_t>(call)];
}

}  // namespace

const std::vector<std::string_view>& FaultPlan::Failable() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (size_t i = 0; i < kCallCount; i++) {
      if (MayFail(static_cast<Call>(i))) {
        out.push_back(CallName(static_cast<Call>(i)));
      }
    }
    return out;
  }();
  return names;
}

bool FaultPlan::FailAt(std::string_view operation, int n) {
  for (size_t i = 0; i < kCallCount; i++) {
    const Call call = static_cast<Call>(i);
    if (MayFail(call) && CallName(call) == operation) {
      if (n < 1) {
        return false;
      }
      failAt_.insert(std::make_pair(call, static_cast<uint64_t>(n)));
      return true;
    }
  }
  return false;
}

bool FaultPlan::Fails(Call call) {
  const uint64_t n = ++calls_[static_cast<size_t>(call)];
  return !failAt_.empty() && failAt_.count(std::make_pair(call, n)) != 0;
}

}  // namespace bf
