#pragma once
// The files of Chromium's "simple cache" back end: one entry file per entry
// ("<16 hex digits>_0") holding the key, the body and the response info,
// and for an entry stored as byte ranges a sparse file ("<…>_s") of range
// records. Reading one needs only its two ends; the body between them is
// read only by a save. docs/formats/chromium-simple-cache.md describes the
// layout.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "caches/chromium/ChromiumCacheElement.h"
#include "caches/chromium/ChromiumEntry.h"

namespace platform {
class ReadOnlyFile;
}

class CChromiumSimpleCache {
public:
    using Range = CChromiumCacheElement::Range;

    // How much of the end of an entry file the first read of it takes: the
    // response info lies there.
    static constexpr std::size_t kTailRead = 3072;

    // Whether name is that of an entry file (suffix '0') or of a sparse
    // file ('s'): 16 lower-case hex digits, '_', the suffix.
    static bool IsEntryFileName(std::wstring_view name, wchar_t suffix);

    // Decodes the entry file in bytes: head holds the first headLength bytes
    // of a file of fileSize bytes, tail its last tailLength bytes (the same
    // bytes when the file is small). False for anything not a complete entry
    // of a known version. Never reads outside the two spans.
    static bool ParseEntryFile(const unsigned char* head, std::size_t headLength, const unsigned char* tail,
                               std::size_t tailLength, std::uint64_t fileSize, CChromiumEntry& entry);
    // The same over an open entry file, reading only its two ends; head and
    // tail are room for them.
    static bool ReadEntryFile(const platform::ReadOnlyFile& file, std::vector<unsigned char>& head,
                              std::vector<unsigned char>& tail, CChromiumEntry& entry);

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
};
