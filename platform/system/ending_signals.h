// Signals on a real display: every signal whose default is to end the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time
// signals, ...) is noted, and the display gives the desktop back at its next
// call; then the process dies of that same signal, by its default action,
// so that whoever started it (a shell, a screen saver daemon) sees it killed
// by the signal. Should the server or compositor not answer, a watchdog ends
// the process the same way after two seconds regardless. A signal that was
// ignored when the program started stays ignored.
#pragma once

#include <csignal>

namespace bf {

// The signals whose default is to end the process and that come from
// outside it, the real-time ones besides; SIGALRM is also the watchdog's.
inline constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Gives f each of those signals, and each real-time one.
template <typename F>
void ForEachEndingSignal(F f) {
  for (int s : kEndingSignals) {
    f(s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) {
    f(s);
  }
}

void NoteEndingSignals();
// The signal that came, or 0.
int EndingSignal();
// The process is ending with `status`: from now on it ends within the
// watchdog's time, whatever the restore does.
void StartEnding(int status);
// Ends the process now: dies of the noted signal if one came, else exits
// with `status`.
[[noreturn]] void EndNow(int status);
// Dies of `signal` by its default action (a core dump for SIGQUIT, say),
// whatever handler or mask it had; async-signal-safe.
[[noreturn]] void DieOfSignal(int signal);

}  // namespace bf
