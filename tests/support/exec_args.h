// The end of every child a test forks: the program run with its arguments,
// found on PATH unless the name has a slash, or status 127.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace bf::test {

[[noreturn]] inline void ExecArgs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace bf::test
