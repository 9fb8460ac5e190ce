#pragma once
// The per-user marker that one instance of the program holds for its whole
// life: an exclusive lock on a file in a folder only the user can create
// files in (the user's runtime folder, else a private folder of the
// program's own in the temp folder).

#include <string>

namespace platform {

enum class MarkerResult {
    Created,        // this process holds the marker now
    AlreadyExists,  // another process of this user holds it
    Failed,         // the marker could not be made or checked: nothing is known
};

// The folder the marker and the instance's channel live in:
// $XDG_RUNTIME_DIR when it is a folder of the user's that nobody else may
// write to; else $TMPDIR/vantrel-<uid> (or /tmp/...), made here with mode
// 0700 and accepted only as a real folder (no link) of the user's with
// exactly that mode. Empty, with the reason in why, when there is none.
std::string InstanceFolder(std::string& why);

// Takes the marker of this name and keeps it until the process ends. The
// lock goes away with the process, however it ends, so a killed instance
// never blocks the next start. On Failed, why says what was wrong.
MarkerResult CreateInstanceMarker(const std::wstring& name, std::string& why);
MarkerResult CreateInstanceMarker(const std::wstring& name);

// Whether some process holds the marker of this name now (it may be this
// one). False when there is no marker to be checked.
bool InstanceMarkerHeld(const std::wstring& name);

// The process id the holder of the marker wrote into it; 0 when there is
// none to be read.
int InstanceMarkerHolder(const std::wstring& name);

// Ends a process of the same user at once (SIGKILL). False when there is no
// such process, it belongs to someone else, or it cannot be signalled.
bool TerminateProcess(int pid);

// Asks a process of the same user to end (SIGTERM): a program that handles
// it winds down its own way. False as for TerminateProcess.
bool AskProcessToEnd(int pid);

}  // namespace platform
