#pragma once
// The Opera cache reader over the index file "dcache4.url": a file of tagged
// records that names, for every cached URL, the file in the cache folder
// holding its data, with its MIME type, size, time and status.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CacheBrowser.h"
#include "core/KnownMimeTypes.h"
#include "platform/CacheFiles.h"

class COperaCache : public CCacheBrowser {
public:
    // Name of the index file inside the cache folder.
    static constexpr const wchar_t* kIndexFileName = L"dcache4.url";
    // Largest record payload and sub-record value the reader takes: the
    // largest length a 2-byte length field can state.
    static constexpr std::size_t kMaxRecordLength = 65535;
    // Widest tag and length fields the reader takes.
    static constexpr unsigned kMaxFieldSize = 4;

    // Top-level record type of a cached URL.
    static constexpr std::uint32_t kTagUrlRecord = 1;
    // Sub-record types inside a URL record.
    static constexpr std::uint32_t kTagUrl = 3;
    static constexpr std::uint32_t kTagTime = 5;
    static constexpr std::uint32_t kTagStatus = 7;
    static constexpr std::uint32_t kTagSize = 8;
    static constexpr std::uint32_t kTagMimeType = 9;
    static constexpr std::uint32_t kTagFileName = 13;
    // Only entries whose data is complete on disk carry this status.
    static constexpr std::uint32_t kStatusLoaded = 2;

    COperaCache() = default;
    ~COperaCache() override;

    // Opera for Linux keeps its cache in ~/.opera/cache. Empty when that is
    // not a folder.
    static std::wstring FindDefaultCacheFolder();
    void UseDefaultCacheFolder() { m_cacheFolder = FindDefaultCacheFolder(); }

    // The cache folder joined with the entry's file name, the '\' of names
    // written on Windows taken as folder separators. Empty when the name is
    // absolute or leads out of the cache folder.
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    StoredPath StoredLocalPath(const CCacheElement& element) const override;
    void Open() override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;

    // Reads the index file of the cache folder; throws CError when it cannot
    // be opened.
    void ReadIndex();
    // Reads index records from an open stream positioned at the start of an
    // index (the file header), no more than size bytes of it (the index's
    // size when it was opened: a file that grows meanwhile is not followed).
    // The caller keeps ownership of the stream.
    void ReadIndexFrom(std::FILE* file, std::uint64_t size = UINT64_MAX);
    // Appends one element for a URL record payload when the record is
    // well formed, complete on disk and names a file inside the cache folder
    // (links followed).
    void ReadUrlRecord(const std::uint8_t* payload, std::size_t length, unsigned tagSize, unsigned lengthSize);

    // True when a file name taken from an index stays inside the cache
    // folder: not absolute, no drive, never climbing above its start.
    static bool IsSafeRelativeName(const std::wstring& name);

private:
    class IndexBytes;
    void ReadRecords(IndexBytes& bytes);
    // Whether a name from the index, links followed, stays inside the cache
    // folder. Each folder of the cache is listed once per scan.
    bool NameStaysInside(const std::wstring& name);
    bool AsciiNameStaysInside(std::string_view name);

    std::optional<platform::CacheFolderNames> m_names;  // for the scan running
    std::string m_nameScratch;
    // The index is read through this buffer, kept from scan to scan: a
    // fresh one would be the first large allocation after the last scan's
    // entries were freed.
    std::vector<std::uint8_t> m_buffer;
    // Opera's MIME texts are typed as stored, through their wide text.
    static ContentType ClassifyMimeType(std::string_view, const std::wstring& wide) {
        return ContentTypeFromStringW(wide);
    }
    CKnownMimeTypes m_mimeTypes{ClassifyMimeType, &m_arena};
};
