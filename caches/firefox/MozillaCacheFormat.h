#pragma once
// On-disk layout of the Firefox disk cache (Firefox up to version 31): the
// map file "_CACHE_MAP_", the block files "_CACHE_001_" to "_CACHE_003_" and
// the entry records kept in their blocks. Every word on disk is big-endian;
// BigEndian32 is the one place that converts.

#include <cstddef>
#include <cstdint>

namespace mozilla_cache {

inline std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Map file: a header, then records to the end of the file.
struct MapHeader {
    std::uint32_t version;  // major in the upper half
    std::uint32_t dataSize;
    std::uint32_t entryCount;
    std::uint32_t isDirty;
    std::uint32_t recordCount;
    std::uint32_t evictionRanks[32];
    std::uint32_t bucketUsage[32];
};
static_assert(sizeof(MapHeader) == 276);
inline constexpr std::size_t kMapHeaderSize = sizeof(MapHeader);

struct MapRecord {
    std::uint32_t hash;  // 0: an empty record
    std::uint32_t evictionRank;
    std::uint32_t dataLocation;
    std::uint32_t metadataLocation;
};
static_assert(sizeof(MapRecord) == 16);
inline constexpr std::size_t kMapRecordSize = sizeof(MapRecord);

inline MapRecord DecodeMapRecord(const unsigned char* p) {
    return {BigEndian32(p), BigEndian32(p + 4), BigEndian32(p + 8), BigEndian32(p + 12)};
}

// Cache versions (map header word 0). Up to kLastEarlyVersion every block
// file starts with a 4096-byte header; from kFirstLaterVersion the headers
// are bitmaps sized to each file.
inline constexpr std::uint32_t kLastEarlyVersion = 0x0001000B;   // 1.11
inline constexpr std::uint32_t kFirstLaterVersion = 0x00010013;  // 1.19

enum class BlockLayout { kEarly, kLater };

inline constexpr int kBlockFileCount = 3;
inline constexpr std::uint32_t kMaxBlocksPerSpan = 4;

// Block size of block file n (1 to 3): 256, 1024, 4096.
inline constexpr std::uint32_t BlockSize(std::uint32_t file) { return 256u << (2 * (file - 1)); }

// Bytes before block 0 of block file n.
inline constexpr std::uint32_t BlockFileHeaderSize(BlockLayout layout, std::uint32_t file) {
    if (layout == BlockLayout::kEarly) return 4096;
    constexpr std::uint32_t kLaterHeaders[kBlockFileCount] = {16384, 4096, 1024};  // bitmaps of 131072, 32768, 8192 bits
    return kLaterHeaders[file - 1];
}

// The largest span: four of the largest blocks.
inline constexpr std::uint32_t kMaxSpanLength = kMaxBlocksPerSpan * BlockSize(3);
static_assert(kMaxSpanLength == 16384);

// A location word of a map record.
struct Location {
    std::uint32_t file;        // 0: a separate file; 1 to 3: a block file
    std::uint32_t blockCount;  // 1 to 4 (block files)
    std::uint32_t firstBlock;  // block files
    std::uint32_t generation;  // separate files
};

inline Location DecodeLocation(std::uint32_t word) {
    return {(word >> 28) & 3, ((word >> 24) & 3) + 1, word & 0xFFFFFF, word & 0xFF};
}

// Byte offset and length of a block-file span; 64-bit since the first block
// index times the block size can pass 4 GiB.
struct Span {
    std::uint64_t offset;
    std::uint32_t length;
};

inline Span SpanOf(const Location& location, BlockLayout layout) {
    const std::uint32_t size = BlockSize(location.file);
    return {std::uint64_t{location.firstBlock} * size + BlockFileHeaderSize(layout, location.file),
            location.blockCount * size};
}

// Entry record: nine header words, then the key and the metadata texts.
struct EntryRecordHeader {
    std::uint32_t headerVersion;  // major in the upper half
    std::uint32_t metaLocation;
    std::uint32_t fetchCount;
    std::uint32_t lastFetched;
    std::uint32_t lastModified;  // the entry's time
    std::uint32_t expirationTime;
    std::uint32_t dataSize;
    std::uint32_t keySize;  // the key's NUL included
    std::uint32_t metaDataSize;
};
static_assert(sizeof(EntryRecordHeader) == 36);
inline constexpr std::size_t kEntryHeaderWords = 9;
inline constexpr std::size_t kEntryHeaderSize = sizeof(EntryRecordHeader);
inline constexpr std::size_t kHeaderWordTime = 4;
inline constexpr std::size_t kHeaderWordDataSize = 6;
inline constexpr std::size_t kHeaderWordKeySize = 7;

}  // namespace mozilla_cache
