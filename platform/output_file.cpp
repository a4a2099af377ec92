#include "output_file.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace bf {
namespace {

// The temporary files open now, kept where a signal handler can reach them
// without allocating.
constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;
char g_temporaries[kSlots][kPathMax];
volatile std::sig_atomic_t g_used[kSlots];

int Remember(const std::string& path) {
  if (path.size() >= kPathMax) {
    return -1;
  }
  for (int i = 0; i < kSlots; i++) {
    if (!g_used[i]) {
      std::memcpy(g_temporaries[i], path.c_str(), path.size() + 1);
      g_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void Forget(int slot) {
  if (slot >= 0) {
    g_used[slot] = 0;
  }
}

extern "C" void RemoveTemporaries(int signal) {
  for (int i = 0; i < kSlots; i++) {
    if (g_used[i]) {
      unlink(g_temporaries[i]);
    }
  }
  _exit(128 + signal);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->append(buffer, n);
  }
  const bool failed = std::ferror(file) != 0;
  const int savedErrno = errno;
  std::fclose(file);
  if (failed) {
    *error = path + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

void OutputFile::RemoveTemporariesOnSignal() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporaries;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(temp_.c_str());
  }
  Forget(slot_);
}

bool OutputFile::Open(std::string* error) {
  temp_ = path_ + ".tmp" + std::to_string(static_cast<long>(getpid()));
  slot_ = Remember(temp_);
  file_ = std::fopen(temp_.c_str(), "wb");
  if (file_ == nullptr) {
    Forget(slot_);
    slot_ = -1;
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) {
    *error = "cannot write " + path_ + ": not open";
    return false;
  }
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const int savedErrno = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    *error = "cannot write " + path_ + ": " + std::strerror(flushed ? errno : savedErrno);
    std::remove(temp_.c_str());
    Forget(slot_);
    slot_ = -1;
    return false;
  }
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    std::remove(temp_.c_str());
    Forget(slot_);
    slot_ = -1;
    return false;
  }
  Forget(slot_);
  slot_ = -1;
  return true;
}

}  // namespace bf
