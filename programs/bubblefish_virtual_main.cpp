// bubblefish-virtual: the saver on the virtual display.
#include <iostream>

#include "platform/system/exit_status.h"
#include "platform/system/standard_streams.h"
#include "programs/virtual_runner.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard output stays closed to
  // what is printed, rather than becoming the first output file.
  if (!bf::OpenStandardDescriptors()) {
    return bf::kExitBadUsage;
  }
  return bf::RunVirtualProgram(argc, argv, std::cout, std::cerr);
}
