#include "core/IECache.h"

#include "platform/FileSystem.h"

std::wstring CIECache::GetLocalPath(const CCacheElement& element) const { return element.m_localFile; }

void CIECache::ReadEntries() {
    // The URL cache enumeration is not wired up yet: no entries.
}

bool CIECache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    if (!platform::CopyFile(element.m_localFile, targetPath, failIfExists)) throw CError();
    return true;
}
