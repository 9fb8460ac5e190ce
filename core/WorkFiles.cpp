#include "core/WorkFiles.h"

#include "platform/RunRecord.h"

void CWorkFiles::Record(const std::wstring& path) {
    const auto id = platform::IdentityOf(path);
    if (!id) return;  // nothing was written after all
    {
        std::lock_guard lock(m_lock);
        m_files.emplace_back(path, *id);
    }
    // On disk as well, where the folder keeps a record of the run: a run
    // killed before RemoveAll leaves the next run a list of what was its own.
    platform::NoteRunFile(path);
}

void CWorkFiles::RemoveAll() {
    std::vector<std::pair<std::wstring, platform::FileId>> files;
    {
        std::lock_guard lock(m_lock);
        files.swap(m_files);
    }
    // A file that cannot be deleted stays; it is not the program's to retry.
    for (const auto& [path, id] : files) platform::RemoveFileIfSame(path, id);
    if (!files.empty()) platform::CompactRunRecords();
}
