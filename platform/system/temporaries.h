// The temporary files of outputs still being written, kept where a signal
// handler can reach them without allocating, and the handlers that remove
// them when a signal ends the process.
#pragma once

#include <signal.h>

#include <string>

namespace bf {

// Every signal whose default is to end the process removes the temporary
// files still registered first. Asynchronous ones (SIGINT, SIGTERM, SIGHUP,
// SIGUSR1, SIGALRM, SIGXFSZ, the real-time signals, ...) then end it by the
// same signal's default action, so that the shell sees 128 + its number; faults (SIGSEGV, SIGABRT,
// ...) go on to the handler that was there before, so that a core dump or a sanitizer's report is
// not lost. SIGPIPE is ignored, so that a write to a closed pipe fails with EPIPE like any other
// failed write. Signals ignored when the process started stay ignored. Installing twice does
// nothing more.
void RemoveTemporariesOnSignal();

// Blocks, for its lifetime, every signal the handlers above catch, so that a
// temporary file is registered as it is made, and a set of outputs is renamed
// into place all together or not at all.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

// Blocks in the calling thread, for good, every signal the handlers above
// catch, except faults: a thread of workers calls it first, so that those
// signals are handled on the main thread. (Threads started inside a
// SignalBlock begin with them blocked.)
void BlockCaughtSignalsInThisThread();

// Says that standard error holds an unfinished line (a progress line being
// redrawn), or that it no longer does: a signal that ends the process ends
// the line first, so that the shell's prompt starts on a line of its own.
void SetLineOpenOnStandardError(bool open);

// While a program has outputs to finish, the first SIGINT or SIGTERM need
// not end it: from FinishOnInterrupt(true) on, that signal is only noted
// (InterruptNoted() says which), for the program to finish what it was
// writing and then die of it (DieOfSignal); any signal after it ends the
// process at once, removing the temporaries, as every signal does when this
// is off. Turning it on forgets a signal noted before.
void FinishOnInterrupt(bool on);
int InterruptNoted();

// A registered temporary file, `name` in the folder held open as `folder`
// (a signal removes it with unlinkat, so it goes even when the folder was
// moved or renamed meanwhile): a slot of the table, or -1 when the table is
// full or the name too long (then it cannot be removed on a signal).
int RegisterTemporary(int folder, const std::string& name);
void ForgetTemporary(int slot);

}  // namespace bf
