#pragma once
// The Internet Explorer and Maxthon reader: both browsers share one URL
// cache, whose entries are files of their own. The cache is walked through
// the URL cache enumeration calls; when m_cacheFolder is set, the walk
// reads the index of that folder instead of the user's own cache (a cache
// copied elsewhere, or a test's).

#include <cstdint>
#include <memory>
#include <string>

#include "core/CacheBrowser.h"
#include "platform/UrlCache.h"

class CIECache : public CCacheBrowser {
public:
    // One walk over the URL cache. The record buffer starts at 4096 bytes
    // and grows only when the enumeration answers that a record does not
    // fit; a returned record lies in the buffer and is valid until the next
    // call.
    class UrlCacheEnumerator {
    public:
        // cacheFolder: the folder whose index is walked; empty for the
        // user's own cache.
        explicit UrlCacheEnumerator(std::wstring cacheFolder = {});
        ~UrlCacheEnumerator();
        UrlCacheEnumerator(const UrlCacheEnumerator&) = delete;
        UrlCacheEnumerator& operator=(const UrlCacheEnumerator&) = delete;

        const platform::UrlCacheEntryInfo* First();
        const platform::UrlCacheEntryInfo* Next();
        // Frees the buffer and ends the enumeration.
        void Release();

        std::uint32_t BufferSize() const { return m_bufferSize; }

    private:
        void PrepareBuffer(std::uint32_t size);
        platform::UrlCacheEntryInfo* Record() { return reinterpret_cast<platform::UrlCacheEntryInfo*>(m_buffer.get()); }

        std::unique_ptr<std::uint8_t[]> m_buffer;
        std::uint32_t m_bufferSize = 0;
        platform::UrlCache* m_handle = nullptr;
        std::wstring m_cacheFolder;
    };

    std::wstring GetLocalPath(const CCacheElement& element) const override;
    StoredPath StoredLocalPath(const CCacheElement& element) const override { return {{}, &element.m_localFile}; }
    // m_cacheFolder when set, else the URL cache of the Wine prefix.
    std::wstring CacheFolderInUse() const override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;

    // The MIME type named by the stored response headers; empty when none.
    static std::wstring ContentTypeFromHeader(const std::wstring& header);
    // Seconds since 1970 of a last synchronisation time (UTC, as the index
    // keeps it, whatever the machine's time zone); 0 for a year before 1900
    // or a time that cannot be converted.
    static std::int64_t TimeFromSyncTime(const platform::FileTime& syncTime);
};
