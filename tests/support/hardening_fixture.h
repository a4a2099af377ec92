// What the tests of bubblefish-virtual against hostile use share: the real
// program run with its streams as a test leaves them, the checks that a
// recording is whole, and a program started in the background.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exec_args.h"
#include "program_fixture.h"
#include "run_program.h"

namespace bf::test {

class Hardening : public ProgramTest {
 protected:
  // The real program, its standard streams as `inChild` leaves them.
  ProgramResult RunReal(const std::vector<std::string>& args,
                        const std::function<void()>& inChild = nullptr,
                        const char* program = BF_VIRTUAL_PROGRAM, int timeoutMs = 120000) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, dir_, {}, timeoutMs, inChild);
  }
  // The names in the folder, but for the run's own files.
  std::vector<std::string> Left(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename();
      if (!name.starts_with("run-")) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// `text` with every `from` replaced by `to`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Frames in a complete RIFF file (its size field matches), or false.
inline bool WholeRiff(const std::string& bytes) {
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 &&
         static_cast<size_t>(*reinterpret_cast<const uint32_t*>(bytes.data() + 4)) + 8 ==
             bytes.size();
}

// Whether `bytes` from `at` on is a chain of MP4 boxes that ends exactly at
// the end, starting with ftyp.
inline bool WholeMp4(const std::string& bytes, size_t at = 0) {
  if (bytes.compare(at + 4, 4, "ftyp") != 0) {
    return false;
  }
  while (at + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const size_t size = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    if (size < 8) {
      return false;
    }
    at += size;
  }
  return at == bytes.size();
}

// The real program started in the background, its standard output on
// /dev/null and its standard error in `errPath`.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& errPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    ExecArgs(args);
  }
  return pid;
}

// Its exit status (128 + a signal), or -1 if it has not ended in two minutes.
inline int WaitFor(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace bf::test
