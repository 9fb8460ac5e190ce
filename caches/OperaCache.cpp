#include "caches/OperaCache.h"

#include "platform/FileSystem.h"

std::wstring COperaCache::FindDefaultCacheFolder() { return {}; }

std::wstring COperaCache::GetLocalPath(const CCacheElement& element) const {
    return m_cacheFolder + platform::kPathSeparator + element.m_localFile;
}

void COperaCache::Open() {
    if (m_cacheFolder.empty()) m_cacheFolder = FindDefaultCacheFolder();
}

void COperaCache::ReadEntries() {
    // The index is not read yet: no entries.
}

bool COperaCache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    if (!platform::CopyFile(GetLocalPath(element), targetPath, failIfExists)) throw CError();
    return true;
}
