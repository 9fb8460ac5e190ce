#include "platform/ProcessTable.h"

#include <dirent.h>

#include <climits>
#include <memory>

#include "platform/FileSystem.h"

namespace platform {

namespace {

// Each walk reads again one process in this many of those already known,
// by process id, so that a program that became another one later than its
// youth (a script that waits, then execs a browser) is seen within this
// many walks.
constexpr int kRereadEvery = 64;

}  // namespace

ProcessTable::ProcessTable(std::wstring procFolder, std::chrono::milliseconds young)
    : m_root(NativePath(procFolder)), m_young(young) {}

bool ProcessTable::Walk(const ProcessVisitor& visit) {
    m_reads = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_root.c_str()), ::closedir);
    if (!dir) return false;
    const std::uint64_t walk = ++m_walks;
    const auto now = std::chrono::steady_clock::now();
    bool whole = true;
    while (const dirent* item = ::readdir(dir.get())) {
        int pid = 0;
        if (!IsProcessId(item->d_name, pid)) continue;
        auto [at, isNew] = m_known.try_emplace(pid);
        Known& known = at->second;
        const std::uint64_t folderId = static_cast<std::uint64_t>(item->d_ino);
        if (!isNew && known.folderId != folderId) isNew = true;  // the id went to a new process
        if (isNew) {
            known = Known{};
            known.folderId = folderId;
            known.firstSeen = now;
        }
        const bool reread = isNew || now - known.firstSeen < m_young ||
                            (static_cast<std::uint64_t>(pid) + walk) % kRereadEvery == 0;
        if (reread) {
            ++m_reads;
            ProcessEntry entry;
            entry.pid = pid;
            known.named = ReadProcess(m_root + "/" + item->d_name, entry);
            known.entry = std::move(entry);
        }
        known.lastWalk = walk;
        if (known.named && !visit(known.entry)) {
            whole = false;
            break;
        }
    }
    // Processes the walk did not meet have ended. Only a whole walk tells.
    if (whole) std::erase_if(m_known, [walk](const auto& item) { return item.second.lastWalk != walk; });
    return true;
}

}  // namespace platform
