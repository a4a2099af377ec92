#include "memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#ifdef __EMSCRIPTEN__
#include <emscripten/heap.h>
#include <malloc.h>
#endif

namespace bf {
#ifndef __EMSCRIPTEN__
namespace {

// A "NAME: VALUE kB" line of a /proc file, in bytes, or 0.
uint64_t ProcValue(const char* path, const char* name) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    return 0;
  }
  char line[256];
  char format[64];
  std::snprintf(format, sizeof format, "%s: %%llu kB", name);
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long value = 0;
    if (std::sscanf(line, format, &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(file);
  return kib * 1024;
}

// What a resource limit leaves above `used`, or UINT64_MAX when unlimited.
uint64_t LeftUnder(int resource, uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return UINT64_MAX;
  }
  const auto cap = static_cast<uint64_t>(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

}  // namespace
#endif

uint64_t AvailableMemory() {
#ifdef __EMSCRIPTEN__
  // WebAssembly's memory: what it may still grow by, and what is free in it.
  return static_cast<uint64_t>(emscripten_get_heap_max() - emscripten_get_heap_size()) +
         static_cast<uint64_t>(mallinfo().fordblks);
#else
  uint64_t available = ProcValue("/proc/meminfo", "MemAvailable");
  if (available == 0) {
    available = UINT64_MAX;
  }
  available = std::min(available, LeftUnder(RLIMIT_AS, ProcValue("/proc/self/status", "VmSize")));
  available = std::min(available, LeftUnder(RLIMIT_DATA, ProcValue("/proc/self/status", "VmData")));
  return available;
#endif
}

std::string MiB(uint64_t bytes) {
  return std::to_string(bytes / (1u << 20) + (bytes % (1u << 20) != 0 ? 1 : 0)) + " MiB";
}

bool MemoryFits(uint64_t bytes, const std::string& what, std::string* error) {
  const uint64_t available = AvailableMemory();
  if (bytes <= available) {
    return true;
  }
  *error = what + " needs " + MiB(bytes) + ", and only " + std::to_string(available >> 20) +
           " MiB of memory are available";
  return false;
}

bool BitmapsFit(int64_t width, int64_t height, int count, std::string* error) {
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 *
                        static_cast<uint64_t>(count);
  const uint64_t available = AvailableMemory();
  if (need <= available) {
    return true;
  }
  *error = std::to_string(count) + (count == 1 ? " picture of " : " pictures of ") +
           std::to_string(width) + "x" + std::to_string(height) +
           (count == 1 ? " pixels needs " : " pixels need ") + MiB(need) + ", and only " +
           std::to_string(available >> 20) + " MiB of memory are available";
  return false;
}

}  // namespace bf
