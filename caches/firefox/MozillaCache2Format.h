#pragma once
// On-disk layout of a Firefox cache2 entry file ("cache2/entries/<40 hex
// digits>", Firefox 32 and later). docs/formats/firefox-cache2.md tells the
// whole story; in short:
//
//   [data: dataSize bytes]
//   [metadata hash: 4]                       hash of everything after it up to the trailer
//   [chunk hashes: 2 per 256 KiB of data]    low half of the hash of each chunk
//   [header: 28 or 32]                       EntryHeader below
//   [key: keySize bytes][NUL]
//   [elements: NUL-ended name, NUL-ended value, ...]
//   [trailer]  version 4 and later: version word, then offset word;
//              earlier: offset word only
//
// The offset word is where the metadata starts, which is also the data's
// size; in the two-word trailer its top bit marks an encrypted entry. Every
// word is big-endian; mozilla_cache::BigEndian32 is the one place that
// converts.

#include <cstddef>
#include <cstdint>

#include "caches/firefox/MozillaCacheFormat.h"

namespace mozilla_cache2 {

using mozilla_cache::BigEndian32;

inline std::uint16_t BigEndian16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline constexpr std::uint32_t kChunkSize = 256 * 1024;
inline constexpr std::size_t kMetadataHashSize = 4;
inline constexpr std::size_t kChunkHashSize = 2;

// The number of chunk hashes for dataSize bytes of data.
inline constexpr std::uint64_t ChunkCount(std::uint64_t dataSize) { return (dataSize + kChunkSize - 1) / kChunkSize; }

// The fixed header. Version 4 always has the flags word; versions 1 to 3 may
// be without it (28 bytes), and where the key does not end in its NUL after
// the short header the long one is tried.
struct EntryHeader {
    std::uint32_t version;
    std::uint32_t fetchCount;
    std::uint32_t lastFetched;
    std::uint32_t lastModified;  // the entry's time
    std::uint32_t frecency;
    std::uint32_t expirationTime;
    std::uint32_t keySize;  // the key without its NUL
    std::uint32_t flags;
};
static_assert(sizeof(EntryHeader) == 32);
inline constexpr std::size_t kHeaderSize = sizeof(EntryHeader);
inline constexpr std::size_t kHeaderSizeWithoutFlags = kHeaderSize - 4;

inline EntryHeader DecodeHeader(const unsigned char* p, bool hasFlags) {
    return {BigEndian32(p),      BigEndian32(p + 4),  BigEndian32(p + 8),  BigEndian32(p + 12),
            BigEndian32(p + 16), BigEndian32(p + 20), BigEndian32(p + 24), hasFlags ? BigEndian32(p + 28) : 0};
}

inline constexpr std::uint32_t kFirstVersion = 1;
inline constexpr std::uint32_t kLastVersion = 4;
// From this version on the trailer is two words.
inline constexpr std::uint32_t kTwoWordTrailerVersion = 4;
inline constexpr std::uint32_t kEncryptedBit = 0x80000000u;

// Metadata larger than this is not from Firefox (its URLs, elements and
// chunk hashes stay far below): such an entry is skipped rather than read.
inline constexpr std::uint64_t kMaxMetadataSize = 4u << 20;

// Bob Jenkins' 32-bit hash of 1996 ("lookup2") with an initial value of 0:
// the hash of the metadata, and in its low 16 bits the hash of each chunk.
// Its steps are apart so that Hash32Of4 (MozillaCache2Hash.h), which
// computes four chunks' hashes side by side, takes the very same ones.
namespace lookup2 {

inline constexpr std::uint32_t kGoldenRatio = 0x9E3779B9u;

// The little-endian word at p, whatever the machine's byte order.
inline std::uint32_t Word(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// The last step: the fewer than 12 bytes left at k, and the whole length
// (of which only the low 32 bits count) in the low byte of c.
inline std::uint32_t Finish(std::uint32_t a, std::uint32_t b, std::uint32_t c, const unsigned char* k, std::size_t left,
                            std::size_t length) {
    c += static_cast<std::uint32_t>(length);
    switch (left) {
    case 11: c += std::uint32_t{k[10]} << 24; [[fallthrough]];
    case 10: c += std::uint32_t{k[9]} << 16; [[fallthrough]];
    case 9: c += std::uint32_t{k[8]} << 8; [[fallthrough]];
    case 8: b += std::uint32_t{k[7]} << 24; [[fallthrough]];
    case 7: b += std::uint32_t{k[6]} << 16; [[fallthrough]];
    case 6: b += std::uint32_t{k[5]} << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += std::uint32_t{k[3]} << 24; [[fallthrough]];
    case 3: a += std::uint32_t{k[2]} << 16; [[fallthrough]];
    case 2: a += std::uint32_t{k[1]} << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
    }
    Mix(a, b, c);
    return c;
}

}  // namespace lookup2

inline std::uint32_t Hash32(const unsigned char* k, std::size_t length) {
    std::uint32_t a = lookup2::kGoldenRatio, b = lookup2::kGoldenRatio, c = 0;
    std::size_t left = length;
    for (; left >= 12; left -= 12, k += 12) {
        a += lookup2::Word(k);
        b += lookup2::Word(k + 4);
        c += lookup2::Word(k + 8);
        lookup2::Mix(a, b, c);
    }
    return lookup2::Finish(a, b, c, k, left, length);
}

inline std::uint16_t Hash16(const unsigned char* k, std::size_t length) {
    return static_cast<std::uint16_t>(Hash32(k, length) & 0xFFFF);
}

// ---- The index ("index") and its journal ("index.log") ----
//
//   index:     [header: 20][records: 41 each][hash: 4]
//   index.log: [records: 41 each][hash: 4]
//
// Each hash is Hash32 of the records before it (the header is not hashed:
// Firefox clears the dirty word in place at its close). Big-endian
// throughout.

struct IndexHeader {
    std::uint32_t version;
    std::uint32_t timestamp;  // seconds since 1970 of the last write
    std::uint32_t isDirty;    // 1 from Firefox's start until its clean close
    std::uint32_t kbWritten;
    std::uint32_t reserved;   // 0 in every index seen
};
inline constexpr std::size_t kIndexHeaderSize = 20;
inline constexpr std::size_t kIndexHashSize = 4;
// The version whose header and records are laid out as here (Firefox 153).
inline constexpr std::uint32_t kIndexVersion = 0xC;

inline IndexHeader DecodeIndexHeader(const unsigned char* p) {
    return {BigEndian32(p), BigEndian32(p + 4), BigEndian32(p + 8), BigEndian32(p + 12), BigEndian32(p + 16)};
}

// One entry: the SHA-1 of its key (the entry file's name in hex), then
// what Firefox keeps of it.
struct IndexRecord {
    // the 20 hash bytes come first
    std::uint32_t frecency;
    std::uint64_t originAttributesHash;
    std::uint16_t onStartTime;
    std::uint16_t onStopTime;
    std::uint8_t contentType;  // 0 unknown, 1 other, 2 javascript, 3 image, 4 media, 5 stylesheet, 6 wasm
    std::uint32_t flags;       // kIndex...Flag bits; the low 24 bits the file's size in kB
};
inline constexpr std::size_t kIndexRecordSize = 41;
inline constexpr std::uint32_t kIndexInitializedFlag = 0x80000000u;
inline constexpr std::uint32_t kIndexAnonymousFlag = 0x40000000u;
inline constexpr std::uint32_t kIndexRemovedFlag = 0x20000000u;  // in the journal: the entry is gone
inline constexpr std::uint32_t kIndexPinnedFlag = 0x04000000u;
inline constexpr std::uint32_t kIndexAltDataFlag = 0x02000000u;
inline constexpr std::uint32_t kIndexFileSizeMask = 0x00FFFFFFu;

inline IndexRecord DecodeIndexRecord(const unsigned char* p) {
    return {BigEndian32(p + 20),
            std::uint64_t{BigEndian32(p + 24)} << 32 | BigEndian32(p + 28),
            BigEndian16(p + 32),
            BigEndian16(p + 34),
            p[36],
            BigEndian32(p + 37)};
}

}  // namespace mozilla_cache2
