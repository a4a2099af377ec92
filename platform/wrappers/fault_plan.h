// Injected faults: which call of which operation is to fail. A platform
// consults the plan before each call (Guarded's Admit), so that no call
// carries a fault check of its own.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "guarded.h"

namespace bf {

class FaultPlan {
 public:
  // The operations that can be made to fail, in the order of
  // operations.def: the calls that can fail on Windows and whose failure
  // the program must survive.
  static const std::vector<std::string_view>& Failable();
  // The n-th call (from 1) of operation fails; false (nothing planned) for an
  // operation not in Failable() or n below 1.
  bool FailAt(std::string_view operation, int n);
  // Counts a call; true if it is one planned to fail.
  bool Fails(Call call);

 private:
  std::set<std::pair<Call, uint64_t>> failAt_;
  std::array<uint64_t, kCallCount> calls_{};  // calls so far, by operation
};

}  // namespace bf
