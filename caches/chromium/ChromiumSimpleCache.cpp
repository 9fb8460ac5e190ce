#include "caches/chromium/ChromiumSimpleCache.h"

#include <algorithm>
#include <string>

#include "caches/chromium/SimpleCacheFormat.h"
#include "platform/CacheFiles.h"

using namespace simple_cache;

namespace {

// How much of the start of an entry file one read takes: the key sits
// there, and the body after it is never read by a scan. Browsers' keys are
// a few URLs long and their response heads (at the end) about a KiB;
// longer ones take a second read. A file no longer than both ends is read
// whole at once.
constexpr std::size_t kHeadRead = 1024;
constexpr std::size_t kTailRead = CChromiumSimpleCache::kTailRead;
constexpr std::size_t kEntryNameLength = 18;  // 16 hex digits, '_', stream file digit

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

}  // namespace

bool CChromiumSimpleCache::IsEntryFileName(std::wstring_view name, wchar_t suffix) {
    if (name.size() != kEntryNameLength || name[16] != L'_' || name[17] != suffix) return false;
    return std::all_of(name.begin(), name.begin() + 16, IsHexDigit);
}

bool CChromiumSimpleCache::ParseEntryFile(const unsigned char* head, std::size_t headLength, const unsigned char* tail,
                                    std::size_t tailLength, std::uint64_t fileSize, CChromiumEntry& entry) {
    if (headLength < kFileHeaderSize || tailLength < kEofRecordSize || headLength > fileSize ||
        tailLength > fileSize)
        return false;
    const FileHeader header = DecodeFileHeader(head);
    if (header.magic != kInitialMagic || header.version < kMinVersion || header.version > kMaxVersion) return false;
    if (header.keyLength > headLength - kFileHeaderSize) return false;
    const std::uint64_t keyEnd = kFileHeaderSize + std::uint64_t{header.keyLength};
    entry.key.assign(reinterpret_cast<const char*>(head + kFileHeaderSize), header.keyLength);
    entry.entryVersion = header.version;

    // Offsets below count from the start of the file; tail holds the bytes
    // from tailStart on.
    const std::uint64_t tailStart = fileSize - tailLength;
    auto inTail = [&](std::uint64_t offset, std::uint64_t count) {
        return offset >= tailStart && count <= fileSize - offset;
    };
    const std::uint64_t eof0 = fileSize - kEofRecordSize;
    const EofRecord eof = DecodeEofRecord(tail + (eof0 - tailStart));
    // A file still being written has no final record yet.
    if (eof.magic != kFinalMagic) return false;
    const std::uint64_t sha = (eof.flags & kEofHasKeySha256) ? kKeySha256Size : 0;
    // Stream 0, the digest, and the record of stream 1 before them must all
    // lie after the key.
    const std::uint64_t afterKey = fileSize - keyEnd;
    if (std::uint64_t{eof.streamSize} + sha + 2 * kEofRecordSize > afterKey) return false;
    const std::uint64_t stream0 = eof0 - sha - eof.streamSize;
    const std::uint64_t eof1 = stream0 - kEofRecordSize;
    if (!inTail(eof1, kEofRecordSize + eof.streamSize)) return false;
    const EofRecord eofOfBody = DecodeEofRecord(tail + (eof1 - tailStart));
    if (eofOfBody.magic != kFinalMagic) return false;
    entry.bodyOffset = keyEnd;
    entry.bodySize = eof1 - keyEnd;
    entry.bodyHasCrc = (eofOfBody.flags & kEofHasCrc32) != 0;
    entry.bodyCrc = eofOfBody.crc32;
    return CChromiumEntry::ParseResponseInfo(tail + (stream0 - tailStart), eof.streamSize, entry);
}

