#pragma once
// The Chromium and Google Chrome disk cache reader. Today's Chromium keeps
// the "simple cache": one file per entry holding the key, the body and the
// response head, and a sparse file of byte ranges for what a media element
// loaded piece by piece. A sparse entry is listed once, as the file its
// ranges are parts of; when they do not cover it, it is listed as partial
// and saved with every stored range at its place and the gaps zero.
// Older Chromium and its kin keep block files instead (CChromiumBlockFiles);
// either back end's entries become the same element (CChromiumCacheElement)
// from the same parsed entry (CChromiumEntry), so neither back end's reader
// needs the other's.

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

#include "caches/chromium/ChromiumCacheElement.h"
#include "caches/chromium/ChromiumEntry.h"
#include "caches/chromium/ChromiumSimpleCache.h"
#include "core/CacheBrowser.h"
#include "core/KnownMimeTypes.h"
#include "platform/CacheFiles.h"

class CChromiumCache : public CCacheBrowser {
public:
    // The listed entry and its parts, shared with the block-file walk.
    using CChromiumCacheElement = ::CChromiumCacheElement;
    using Range = CChromiumCacheElement::Range;
    using StoredRecord = CChromiumCacheElement::StoredRecord;
    // A parsed entry before it becomes an element: what the entry file says.
    using EntryFile = CChromiumEntry;

    static constexpr std::size_t kMaxKeyLength = CChromiumEntry::kMaxKeyLength;
    static constexpr std::size_t kMaxStream0Size = CChromiumEntry::kMaxStream0Size;
    static constexpr std::uint64_t kMaxBodySize = CChromiumCacheElement::kMaxBodySize;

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
    // The body handed on as CopyEntry would write it, with the same checks;
    // the checksum of a whole body can be checked only at its end, so what
    // sink got is good only when this returns. Throws CCopyError, naming
    // why, where CopyEntry would.
    bool CanStreamData(const CCacheElement& element) const override {
        return dynamic_cast<const CChromiumCacheElement*>(&element) != nullptr;
    }
    bool StreamData(const CCacheElement& element, const DataSink& sink) override;
    // The whole body of a simple-cache entry file is appended by the system
    // and its CRC-32 checked behind, reading back what the target holds.
    bool CanAppendData(const CCacheElement& element) const override;
    DeferredCheck AppendData(const CCacheElement& element, platform::TargetFile& out, const MovedBytes& moved) override;
    // A partial entry whose ranges make one run: the run's start.
    std::optional<std::uint64_t> PartOffset(const CCacheElement& element) const override;

    // Reads one cache folder's entries.
    void ReadFolder(const std::wstring& folder);

    // The simple cache's files, as CChromiumSimpleCache reads them.
    static bool ParseEntryFile(const unsigned char* head, std::size_t headLength, const unsigned char* tail,
                               std::size_t tailLength, std::uint64_t fileSize, EntryFile& entry) {
        return CChromiumSimpleCache::ParseEntryFile(head, headLength, tail, tailLength, fileSize, entry);
    }
    static bool ReadEntryFile(const platform::ReadOnlyFile& file, std::vector<unsigned char>& head,
                              std::vector<unsigned char>& tail, EntryFile& entry) {
        return CChromiumSimpleCache::ReadEntryFile(file, head, tail, entry);
    }
    static void ParseSparseFile(const unsigned char* bytes, std::size_t length, std::string_view key,
                                std::uint32_t source, std::vector<Range>& ranges) {
        CChromiumSimpleCache::ParseSparseFile(bytes, length, key, source, ranges);
    }
    using ReadAt = CChromiumSimpleCache::ReadAt;
    using RangeCrcs = CChromiumSimpleCache::RangeCrcs;
    static void WalkSparseFile(std::uint64_t length, const ReadAt& read, std::string_view key, std::uint32_t source,
                               std::vector<Range>& ranges, RangeCrcs* crcs = nullptr) {
        CChromiumSimpleCache::WalkSparseFile(length, read, key, source, ranges, crcs);
    }
    // Decodes stream 0 (the pickled response info) into entry.
    static bool ParseResponseInfo(const unsigned char* bytes, std::size_t length, EntryFile& entry) {
        return CChromiumEntry::ParseResponseInfo(bytes, length, entry);
    }
    // The URL inside a key: keys carry prefixes such as "1/0/_dk_<site> <site> ".
    static std::string UrlFromKey(std::string_view key) { return std::string(CChromiumEntry::UrlOfKey(key)); }
    static std::int64_t UnixTimeOf(std::int64_t microsecondsSince1601) {
        return CChromiumEntry::UnixTimeOf(microsecondsSince1601);
    }

    // Builds the element of a parsed entry with the ranges of its sparse
    // file (none for an ordinary entry); false for an entry not listed.
    // The MIME types are learnt in known, or the reader's own when null.
    // The element's texts and lists lie in the reader's bulk storage: they
    // are valid until its entries are cleared.
    bool MakeElement(const EntryFile& entry, const std::wstring& folder, const std::wstring& entryName,
                     const std::wstring& sparseName, std::vector<Range> sparseRanges, CChromiumCacheElement& element,
                     CKnownMimeTypes* known = nullptr);
    // The same for an entry whose bytes lie in the named files of folder:
    // the body's ranges when sparse, else the one range of the whole body.
    bool MakeElement(const EntryFile& entry, const std::wstring& folder, std::vector<std::wstring> sourceNames,
                     std::vector<Range> ranges, bool sparse, CChromiumCacheElement& element,
                     CKnownMimeTypes* known = nullptr);

private:
    // What one of a scan's readers keeps between entries. Its elements lie
    // in its own storage, which the reader takes over once they are listed.
    struct Reader {
        CEntryArena storage;  // before what lies in it
        std::vector<unsigned char> head;
        std::vector<unsigned char> tail;
        EntryFile entry;
        std::wstring sourceNames[2];  // the entry file's name, then its sparse file's
        std::vector<Range> ranges;
        CKnownMimeTypes mimeTypes{ClassifyMimeType, &storage};
        Entries found;
    };
    // false, with failed set, when a file could not be opened or read for a
    // reason of the system.
    bool ReadEntry(Reader& reader, const platform::HeldFolder& held, const CEntryText& folder,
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
    // Where a copy's bytes go: written, or a gap of zeros left.
    struct BodyOutput {
        std::function<bool(const unsigned char* bytes, std::size_t length)> write;
        std::function<bool(std::uint64_t length)> skip;
    };
    // Copies the element's body, checked as it is now, to the output open
    // gives once the checks before the copy passed. Throws CCopyError (or
    // CError when the output fails).
    // With partOnly, only the bytes from the first stored range to the end
    // of the last (the part of a file a partial entry holds).
    void CopyBody(const CChromiumCacheElement& element, const std::function<BodyOutput()>& open,
                  bool partOnly = false) const;
    // Throws CCopyError unless every record of a block-file entry still
    // holds what the scan saw.
    static void CheckRecords(const CChromiumCacheElement& element, const platform::HeldFolder& folder);

    static ContentType ClassifyMimeType(std::string_view bytes, const std::wstring& wide);
    CKnownMimeTypes m_mimeTypes{ClassifyMimeType, &m_arena};
};
