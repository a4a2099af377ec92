// The standard descriptors of a program, made sure of before it opens
// anything: a file opened while descriptor 1 is closed would take its place,
// and whatever the program prints would go into that file.
#pragma once

namespace bf {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, in the
// direction that makes its use fail as it would have (read-only for
// standard output and error, write-only for standard input), so that a
// write to a closed standard output is still an error (EBADF). Returns
// false only if one of them can be had in no way.
bool OpenStandardDescriptors();

}  // namespace bf
