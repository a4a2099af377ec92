// How much memory this process can still have, and checks against it made
// before an allocation that scales with the screen or the input.
#pragma once

#include <cstdint>
#include <string>

namespace bf {

// The memory the system can still give this process, in bytes: the smaller
// of the system's available memory (MemAvailable) and what the address-space
// and data limits (RLIMIT_AS, RLIMIT_DATA) leave above what the process
// already holds. UINT64_MAX if none of them can be told.
uint64_t AvailableMemory();

// Whether `bytes` more can be had; if not, *error is "WHAT needs N MiB, and
// only M MiB of memory are available".
bool MemoryFits(uint64_t bytes, const std::string& what, std::string* error);

// Whether `count` bitmaps of width × height can be had, with *error as
// "3 pictures of WxH pixels need N MiB, and only M MiB ..." ("1 picture of
// WxH pixels needs").
bool BitmapsFit(int64_t width, int64_t height, int count, std::string* error);

// Bytes as whole MiB, rounded up: "12 MiB".
std::string MiB(uint64_t bytes);

}  // namespace bf
