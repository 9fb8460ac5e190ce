#pragma once
// The Chromium and Google Chrome disk cache reader. Today's Chromium keeps
// the "simple cache": one file per entry holding the key, the body and the
// response head, and a sparse file of byte ranges for what a media element
// loaded piece by piece. A sparse entry is listed once, as the file its
// ranges are parts of; when they do not cover it, it is listed as partial
// and saved with every stored range at its place and the gaps zero.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/CacheBrowser.h"
#include "core/KnownMimeTypes.h"
#include "platform/CacheFiles.h"

class CChromiumCache : public CCacheBrowser {
public:
    // Where the bytes of one stored range of the body lie.
    struct Range {
        std::uint64_t offset = 0;      // in the body
        std::uint64_t length = 0;
        std::uint32_t source = 0;      // index into m_sourceNames
        std::uint64_t fileOffset = 0;  // in that source file
    };

    // A record of a block-file cache a save copies through, as the scan saw
    // it: the save checks that the record still holds the same.
    struct StoredRecord {
        std::uint32_t address = 0;
        std::uint64_t keyHash = 0;
        std::int32_t dataSize[3] = {};
        std::uint32_t dataAddress[3] = {};
    };

    class CChromiumCacheElement : public CCacheElement {
    public:
        std::wstring m_folder;                    // the cache folder the entry is in
        std::vector<std::wstring> m_sourceNames;  // the files of that folder the ranges are in
        std::vector<Range> m_ranges;              // sorted by offset
        std::uint64_t m_bodySize = 0;         // bytes of the file a save writes
        std::uint64_t m_storedBytes = 0;      // bytes the ranges cover
        // The key the scan read: a save checks that the entry still has it.
        std::string m_key;
        // The CRC-32 of the body the scan saw in the body's end record,
        // where there was one: a save checks it and the bytes it copies.
        std::optional<std::uint32_t> m_bodyCrc;
        // Ranges the cache places beyond kMaxBodySize: the entry is listed
        // with the others, but never saved.
        bool m_dataOutOfBounds = false;
        // A block-file entry, with the records its bytes were found through.
        bool m_blockFile = false;
        std::vector<StoredRecord> m_records;
    };

    // A parsed entry before it becomes an element: what the entry file says.
    struct EntryFile {
        std::string key;
        std::uint32_t entryVersion = 0;
        std::uint64_t bodyOffset = 0;  // stream 1 in the entry file
        std::uint64_t bodySize = 0;
        std::string head;              // raw response head, NUL-separated lines
        std::uint32_t infoFlags = 0;
        std::int64_t responseTime = 0;  // microseconds since 1601
        bool bodyHasCrc = false;        // the body's end record holds the body's CRC-32
        std::uint32_t bodyCrc = 0;
    };

    // Largest key and response info the reader takes; anything larger is no
    // entry a browser wrote.
    static constexpr std::size_t kMaxKeyLength = 2u << 20;
    static constexpr std::size_t kMaxStream0Size = 4u << 20;
    // Largest body a save writes: a stated size above it counts as none,
    // and a stored range that reaches past it is refused.
    static constexpr std::uint64_t kMaxBodySize = std::uint64_t{1} << 34;

    CChromiumCache() = default;
    ~CChromiumCache() override;

    // Every profile's cache folder of Chromium and of Google Chrome under the
    // user's cache folder that exists, in a stable order.
    static std::vector<std::wstring> FindDefaultCacheFolders();
    // An empty cache folder means every default one.
    void UseDefaultCacheFolder() { m_cacheFolder.clear(); }
    // The cache folder inside what a user may name: the cache folder itself,
    // its "Cache" parent, or a user-data folder ("<dir>/Default/Cache/Cache_Data").
    static std::wstring ResolveCacheFolder(const std::wstring& folder);

