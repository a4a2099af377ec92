// The task start-up of the virtual display: bubblefish-virtual's whole job,
// callable in-process so that tests can run it.
#pragma once

#include <ostream>

namespace bf {

// Runs bubblefish-virtual with argv[1..argc-1]. Returns the exit status:
// WinMain's (0 or 18), 255 if the platform cannot start, 2 for a bad option
// or an output that cannot be written, 3 if the saver did not stop.
int RunVirtualProgram(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace bf
