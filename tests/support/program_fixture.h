// Runs bubblefish-virtual in-process inside a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programs/virtual_runner.h"
#include "run_program.h"

namespace bf::test {

// Calls the program's entry function directly, catching its output in two string streams that each
// Run empties first, so they hold the last run's text only.
class ProgramTest : public TemporaryFolderTest {
 protected:
  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    std::vector<const char*> argv = {"bubblefish-virtual"};
    // The pointers borrow from `args`, which outlives the call.
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    return RunVirtualProgram(static_cast<int>(argv.size()), argv.data(), out_, err_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Takes a full path, as Path() gives, where Write() takes a bare name.
  static std::string Read(const std::string& path) { return ReadWhole(path); }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes as the statement ends, so a following Run finds the text
    // written.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename());
    }
    // Directory iteration has no specified order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  size_t FileCount() const { return Files().size(); }

  std::ostringstream out_;
  std::ostringstream err_;
};

}  // namespace bf::test
