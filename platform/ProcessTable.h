#pragma once
// The process list for a watcher that looks at it every few seconds. A
// process's names are read when it first shows up, again while it is young
// (a launcher that execs the real program keeps its process id), and now
// and then after that; otherwise a look at the list reads only the list
// itself. A process id used again by a new process is told apart by the
// identity of its folder, which a new process never shares with an old one.
// A process that has ended but is not yet reaped (a zombie) keeps the
// names it had while the table knows it; whoever must know at once that a
// process ended watches it (ProcessExits).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/ProcessList.h"

namespace platform {

class ProcessTable {
public:
    // young: how long after a process is first seen its names are read at
    // every walk.
    explicit ProcessTable(std::wstring procFolder = L"/proc",
                          std::chrono::milliseconds young = std::chrono::seconds(5));

    // Walks the processes as WalkProcesses does. Not for two threads at once.
    bool Walk(const ProcessVisitor& visit);

    // How many process folders the last walk read: for the tests and the
    // benchmarks of what a walk costs.
    std::size_t FoldersReadInLastWalk() const { return m_reads; }

private:
    struct Known {
        std::uint64_t folderId = 0;  // the inode of the process's folder
        std::chrono::steady_clock::time_point firstSeen;
        std::uint64_t lastWalk = 0;  // the walk that last listed it
        bool named = false;          // false: nothing to list (a kernel thread)
        ProcessEntry entry;
    };

    std::string m_root;
    std::chrono::milliseconds m_young;
    std::map<int, Known> m_known;
    std::uint64_t m_walks = 0;
    std::size_t m_reads = 0;
};

}  // namespace platform