bool CChromiumSimpleCache::ReadEntryFile(const platform::ReadOnlyFile& file, std::vector<unsigned char>& head,
                                   std::vector<unsigned char>& tail, CChromiumEntry& entry) {
    const std::uint64_t size = file.Size();
    if (size < kFileHeaderSize + 2 * kEofRecordSize) return false;

    // A small file is read at once: its two ends are the whole of it.
    const bool whole = size <= kHeadRead + kTailRead;
    const std::size_t headLength = static_cast<std::size_t>(whole ? size : kHeadRead);
    head.resize(headLength);
    if (!file.ReadAt(0, head.data(), headLength)) return false;
    if (whole) return ParseEntryFile(head.data(), head.size(), head.data(), head.size(), size, entry);

    // The key may be longer than the first read.
    const FileHeader header = DecodeFileHeader(head.data());
    if (header.magic != kInitialMagic || header.keyLength > CChromiumEntry::kMaxKeyLength) return false;
    const std::uint64_t keyEnd = kFileHeaderSize + std::uint64_t{header.keyLength};
    if (keyEnd > headLength && keyEnd <= size) {
        head.resize(static_cast<std::size_t>(keyEnd));
        if (!file.ReadAt(0, head.data(), head.size())) return false;
    }

    // The tail must reach back over stream 0, which may be longer than
    // the first read.
    std::size_t tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailRead));
    tail.resize(tailLength);
    if (!file.ReadAt(size - tailLength, tail.data(), tailLength)) return false;
    const EofRecord eof = DecodeEofRecord(tail.data() + tailLength - kEofRecordSize);
    if (eof.magic != kFinalMagic || eof.streamSize > CChromiumEntry::kMaxStream0Size) return false;
    const std::uint64_t needed = std::uint64_t{eof.streamSize} + 2 * kEofRecordSize + kKeySha256Size;
    if (needed > tailLength && tailLength < size) {
        tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(size, needed));
        tail.resize(tailLength);
        if (!file.ReadAt(size - tailLength, tail.data(), tailLength)) return false;
    }
    return ParseEntryFile(head.data(), head.size(), tail.data(), tailLength, size, entry);
}

void CChromiumSimpleCache::ParseSparseFile(const unsigned char* bytes, std::size_t length, std::string_view key,
                                     std::uint32_t source, std::vector<Range>& ranges) {
    WalkSparseFile(
        length,
        [&](std::uint64_t offset, void* buffer, std::size_t count) {
            if (offset > length || count > length - offset) return false;
            std::copy_n(bytes + offset, count, static_cast<unsigned char*>(buffer));
            return true;
        },
        key, source, ranges);
}

void CChromiumSimpleCache::WalkSparseFile(std::uint64_t length, const ReadAt& read, std::string_view key,
                                    std::uint32_t source, std::vector<Range>& ranges, RangeCrcs* crcs) {
    unsigned char header[kFileHeaderSize];
    if (length < kFileHeaderSize || !read(0, header, sizeof header)) return;
    const FileHeader file = DecodeFileHeader(header);
    if (file.magic != kInitialMagic || file.keyLength != key.size() || file.keyLength > length - kFileHeaderSize) return;
    // A sparse file of another entry (a hash collision) holds none of its bytes.
    std::string stored(file.keyLength, '\0');
    if (!read(kFileHeaderSize, stored.data(), stored.size()) || stored != key) return;
    std::uint64_t pos = kFileHeaderSize + file.keyLength;
    unsigned char record[kSparseRangeHeaderSize];
    while (length - pos >= kSparseRangeHeaderSize) {
        if (!read(pos, record, sizeof record)) return;
        const SparseRangeHeader range = DecodeSparseRangeHeader(record);
        pos += kSparseRangeHeaderSize;
        if (range.magic != kSparseRangeMagic || range.offset < 0 || range.length < 0) return;
        const auto rangeLength = static_cast<std::uint64_t>(range.length);
        // A range past the end of the file is one being written, or a lie.
        if (rangeLength > length - pos) return;
        if (static_cast<std::uint64_t>(range.offset) > UINT64_MAX / 2) return;
        if (rangeLength > 0) {
            ranges.push_back({static_cast<std::uint64_t>(range.offset), rangeLength, source, pos});
            if (crcs) crcs->emplace_back(pos, range.crc32);
        }
        pos += rangeLength;
    }
}
