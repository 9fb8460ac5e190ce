#pragma once
// On-disk layout of Chromium's block-file disk cache back end (older
// Chrome, many Chromium-based programs): an "index" of hash buckets, block
// files "data_0" … "data_3" of fixed-size blocks holding entry records and
// small streams, and "f_xxxxxx" files for larger streams. Every number on
// disk is little-endian (simple_cache::LittleEndian converts). The layout is
// written down in docs/formats/chromium-block-file-cache.md.

#include <cstddef>
#include <cstdint>

#include "caches/chromium/SimpleCacheFormat.h"

namespace block_file {

using simple_cache::LittleEndian;

// The index: a header, then a table of cache addresses, one chain per bucket.
inline constexpr std::uint32_t kIndexMagic = 0xC103CAC3;
inline constexpr std::size_t kIndexHeaderSize = 368;
inline constexpr std::size_t kIndexVersionOffset = 4;
inline constexpr std::size_t kIndexTableLengthOffset = 28;
inline constexpr std::uint32_t kDefaultTableLength = 0x10000;  // a table length of 0 means this
inline constexpr std::uint32_t kMaxTableLength = 1u << 22;

// A block file: a header and bitmap, then blocks of one size.
inline constexpr std::uint32_t kBlockMagic = 0xC104CAC3;
inline constexpr std::size_t kBlockHeaderSize = 8192;
inline constexpr std::size_t kBlockEntrySizeOffset = 12;
inline constexpr std::size_t kBlockMaxEntriesOffset = 20;
inline constexpr int kMaxBlockFile = 255;

// A cache address (32 bits): bit 31 set when in use; bits 28-30 the file
// type; for a block file, bits 24-25 the block count less one, bits 16-23
// the block file's number and bits 0-15 the first block; for an external
// file, bits 0-27 its number ("f_%06x").
struct Address {
    std::uint32_t value = 0;
    bool IsInitialized() const { return (value & 0x80000000u) != 0; }
    std::uint32_t FileType() const { return (value >> 28) & 0x7; }
    bool IsExternal() const { return FileType() == kExternal; }
    std::uint32_t ExternalFile() const { return value & 0x0FFFFFFFu; }
    std::uint32_t BlockFile() const { return (value >> 16) & 0xFF; }
    std::uint32_t StartBlock() const { return value & 0xFFFF; }
    std::uint32_t BlockCount() const { return ((value >> 24) & 0x3) + 1; }

    static constexpr std::uint32_t kExternal = 0;
    static constexpr std::uint32_t kRankings = 1;
    static constexpr std::uint32_t kBlock256 = 2;
    static constexpr std::uint32_t kBlock1K = 3;
    static constexpr std::uint32_t kBlock4K = 4;
};

// The block size of each block file type that holds entries or streams;
// 0 for the others.
inline constexpr std::uint32_t BlockSizeOf(std::uint32_t fileType) {
    return fileType == Address::kBlock256 ? 256 : fileType == Address::kBlock1K ? 1024 : fileType == Address::kBlock4K ? 4096 : 0;
}

// An entry record (EntryStore): one to four 256-byte blocks.
inline constexpr std::size_t kEntryStoreSize = 256;
struct EntryStore {
    std::uint32_t hash;
    Address next;  // the next entry of the same bucket
    std::int32_t state;
    std::int32_t keyLength;
    Address longKey;  // where the key is when it is not inline
    std::int32_t dataSize[4];
    Address dataAddress[4];
    std::uint32_t flags;
};
inline constexpr std::size_t kEntryKeyOffset = 96;

inline EntryStore DecodeEntryStore(const unsigned char* p) {
    EntryStore e{};
    e.hash = LittleEndian<std::uint32_t>(p);
    e.next.value = LittleEndian<std::uint32_t>(p + 4);
    e.state = LittleEndian<std::int32_t>(p + 20);
    e.keyLength = LittleEndian<std::int32_t>(p + 32);
    e.longKey.value = LittleEndian<std::uint32_t>(p + 36);
    for (int i = 0; i < 4; ++i) {
        e.dataSize[i] = LittleEndian<std::int32_t>(p + 40 + 4 * i);
        e.dataAddress[i].value = LittleEndian<std::uint32_t>(p + 56 + 4 * i);
    }
    e.flags = LittleEndian<std::uint32_t>(p + 72);
    return e;
}

inline constexpr std::int32_t kEntryNormal = 0;  // not evicted, not doomed
inline constexpr std::uint32_t kParentEntry = 1;
inline constexpr std::uint32_t kChildEntry = 2;

// Streams of an entry.
inline constexpr int kResponseInfoStream = 0;
inline constexpr int kBodyStream = 1;
inline constexpr int kSparseIndexStream = 2;

// Stream 2 of a sparse parent and of each child: a header, and for a child
// a bitmap of which 1 KiB blocks of its 1 MiB it holds.
inline constexpr std::size_t kSparseHeaderSize = 64;
inline constexpr std::size_t kChildBitmapBytes = 128;
inline constexpr std::uint64_t kChildSpan = 0x100000;
inline constexpr std::uint64_t kChildBlockSize = 1024;
struct SparseHeader {
    std::uint64_t signature;  // shared by a parent and its children
    std::uint32_t magic;      // kIndexMagic
    std::int32_t parentKeyLength;
    std::int32_t lastBlock;     // a child's last block written in part, or -1
    std::int32_t lastBlockLength;
};

inline SparseHeader DecodeSparseHeader(const unsigned char* p) {
    return {LittleEndian<std::uint64_t>(p), LittleEndian<std::uint32_t>(p + 8), LittleEndian<std::int32_t>(p + 12),
            LittleEndian<std::int32_t>(p + 16), LittleEndian<std::int32_t>(p + 20)};
}

}  // namespace block_file
