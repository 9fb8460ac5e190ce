#pragma once
// The system's process list: which programs run now, by executable name.
// Stands in for the process snapshot the watchers poll.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct ProcessEntry {
    int pid = 0;
    // The name the program was started under: the last path element of its
    // first argument, split on '/' and '\' (a Windows program run under Wine
    // reports "iexplore.exe"); when the first argument is empty, the name of
    // the executable file. Never empty.
    std::wstring exeName;
    // The process belongs to the user running this program (its /proc
    // folder is that user's). Another user's browser on the same machine
    // neither holds back nor starts a scan of this user's caches.
    bool mine = false;
};

// Called once per process; return false to stop the walk.
using ProcessVisitor = std::function<bool(const ProcessEntry& entry)>;

// Walks the processes of the system. Processes that end during the walk,
// or whose name cannot be read, are left out. False when the process list
// cannot be read at all (no entry was visited then).
bool WalkProcesses(const ProcessVisitor& visit);

// The same over another process folder laid out like /proc.
bool WalkProcesses(const std::wstring& procFolder, const ProcessVisitor& visit);

// The last path element of a program argument, split on '/' and '\'.
std::wstring ExecutableNameOf(std::string_view argument);

}  // namespace platform
