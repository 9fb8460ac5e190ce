#include "caches/MozillaCache.h"

#include "platform/FileSystem.h"

std::wstring CMozillaCache::FindDefaultCacheFolder() { return {}; }

std::wstring CMozillaCache::GetLocalPath(const CCacheElement& element) const {
    return m_cacheFolder + platform::kPathSeparator + element.m_localFile;
}

void CMozillaCache::ReadEntries() {
    // The map file is not read yet: no entries.
}

bool CMozillaCache::CopyEntry(const CCacheElement&, const std::wstring&, bool) { throw CError(); }
