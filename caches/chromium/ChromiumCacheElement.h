#pragma once
// An entry of a Chromium cache as listed, whichever back end keeps it: the
// files of its cache folder its bytes lie in, the ranges of the body they
// hold (one for an ordinary body, many for what a media element loaded
// piece by piece), and what a save checks against the cache as it is then.
// A scan makes its elements in its bulk storage, texts and lists included:
// an element needs no heap block of its own, and all of a scan's go at
// once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "caches/chromium/ChromiumEntry.h"
#include "core/CacheBrowser.h"
#include "core/KnownMimeTypes.h"

class CChromiumCacheElement : public CCacheBrowser::CCacheElement {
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

    // Largest body a save writes: a stated size above it counts as none,
    // and a stored range that reaches past it is refused.
    static constexpr std::uint64_t kMaxBodySize = std::uint64_t{1} << 34;

    // The texts and lists below lie in the storage the element was described
    // in (shared by the entries of a folder where they are the same), and
    // are valid while it is.
    CEntryText m_folder;                        // the cache folder the entry is in
    std::span<const CEntryText> m_sourceNames;  // the files of that folder the ranges are in
    std::span<const Range> m_ranges;            // sorted by offset
    std::uint64_t m_bodySize = 0;               // bytes of the file a save writes
    std::uint64_t m_storedBytes = 0;            // bytes the ranges cover
    // The key the scan read: a save checks that the entry still has it.
    std::string_view m_key;
    // The CRC-32 of the body the scan saw in the body's end record, where
    // there was one: a save checks it and the bytes it copies.
    std::optional<std::uint32_t> m_bodyCrc;
    // Ranges the cache places beyond kMaxBodySize: the entry is listed with
    // the others, but never saved.
    bool m_dataOutOfBounds = false;
    // A block-file entry, with the records its bytes were found through.
    bool m_blockFile = false;
    std::span<const StoredRecord> m_records;

    // Describes the parsed entry, whose bytes lie in the files sourceNames
    // of folder: in ranges, the body's ranges when sparse, else the one
    // range of the whole body (reordered here). The texts and lists go into
    // storage, the MIME types are learnt in known. False for an entry not
    // listed (a redirect, an error page).
    bool Describe(const CChromiumEntry& entry, const CEntryText& folder, std::span<const std::wstring> sourceNames,
                  std::vector<Range>& ranges, bool sparse, CEntryArena& storage, CKnownMimeTypes& known);
    // Keeps a copy of records in storage as the records a save checks.
    void KeepRecords(std::span<const StoredRecord> records, CEntryArena& storage);

    // Sorts the stored ranges by offset; the number of distinct body bytes
    // they cover (overlapping ranges count once).
    static std::uint64_t SortAndMeasure(std::vector<Range>& ranges);
    // Moves every range first bytes on, keeping only those that end within
    // the largest body a save writes; false when any did not. Nothing
    // overflows: offsets near 2^64 are refused, not wrapped.
    static bool PlaceRanges(std::vector<Range>& ranges, std::uint64_t first);
};
