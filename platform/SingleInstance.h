#pragma once
// The per-user marker that one instance of the program holds for its whole
// life: an exclusive lock on a file in the user's runtime folder.

#include <string>

namespace platform {

enum class MarkerResult {
    Created,        // this process holds the marker now
    AlreadyExists,  // another process of this user holds it
    Failed,         // the marker could not be made at all
};

// Takes the marker of this name and keeps it until the process ends. The
// lock goes away with the process, however it ends, so a killed instance
// never blocks the next start.
MarkerResult CreateInstanceMarker(const std::wstring& name);

// The process id the holder of the marker wrote into it; 0 when there is
// none to be read.
int InstanceMarkerHolder(const std::wstring& name);

// Ends a process of the same user at once (SIGKILL). False when there is no
// such process, it belongs to someone else, or it cannot be signalled.
bool TerminateProcess(int pid);

}  // namespace platform
