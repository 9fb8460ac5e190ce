#pragma once
// The Internet Explorer and Maxthon reader: both browsers share the system
// URL cache, whose entries are files of their own.

#include "core/CacheBrowser.h"

class CIECache : public CCacheBrowser {
public:
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
};
