#pragma once
// The system's process list: which programs run now, by executable name.
// Stands in for the process snapshot the watchers poll.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessEntry {
    int pid = 0;
    // The name the program was started under: the last path element of its
    // first argument, split on '/' and '\' (a Windows program run under Wine
    // reports "iexplore.exe"); when the first argument is empty, the name of
    // the executable file. Never empty. A program may rewrite its title into
    // one string of its arguments joined by spaces (Chromium does on a
    // desktop); the first argument is then the first word when it names the
    // executable file, else the longest run of words before the first option.
    std::wstring exeName;
    // Every name the process may go by, exeName first: the executable
    // file's name (a program under Wine runs Wine's loader), and, for a
    // title of several words that need not name the executable, each way of
    // reading where its first argument ends. A process is a given program
    // when any of them is that program's name.
    std::vector<std::wstring> names;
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

// Whether a name in the process folder is a process id (all digits, within
// range), and which.
bool IsProcessId(const char* name, int& pid);

// Reads one process folder of a folder laid out like /proc (procFolder/pid):
// its names and whether it is the user's. False when the process has no
// name to read (it ended, is a zombie or a kernel thread).
bool ReadProcess(const std::string& processFolder, ProcessEntry& entry);

}  // namespace platform