    bool NeedsExtraction(const CCacheElement& element) const override;
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    // Without a folder of its own the reader reads every profile's: each
    // entry lies in the one it was found in.
    std::wstring CacheFolderOf(const CCacheElement& element) const override;
    void ReadEntries() override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
    // Every stored range is written at its place in a file of the full size;
    // the gaps are holes, which read as zeros and take no room where the file
    // system keeps holes. A save first checks that the entry is still what
    // the scan saw, and never reads more than one of the cache's files at a
    // time.
    bool SaveFillsGapsWithZeros(const CCacheElement&) const override { return true; }
    // The bytes of the ranges that start the body, as the scan found them.
    bool ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) override;

    // Reads one cache folder's entries.
    void ReadFolder(const std::wstring& folder);

    // Decodes the entry file in bytes: head holds the first headLength bytes
    // of a file of fileSize bytes, tail its last tailLength bytes (the same
    // bytes when the file is small). False for anything not a complete entry
    // of a known version. Never reads outside the two spans.
    static bool ParseEntryFile(const unsigned char* head, std::size_t headLength, const unsigned char* tail,
                               std::size_t tailLength, std::uint64_t fileSize, EntryFile& entry);
    // The same over an open entry file, reading only its two ends; head and
    // tail are room for them.
    static bool ReadEntryFile(const platform::ReadOnlyFile& file, std::vector<unsigned char>& head,
                              std::vector<unsigned char>& tail, EntryFile& entry);
    // Decodes stream 0 (the pickled response info) into entry.
    static bool ParseResponseInfo(const unsigned char* bytes, std::size_t length, EntryFile& entry);
    // Walks the range records of a sparse file held whole in bytes, whose key
    // must be key; appends the ranges found, the file offsets of their bytes
    // in source. A record that does not fit the file ends the walk.
    static void ParseSparseFile(const unsigned char* bytes, std::size_t length, std::string_view key,
                                std::uint32_t source, std::vector<Range>& ranges);
    // The same over a file of length bytes read through read, which gives
    // exactly the bytes asked for or false.
    // With crcs, each range's place in the file and the CRC-32 its record
    // holds of its bytes are appended there too.
    using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::size_t length)>;
    using RangeCrcs = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    static void WalkSparseFile(std::uint64_t length, const ReadAt& read, std::string_view key, std::uint32_t source,
                               std::vector<Range>& ranges, RangeCrcs* crcs = nullptr);
    // The URL inside a key: keys carry prefixes such as "1/0/_dk_<site> <site> ".
    static std::string UrlFromKey(std::string_view key);
    static std::int64_t UnixTimeOf(std::int64_t microsecondsSince1601);

    // Builds the element of a parsed entry with the ranges of its sparse
    // file (none for an ordinary entry); false for an entry not listed.
    // The MIME types are learnt in known, or the reader's own when null.
    bool MakeElement(const EntryFile& entry, const std::wstring& folder, const std::wstring& entryName,
                     const std::wstring& sparseName, std::vector<Range> sparseRanges, CChromiumCacheElement& element,
                     CKnownMimeTypes* known = nullptr);
    // The same for an entry whose bytes lie in the named files of folder:
    // the body's ranges when sparse, else the one range of the whole body.
    bool MakeElement(const EntryFile& entry, const std::wstring& folder, std::vector<std::wstring> sourceNames,
                     std::vector<Range> ranges, bool sparse, CChromiumCacheElement& element,
                     CKnownMimeTypes* known = nullptr);

private:
    // What one of a scan's readers keeps between entries.
    struct Reader {
        std::vector<unsigned char> head;
        std::vector<unsigned char> tail;
        EntryFile entry;
        CKnownMimeTypes mimeTypes{ClassifyMimeType};
        Entries found;
    };
    // false, with failed set, when a file could not be opened or read for a
    // reason of the system.
    bool ReadEntry(Reader& reader, const platform::HeldFolder& held, const std::wstring& folder,
                   const std::wstring& name, const std::unordered_set<std::wstring>& sparseNames,
                   std::atomic<bool>& failed);
    // Where the bytes of a simple-cache entry lie now: the entry file read
    // again, its key and sizes checked against the scan's, the body's ranges
    // found anew. Throws CCopyError when the entry changed. open is left
    // holding the source the body is read from, openSource its number.
    // crc: the body's CRC-32 where its end record has one; rangeCrcs: for
    // ranges, the CRC-32 each record holds, by the range's place in the file.
    void LocateNow(const CChromiumCacheElement& element, const platform::HeldFolder& folder, std::vector<Range>& ranges,
                   platform::ReadOnlyFile& open, std::uint32_t& openSource, std::optional<std::uint32_t>& crc,
                   RangeCrcs& rangeCrcs) const;
    // Throws CCopyError unless every record of a block-file entry still
    // holds what the scan saw.
    static void CheckRecords(const CChromiumCacheElement& element, const platform::HeldFolder& folder);

    static ContentType ClassifyMimeType(std::string_view bytes, const std::wstring& wide);
    CKnownMimeTypes m_mimeTypes{ClassifyMimeType};
};
