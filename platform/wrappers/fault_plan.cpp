#include "fault_plan.h"

#include <algorithm>

namespace bf {
namespace {

constexpr Call kFailable[] = {
    Call::kRegisterClass,
    Call::kCreateWindow,
    Call::kGetDC,
    Call::kGetWindowDC,
    Call::kCreateCompatibleDC,
    Call::kCreateCompatibleBitmap,
    Call::kCreateSolidBrush,
    Call::kCreatePen,
    Call::kGetStockObject,
    Call::kSelectObject,
    Call::kLoadCursor,
    Call::kLoadIcon,
    Call::kRectangle,
    Call::kBitBlt,
    Call::kStretchBlt,
    Call::kEllipse,
};

}  // namespace

const std::vector<std::string_view>& FaultPlan::Failable() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (Call call : kFailable) {
      out.push_back(CallName(call));
    }
    return out;
  }();
  return names;
}

bool FaultPlan::FailAt(std::string_view operation, int n) {
  const auto* found = std::find_if(std::begin(kFailable), std::end(kFailable),
                                   [operation](Call c) { return CallName(c) == operation; });
  if (n < 1 || found == std::end(kFailable)) {
    return false;
  }
  failAt_.insert(std::make_pair(*found, static_cast<uint64_t>(n)));
  return true;
}

bool FaultPlan::Fails(Call call) {
  const uint64_t n = ++calls_[static_cast<size_t>(call)];
  return !failAt_.empty() && failAt_.count(std::make_pair(call, n)) != 0;
}

}  // namespace bf
