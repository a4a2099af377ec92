// SIGINT, SIGTERM and SIGHUP on a real display: the signal is noted, and the
// display gives the desktop back at its next call; should the server or
// compositor not answer, a watchdog ends the process after two seconds
// regardless, with the status it was to end with.
#pragma once

namespace bf {

void NoteEndingSignals();
// The signal that came, or 0.
int EndingSignal();
// The process is ending with `status`: from now on it ends within the
// watchdog's time, whatever the restore does.
void StartEnding(int status);

}  // namespace bf
