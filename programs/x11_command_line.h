// bubblefish's own options, read before the saver runs.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace bf {

// Reads argv[1..argc-1]. Returns the exit status when the program ends here
// (0 after --help or --version, 2 after a bad option, with one line on
// `err`), or nothing when the saver is to run with *saver as its command
// line, exactly as given.
std::optional<int> ReadX11CommandLine(int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err, std::string* saver);

}  // namespace bf
