// The free functions of win16.h: each forwards to the installed platform.
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "platform.h"

namespace bf {
namespace {
Platform* g_platform = nullptr;
}

void InstallPlatform(Platform* platform) {
  g_platform = platform;
}
Platform* InstalledPlatform() {
  return g_platform;
}

static Platform& P() {
  if (g_platform == nullptr) {
    std::fputs("bubblefish: a Windows operation was called with no platform installed\n", stderr);
    std::abort();
  }
  return *g_platform;
}

}  // namespace bf

// Each operation is declared in win16.h as it stands in the list: a
// declaration that differs, or is missing, stops the build here rather than
// leave a declared function undefined beside a forwarder of another type.
#define BF_OPERATION(result, name, failure, faults, parameters, arguments) \
  static_assert(std::is_same_v<decltype(::name), result parameters>,       \
                "win16.h declares " #name " otherwise than operations.def");
#include "operations.def"

#define BF_OPERATION(result, name, failure, faults, parameters, arguments) \
  result name parameters {                                                 \
    return bf::P().name arguments;                                         \
  }
#include "operations.def"
