#include "ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace bf {
namespace {

constexpr unsigned kRestoreSeconds = 2;

volatile std::sig_atomic_t g_signal = 0;
// The status the process ends with when the restore's time is up (no
// signal: an error being reported).
volatile std::sig_atomic_t g_status = 0;

extern "C" void OnNotedSignal(int signal) {
  if (g_signal == 0 && g_status == 0) {
    g_signal = signal;
    g_status = 128 + signal;
    alarm(kRestoreSeconds);
  }
}

extern "C" void OnNotedAlarm(int signal) {
  if (g_status != 0) {
    EndNow(g_status);  // the restore's time is up
  }
  OnNotedSignal(signal);  // an alarm from elsewhere ends the process too
}

}  // namespace

void NoteEndingSignals() {
  ForEachEndingSignal([](int signal) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
      return;  // ignored (nohup): stays so
    }
    struct sigaction action {};
    action.sa_handler = signal == SIGALRM ? OnNotedAlarm : OnNotedSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  });
}

int EndingSignal() {
  return g_signal;
}

void StartEnding(int status) {
  if (g_status == 0) {
    g_status = status;
    alarm(kRestoreSeconds);
  }
}

void EndNow(int status) {
  if (const int signal = g_signal) {
    DieOfSignal(signal);
  }
  _exit(status);
}

void DieOfSignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Not reached for a signal whose default ends the process.
  _exit(128 + signal);
}

}  // namespace bf
