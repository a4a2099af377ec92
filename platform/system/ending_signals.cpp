#include "ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace bf {
namespace {

constexpr unsigned kRestoreSeconds = 2;

volatile std::sig_atomic_t g_signal = 0;
// The status the process ends with when the restore's time is up.
volatile std::sig_atomic_t g_status = 0;

extern "C" void OnDisplayEndingSignal(int signal) {
  if (g_signal == 0) {
    g_signal = signal;
    g_status = 128 + signal;
    alarm(kRestoreSeconds);
  }
}

extern "C" void OnRestoreAlarm(int) {
  if (g_status != 0) {
    _exit(g_status);
  }
  // An alarm from elsewhere does what it would have done.
  std::signal(SIGALRM, SIG_DFL);
  std::raise(SIGALRM);
}

}  // namespace

void NoteEndingSignals() {
  struct sigaction action {};
  action.sa_handler = OnDisplayEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  action.sa_handler = OnRestoreAlarm;
  sigaction(SIGALRM, &action, nullptr);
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

}  // namespace bf
