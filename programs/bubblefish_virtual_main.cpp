// bubblefish-virtual: the saver on the virtual display.
#include <iostream>

#include "programs/virtual_runner.h"

int main(int argc, char** argv) {
  return bf::RunVirtualProgram(argc, argv, std::cout, std::cerr);
}
