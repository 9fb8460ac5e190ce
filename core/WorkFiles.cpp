#include "core/WorkFiles.h"

void CWorkFiles::Record(const std::wstring& path) {
    const auto id = platform::IdentityOf(path);
    if (!id) return;  // nothing was written after all
    std::lock_guard lock(m_lock);
    m_files.emplace_back(path, *id);
}

void CWorkFiles::RemoveAll() {
    std::vector<std::pair<std::wstring, platform::FileId>> files;
    {
        std::lock_guard lock(m_lock);
        files.swap(m_files);
    }
    // A file that cannot be deleted stays; it is not the program's to retry.
    for (const auto& [path, id] : files) platform::RemoveFileIfSame(path, id);
}
