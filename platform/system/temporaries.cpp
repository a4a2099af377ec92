#include "temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "ending_signals.h"

namespace bf {
namespace {

constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;
char g_temporaries[kSlots][kPathMax];
int g_folders[kSlots];
volatile std::sig_atomic_t g_used[kSlots];
volatile std::sig_atomic_t g_lineOpen = 0;
volatile std::sig_atomic_t g_finishOnInterrupt = 0;
volatile std::sig_atomic_t g_interrupt = 0;

// Faults: the process's own doing.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

struct sigaction g_before[NSIG];
bool g_installed = false;

void RemoveAll() {
  if (g_lineOpen) {
    g_lineOpen = 0;
    const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
  }
  for (int i = 0; i < kSlots; i++) {
    if (g_used[i]) {
      unlinkat(g_folders[i], g_temporaries[i], 0);
      g_used[i] = 0;
    }
  }
}

extern "C" void OnEndingSignal(int signal) {
  if (g_finishOnInterrupt && g_interrupt == 0 && (signal == SIGINT || signal == SIGTERM)) {
    g_interrupt = signal;  // the program finishes its outputs, then dies of it
    return;
  }
  RemoveAll();
  DieOfSignal(signal);
}

extern "C" void OnFault(int signal, siginfo_t* info, void*) {
  RemoveAll();
  // The handler from before takes the fault: returning re-runs the faulting
  // instruction into it; a signal that was sent or raised is raised again.
  sigaction(signal, &g_before[signal], nullptr);
  if (info == nullptr || info->si_code <= 0 || signal == SIGABRT || signal == SIGTRAP ||
      signal == SIGSYS) {
    raise(signal);
  }
}

template <typename F>
void ForEachCaught(F f) {
  ForEachEndingSignal(f);
  for (int s : kFaults) {
    f(s);
  }
}

bool IsFault(int signal) {
  for (int s : kFaults) {
    if (s == signal) {
      return true;
    }
  }
  return false;
}

// The asynchronous signals caught.
sigset_t CaughtSet() {
  sigset_t all;
  sigemptyset(&all);
  ForEachCaught([&all](int s) {
    if (!IsFault(s)) {
      sigaddset(&all, s);
    }
  });
  return all;
}

}  // namespace

void RemoveTemporariesOnSignal() {
  if (g_installed) {
    return;
  }
  g_installed = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  ForEachCaught([](int s) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
      return;
    }
    g_before[s] = before;
    struct sigaction action {};
    if (IsFault(s)) {
      action.sa_sigaction = OnFault;
      action.sa_flags = SA_SIGINFO;
    } else {
      action.sa_handler = OnEndingSignal;
      // A signal that is only noted returns: what it came in the middle of
      // goes on rather than fail with EINTR (a write to a full pipe, say).
      action.sa_flags = SA_RESTART;
    }
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  });
}

SignalBlock::SignalBlock() {
  const sigset_t all = CaughtSet();
  pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalBlock::~SignalBlock() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void BlockCaughtSignalsInThisThread() {
  const sigset_t all = CaughtSet();
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void FinishOnInterrupt(bool on) {
  g_interrupt = 0;
  g_finishOnInterrupt = on ? 1 : 0;
}

int InterruptNoted() {
  return g_interrupt;
}

void SetLineOpenOnStandardError(bool open) {
  g_lineOpen = open ? 1 : 0;
}

int RegisterTemporary(int folder, const std::string& name) {
  if (name.size() >= kPathMax) {
    return -1;
  }
  for (int i = 0; i < kSlots; i++) {
    if (!g_used[i]) {
      std::memcpy(g_temporaries[i], name.c_str(), name.size() + 1);
      g_folders[i] = folder;
      g_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) {
    g_used[slot] = 0;
  }
}

}  // namespace bf
