#include "guarded.h"

#include <array>

namespace bf {

std::string_view CallName(Call call) {
  static constexpr std::array<std::string_view, kCallCount> kNames = {
#define BF_OPERATION(result, name, ...) #name,
#include "platform/interface/operations.def"
  };
  return kNames[static_cast<size_t>(call)];
}

}  // namespace bf
