/*
 * A CCacheBrowser subclass whose folder can come from the static FindDefaultCacheFolder; the four
 * overrides give the base class this cache's listing, local paths and copying.
 */
#pragma once
// The Opera cache reader over the index file "dcache4.url".

#include "core/CacheBrowser.h"

class COperaCache : public CCacheBrowser {
public:
    static std::wstring FindDefaultCacheFolder();
    void UseDefaultCacheFolder() { m_cacheFolder = FindDefaultCacheFolder(); }

    std::wstring GetLocalPath(const CCacheElement& element) const override;
    void Open() override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
};
