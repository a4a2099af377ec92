// Runs a program as its own process, its output in files, with a bound on
// how long it may take: for the tests of installed programs and of the
// tools that build and check the package.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exec_args.h"

namespace bf::test {

struct ProgramResult {
  int status = -1;  // the exit status, 128 + a signal, or -1 if it did not end in time
  std::string out;
  std::string err;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything a descriptor gives until its end; it is closed then.
inline std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

// The same, read on a thread of its own while the writer goes on.
inline std::future<std::string> ReadAll(int fd) {
  return std::async(std::launch::async, [fd] { return ReadToEnd(fd); });
}

// Runs `args` (args[0] found on PATH) with DISPLAY unset, the C locale, and
// `env` set besides; its standard output and error go to files in `dir`.
// `inChild`, if given, runs in the child just before the program starts,
// its standard streams in place (to close one, or put another file there).
inline ProgramResult RunProgram(const std::vector<std::string>& args,
                                const std::filesystem::path& dir,
                                const std::vector<std::pair<std::string, std::string>>& env = {},
                                int timeoutMs = 120000,
                                const std::function<void()>& inChild = nullptr) {
  static int runs = 0;
  const std::string stem = (dir / ("run-" + std::to_string(++runs))).string();
  const std::string outPath = stem + ".out", errPath = stem + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    setenv("LC_ALL", "C", 1);
    for (const auto& [name, value] : env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) {
      _exit(126);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd : {in, out, err}) {
      if (fd > 2) {
        close(fd);
      }
    }
    if (inChild) {
      inChild();
    }
    ExecArgs(args);
  }
  ProgramResult result;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  result.out = ReadWhole(outPath);
  result.err = ReadWhole(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

// Whether a program can be found on PATH: looked for in each folder, so that
// the answer needs no process of its own (a start that fails on a loaded
// machine must not read as a program that is missing).
inline bool OnPath(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= folders.size();) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos)
      end = folders.size();
    const std::string folder = end > at ? folders.substr(at, end - at) : ".";
    const std::string file = folder + "/" + program;
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
      return true;
    at = end + 1;
  }
  return false;
}

// A temporary folder of its own (/tmp/STEM-XXXXXX), removed with all it
// holds at the end.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& stem) {
    std::string pattern = "/tmp/" + stem + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A temporary folder of a test's own, removed at its end.
class TemporaryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bubblefish-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every file below `root`, as paths relative to it, sorted.
  static std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (!e.is_directory()) {
        // Lexically: a link is named where it is, not where it leads.
        files.push_back(e.path().lexically_relative(root).string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::filesystem::path dir_;
};

}  // namespace bf::test
