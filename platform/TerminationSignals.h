#pragma once
// The signals that ask a program to end (SIGTERM: the end of the desktop
// session, a "Close" start's fallback; SIGINT: Ctrl+C; SIGHUP: the terminal
// or session went away) turned into bytes on a descriptor, so that the
// event loop ends the program its own way, cleaning up as it goes, instead
// of the process dying where it stands.

namespace platform {

// Catches those signals from now on. The descriptor becomes readable once
// one has come; -1 when they cannot be caught (they then end the process as
// before). Later calls return the same descriptor.
int CatchTerminationSignals();

// Empties the descriptor without waiting; true when a signal had come.
bool TakeTerminationSignal();

}  // namespace platform
