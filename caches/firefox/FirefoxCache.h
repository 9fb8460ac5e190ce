#pragma once
// The Firefox reader the document scans: a profile's cache folder may hold
// the cache of Firefox up to version 31 ("Cache"), the cache2 of later
// versions, or both; this reader reads whichever are there through the two
// readers it holds, and copies each entry out through the one that found it.

#include <string>

#include "caches/firefox/MozillaCache.h"
#include "caches/firefox/MozillaCache2.h"
#include "core/CacheBrowser.h"

class CFirefoxCache : public CCacheBrowser {
public:
    // The caches a Firefox folder holds, each empty when absent. The folder
    // may be a profile's cache folder, its cache2 or its Cache.
    struct Caches {
        std::wstring cache;   // with _CACHE_MAP_
        std::wstring cache2;  // with entries/
        bool Any() const { return !cache.empty() || !cache2.empty(); }
    };
    static Caches FindCaches(const std::wstring& folder);

    // The default profile's cache folder, or empty text.
    static std::wstring FindDefaultCacheFolder();
    void UseDefaultCacheFolder() { m_cacheFolder = FindDefaultCacheFolder(); }

    bool NeedsExtraction(const CCacheElement& element) const override;
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    StoredPath StoredLocalPath(const CCacheElement& element) const override;
    // Discovers the folder when none is set, then opens each cache it
    // holds; throws CError when none of them opens.
    void Open() override;
    void Close() override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
    bool ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) override;
    bool CanStreamData(const CCacheElement& element) const override { return m_cache2.CanStreamData(element); }
    bool StreamData(const CCacheElement& element, const DataSink& sink) override {
        return m_cache2.CanStreamData(element) && m_cache2.StreamData(element, sink);
    }
    bool CanAppendData(const CCacheElement& element) const override { return m_cache2.CanAppendData(element); }
    DeferredCheck AppendData(const CCacheElement& element, platform::TargetFile& out, const MovedBytes& moved) override {
        return m_cache2.CanAppendData(element) ? m_cache2.AppendData(element, out, moved) : DeferredCheck();
    }
    std::optional<std::uint64_t> PartOffset(const CCacheElement& element) const override {
        return m_cache2.PartOffset(element);
    }

    bool IsOpen() const { return m_cache.IsOpen() || m_cache2.IsOpen(); }

private:
    CMozillaCache m_cache;
    CMozillaCache2 m_cache2;
};
