#pragma once
// A thread that works in the background gives way: the window's thread and
// the scans get a processor first when they want one.

namespace platform {

// Lowers the calling thread's scheduling priority (never raises it). What
// the system refuses is left as it is: the thread then runs as before.
void LowerThreadPriority();

}  // namespace platform
