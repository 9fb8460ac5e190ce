/*
 * Declares the Firefox reader as a CCacheBrowser that overrides path lookup, entry reading and
 * copying, and can take FindDefaultCacheFolder's result as its folder.
 */
#pragma once
// The Firefox disk cache reader.

#include "core/CacheBrowser.h"

class CMozillaCache : public CCacheBrowser {
public:
    static std::wstring FindDefaultCacheFolder();
    void UseDefaultCacheFolder() { m_cacheFolder = FindDefaultCacheFolder(); }

    std::wstring GetLocalPath(const CCacheElement& element) const override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
};
