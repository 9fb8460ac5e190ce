#pragma once
// On-disk layout of Chromium's "simple cache" back end: one file per entry
// ("<16 hex digits>_0") holding the key, the body (stream 1) and the
// serialized response info (stream 0), and for entries stored as byte
// ranges a sparse file ("<…>_s") of range records. Every number on disk is
// little-endian; LittleEndian is the one place that converts. The layout is
// written down in docs/formats/chromium-simple-cache.md.

#include <cstddef>
#include <cstdint>

namespace simple_cache {

template <typename T>
inline T LittleEndian(const unsigned char* p) {
    static_assert(sizeof(T) <= 8);
    std::uint64_t value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = (value << 8) | p[i];
    return static_cast<T>(value);
}

inline constexpr std::uint64_t kInitialMagic = 0xfcfb6d1ba7725c30ULL;
inline constexpr std::uint64_t kFinalMagic = 0xf4fa6f45970d41d8ULL;
inline constexpr std::uint64_t kSparseRangeMagic = 0xeb97bf016553676bULL;

// Entry versions this reader has been checked against.
inline constexpr std::uint32_t kMinVersion = 5;
inline constexpr std::uint32_t kMaxVersion = 9;

// At the start of every entry file and sparse file; the key follows.
struct FileHeader {
    std::uint64_t magic;
    std::uint32_t version;
    std::uint32_t keyLength;
    std::uint32_t keyHash;
    std::uint32_t padding;
};
inline constexpr std::size_t kFileHeaderSize = 24;

inline FileHeader DecodeFileHeader(const unsigned char* p) {
    return {LittleEndian<std::uint64_t>(p), LittleEndian<std::uint32_t>(p + 8), LittleEndian<std::uint32_t>(p + 12),
            LittleEndian<std::uint32_t>(p + 16), LittleEndian<std::uint32_t>(p + 20)};
}

// After each stream of an entry file. The record of stream 0 is the last
// 24 bytes of the file and gives that stream's size.
struct EofRecord {
    std::uint64_t magic;
    std::uint32_t flags;
    std::uint32_t crc32;
    std::uint32_t streamSize;
    std::uint32_t padding;
};
inline constexpr std::size_t kEofRecordSize = 24;
inline constexpr std::uint32_t kEofHasCrc32 = 1u << 0;
inline constexpr std::uint32_t kEofHasKeySha256 = 1u << 1;  // the 32-byte digest sits just before the record
inline constexpr std::size_t kKeySha256Size = 32;

inline EofRecord DecodeEofRecord(const unsigned char* p) {
    return {LittleEndian<std::uint64_t>(p), LittleEndian<std::uint32_t>(p + 8), LittleEndian<std::uint32_t>(p + 12),
            LittleEndian<std::uint32_t>(p + 16), LittleEndian<std::uint32_t>(p + 20)};
}

// Before each range's bytes in a sparse file.
struct SparseRangeHeader {
    std::uint64_t magic;
    std::int64_t offset;  // of the range in the body
    std::int64_t length;
    std::uint32_t crc32;
    std::uint32_t padding;
};
inline constexpr std::size_t kSparseRangeHeaderSize = 32;

inline SparseRangeHeader DecodeSparseRangeHeader(const unsigned char* p) {
    return {LittleEndian<std::uint64_t>(p), LittleEndian<std::int64_t>(p + 8), LittleEndian<std::int64_t>(p + 16),
            LittleEndian<std::uint32_t>(p + 24), LittleEndian<std::uint32_t>(p + 28)};
}

// Stream 0: a pickle (a 4-byte payload size, then the payload in 4-byte
// aligned fields) of the response info.
inline constexpr std::size_t kPickleHeaderSize = 4;
inline constexpr std::uint32_t kInfoVersionMask = 0xFF;
inline constexpr std::uint32_t kInfoTruncated = 1u << 12;   // the body was cut short
inline constexpr std::uint32_t kInfoHasExtraFlags = 1u << 31;
inline constexpr std::uint32_t kExtraHasOriginalResponseTime = 1u << 2;

// The index, "index-dir/the-real-index": a pickle whose header holds the
// payload's size and its CRC-32, then
//   magic 8, version 4, entry count 8, cache size 8, reason 4,
//   per entry: hash 8 (the entry file's 16 hex digits), last used 8,
//              size in 256-byte units << 8 | in-memory data 8,
//   the cache folder's modification time when the index was written 8.
// Times count microseconds from 1601 (the last-used time whole seconds).
inline constexpr std::uint64_t kIndexMagic = 0x656e74657220796fULL;
inline constexpr std::uint32_t kIndexVersion = 9;
inline constexpr std::size_t kIndexPickleHeaderSize = 8;
inline constexpr std::size_t kIndexMetadataSize = 32;
inline constexpr std::size_t kIndexEntrySize = 24;
inline constexpr std::size_t kIndexTrailerSize = 8;

// Response times count microseconds from 1601-01-01 00:00 UTC.
inline constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
inline constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;

}  // namespace simple_cache
