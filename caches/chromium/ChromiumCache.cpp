#include "caches/chromium/ChromiumCache.h"

#include <algorithm>
#include <memory>

#include "caches/chromium/ChromiumBlockFiles.h"
#include "caches/chromium/ChromiumSimpleIndex.h"
#include "caches/SharedScan.h"
#include "caches/HttpResponseHead.h"
#include "caches/chromium/SimpleCacheFormat.h"
#include "core/CopyCancel.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/TargetFile.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

using namespace simple_cache;

namespace {

// How much of each end of an entry file one read takes: the key sits at the
// start, the response head at the end, and the body between them is never
// read by a scan. Browsers' keys are a few URLs long and their response
// heads about a KiB; longer ones take a second read. A file no longer than
// both is read whole at once.
constexpr std::size_t kHeadRead = 1024;
constexpr std::size_t kTailRead = 3072;
constexpr std::size_t kEntryNameLength = 18;  // 16 hex digits, '_', stream file digit
// Seconds by which an entry's response may come after the use its making
// noted in the index: longer than any answer takes to begin.
constexpr std::int64_t kUseMargin = 3600;

// Browsers that keep a simple cache under the user's cache folder.
constexpr const wchar_t* kBrowserFolders[] = {L"chromium", L"google-chrome"};

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

bool IsEntryFileName(std::wstring_view name, wchar_t suffix) {
    if (name.size() != kEntryNameLength || name[16] != L'_' || name[17] != suffix) return false;
    return std::all_of(name.begin(), name.begin() + 16, IsHexDigit);
}

// A profile folder of Chromium's user-data folder: "Default", "Profile 1", ...
bool IsProfileFolderName(const std::wstring& name) {
    return name == L"Default" || name.rfind(L"Profile ", 0) == 0;
}

// A little-endian reader over a pickle's payload: every field starts on a
// 4-byte boundary, and nothing is read past the payload.
class PickleReader {
public:
    PickleReader(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}
    bool ReadUInt32(std::uint32_t& value) {
        if (m_length - m_pos < 4) return false;
        value = LittleEndian<std::uint32_t>(m_bytes + m_pos);
        m_pos += 4;
        return true;
    }
    bool ReadInt64(std::int64_t& value) {
        if (m_length - m_pos < 8) return false;
        value = LittleEndian<std::int64_t>(m_bytes + m_pos);
        m_pos += 8;
        return true;
    }
    bool ReadString(std::string& value) {
        std::uint32_t size = 0;
        if (!ReadUInt32(size) || size > m_length - m_pos) return false;
        value.assign(reinterpret_cast<const char*>(m_bytes + m_pos), size);
        m_pos += (static_cast<std::size_t>(size) + 3) & ~std::size_t{3};
        m_pos = std::min(m_pos, m_length);
        return true;
    }

private:
    const unsigned char* m_bytes;
    std::size_t m_length;
    std::size_t m_pos = 0;
};

// The stored ranges sorted, and the number of distinct body bytes they
// cover (overlapping ranges count once).
std::uint64_t SortAndMeasure(std::vector<CChromiumCache::Range>& ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CChromiumCache::Range& a, const CChromiumCache::Range& b) { return a.offset < b.offset; });
    std::uint64_t covered = 0;
    std::uint64_t reach = 0;  // end of the bytes counted so far
    for (const CChromiumCache::Range& r : ranges) {
        const std::uint64_t end = r.offset + r.length;
        if (end <= reach) continue;
        covered += end - std::max(reach, r.offset);
        reach = end;
    }
    return covered;
}


// Moves every range first bytes on, keeping only those that end within the
// largest body a save writes; false when any did not. Nothing overflows:
// offsets near 2^64 are refused, not wrapped.
bool PlaceRanges(std::vector<CChromiumCache::Range>& ranges, std::uint64_t first) {
    constexpr std::uint64_t kMax = CChromiumCache::kMaxBodySize;
    const std::size_t before = ranges.size();
    std::erase_if(ranges, [&](CChromiumCache::Range& r) {
        if (first > kMax || r.offset > kMax - first || r.length > kMax - first - r.offset) return true;
        r.offset += first;
        return false;
    });
    return ranges.size() == before;
}

// Why a source file of a save could not be opened or read: gone or cut
// short, the browser changed the entry; refused by the system, the cache
// could not be read.
[[noreturn]] void SourceFailed(const platform::ReadOnlyFile& file) {
    using Result = CCacheBrowser::SaveResult;
    if (file.ReadFailed() || (!file.IsOpen() && file.Error() == platform::OpenError::kUnreadable))
        throw CCacheBrowser::CCopyError(Result::kCacheUnreadable);
    throw CCacheBrowser::CCopyError(Result::kEntryChanged);
}

}  // namespace

CChromiumCache::~CChromiumCache() = default;

ContentType CChromiumCache::ClassifyMimeType(std::string_view bytes, const std::wstring&) {
    // Media types are case-insensitive; the type rules are written in lower case.
    std::string lower(bytes);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ContentTypeFromStringA(lower);
}

std::vector<std::wstring> CChromiumCache::FindDefaultCacheFolders() {
    std::vector<std::wstring> folders;
    const std::wstring appData = platform::LocalAppDataFolder(false);
    if (appData.empty()) return folders;
    for (const wchar_t* browser : kBrowserFolders) {
        const std::wstring userData = appData + platform::kPathSeparator + browser;
        std::vector<std::wstring> profiles;
        for (const platform::FolderEntry& entry : platform::ListFolder(userData)) {
            if (entry.isDirectory && IsProfileFolderName(entry.name)) profiles.push_back(entry.name);
        }
        std::sort(profiles.begin(), profiles.end());
        for (const std::wstring& profile : profiles) {
            const std::wstring folder = userData + platform::kPathSeparator + profile + L"/Cache/Cache_Data";
            if (platform::IsDirectory(folder)) folders.push_back(folder);
        }
    }
    return folders;
}

std::wstring CChromiumCache::ResolveCacheFolder(const std::wstring& folder) {
    for (const wchar_t* inner : {L"/Cache_Data", L"/Default/Cache/Cache_Data"}) {
        const std::wstring candidate = folder + inner;
        if (!platform::PathExists(folder + L"/index") && platform::IsDirectory(candidate)) return candidate;
    }
    return folder;
}

bool CChromiumCache::NeedsExtraction(const CCacheElement&) const {
    // The body shares its file with the key and the head, or is in pieces.
    return true;
}

std::wstring CChromiumCache::GetLocalPath(const CCacheElement& element) const { return element.m_localFile; }

std::wstring CChromiumCache::CacheFolderOf(const CCacheElement& element) const {
    const auto* entry = dynamic_cast<const CChromiumCacheElement*>(&element);
    return entry ? entry->m_folder : CacheFolderInUse();
}

void CChromiumCache::ReadEntries() {
    // Conversions depend on the locale, which may change between scans.
    m_mimeTypes.Clear();
    if (!m_cacheFolder.empty()) {
        const std::wstring folder = ResolveCacheFolder(m_cacheFolder);
        // A named folder that cannot be opened is a cache that could not be
        // read, not an empty one.
        if (!platform::HeldFolder(folder).IsOpen()) m_unreadable = true;
        else ReadFolder(folder);
        return;
    }
    for (const std::wstring& folder : FindDefaultCacheFolders()) ReadFolder(folder);
}

void CChromiumCache::ReadFolder(const std::wstring& folder) {
    const platform::HeldFolder held(folder);
    // Found a moment ago: still there, the system refused it; gone, there
    // is nothing to list.
    if (!held.IsOpen()) {
        if (platform::IsDirectory(folder)) m_unreadable = true;
        return;
    }
    // The index file is closed again before a simple cache is read: its
    // readers need the descriptors.
    {
        CChromiumBlockFiles::CFolderFiles files(held);
        if (CChromiumBlockFiles::IsBlockFileIndex(files)) {
            CChromiumBlockFiles walk(files);
            walk.ReadAll([&](CChromiumBlockFiles::Found& found) {
                auto element = std::make_unique<CChromiumCacheElement>();
                if (!MakeElement(found.entry, folder, std::move(found.sourceNames), std::move(found.ranges), found.sparse,
                                 *element))
                    return;
                element->m_blockFile = true;
                element->m_records = std::move(found.records);
                element->m_dataOutOfBounds = element->m_dataOutOfBounds || found.outOfBounds;
                m_entries.push_back(std::move(element));
            });
            // A file the system would not open or read (too many open files,
            // an I/O error) leaves entries out: the list is not the cache's.
            if (files.Failed()) m_unreadable = true;
            return;
        }
        if (files.Failed()) {
            m_unreadable = true;
            return;
        }
    }
    std::vector<std::wstring> entryNames;
    std::unordered_set<std::wstring> sparseNames;
    // A scan that keeps only what is new since the last one need not open
    // an entry the browser's index shows unused since well before it. The
    // margin covers the time between an entry's making (when its use is
    // noted) and its response's arrival (the entry's time).
    CChromiumSimpleIndex index;
    if (m_scope.keptFrom > 0) index.Load(held, m_scope.keptFrom);
    // In the order of the files' inodes, which is about the order of their
    // places on disk.
    bool listingFailed = false;
    std::vector<std::wstring> names = held.ListFiles(&listingFailed);
    if (listingFailed) m_unreadable = true;
    for (std::wstring& name : names) {
        if (IsEntryFileName(name, L'0')) {
            std::int64_t lastUsed = 0;
            if (index.IsLoaded() && index.LastUsed(name, lastUsed) && lastUsed < m_scope.keptFrom - kUseMargin) continue;
            entryNames.push_back(std::move(name));
        } else if (IsEntryFileName(name, L's')) {
            sparseNames.insert(std::move(name));
        }
    }

    const bool inMemory = shared_scan::LookInMemory(entryNames.size(), [&](std::size_t i) {
        const platform::ReadOnlyFile file = held.OpenFile(entryNames[i]);
        const std::uint64_t tail = std::min<std::uint64_t>(file.Size(), kTailRead);
        return file.IsOpen() && file.IsInMemory(file.Size() - tail, static_cast<std::size_t>(tail));
    });
    const std::size_t readerCount = shared_scan::ReadersFor(entryNames.size(), inMemory);
    std::vector<Reader> readers(readerCount);
    std::atomic<bool> failed{false};
    shared_scan::RunReaders(readerCount, [&](std::size_t r) {
        for (std::size_t i = r; i < entryNames.size(); i += readerCount)
            ReadEntry(readers[r], held, folder, entryNames[i], sparseNames, failed);
    });
    if (failed) m_unreadable = true;

    // Listed by name: two scans of an unchanged cache list alike whatever
    // order the file system keeps.
    const std::size_t first = m_entries.size();
    for (Reader& reader : readers) {
        for (auto& element : reader.found) m_entries.push_back(std::move(element));
    }
    // Every entry is of this folder: its file's name is enough.
    std::sort(m_entries.begin() + static_cast<std::ptrdiff_t>(first), m_entries.end(), [](const auto& a, const auto& b) {
        return static_cast<const CChromiumCacheElement&>(*a).m_sourceNames.front() <
               static_cast<const CChromiumCacheElement&>(*b).m_sourceNames.front();
    });
}

bool CChromiumCache::ReadEntryFile(const platform::ReadOnlyFile& file, std::vector<unsigned char>& head,
                                   std::vector<unsigned char>& tail, EntryFile& entry) {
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
    if (header.magic != kInitialMagic || header.keyLength > kMaxKeyLength) return false;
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
    if (eof.magic != kFinalMagic || eof.streamSize > kMaxStream0Size) return false;
    const std::uint64_t needed = std::uint64_t{eof.streamSize} + 2 * kEofRecordSize + kKeySha256Size;
    if (needed > tailLength && tailLength < size) {
        tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(size, needed));
        tail.resize(tailLength);
        if (!file.ReadAt(size - tailLength, tail.data(), tailLength)) return false;
    }
    return ParseEntryFile(head.data(), head.size(), tail.data(), tailLength, size, entry);
}

bool CChromiumCache::ReadEntry(Reader& reader, const platform::HeldFolder& held, const std::wstring& folder,
                               const std::wstring& name, const std::unordered_set<std::wstring>& sparseNames,
                               std::atomic<bool>& failed) {
    // Reused, so that its texts keep their room from entry to entry.
    EntryFile& entry = reader.entry;
    {
        const platform::ReadOnlyFile file = held.OpenFile(name);
        // A file gone since the listing was evicted; one the system would
        // not open (too many open files, an I/O error) is a failed scan.
        if (!file.IsOpen()) {
            if (file.Error() == platform::OpenError::kUnreadable) failed = true;
            return false;
        }
        if (!ReadEntryFile(file, reader.head, reader.tail, entry)) {
            if (file.ReadFailed()) failed = true;
            return false;
        }
    }

    std::vector<Range> sparseRanges;
    std::wstring sparseName = name;
    sparseName.back() = L's';
    if (sparseNames.count(sparseName)) {
        const platform::ReadOnlyFile file = held.OpenFile(sparseName);
        // Only the record headers are read: the ranges' bytes may be a
        // whole film.
        if (file.IsOpen()) {
            WalkSparseFile(file.Size(),
                           [&](std::uint64_t offset, void* buffer, std::size_t length) {
                               return file.ReadAt(offset, buffer, length);
                           },
                           entry.key, 1, sparseRanges);
        }
        if (file.ReadFailed() || (!file.IsOpen() && file.Error() == platform::OpenError::kUnreadable)) failed = true;
    } else {
        sparseName.clear();
    }
    auto element = std::make_unique<CChromiumCacheElement>();
    if (!MakeElement(entry, folder, name, sparseName, std::move(sparseRanges), *element, &reader.mimeTypes))
        return false;
    reader.found.push_back(std::move(element));
    return true;
}

bool CChromiumCache::ParseEntryFile(const unsigned char* head, std::size_t headLength, const unsigned char* tail,
                                    std::size_t tailLength, std::uint64_t fileSize, EntryFile& entry) {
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
    return ParseResponseInfo(tail + (stream0 - tailStart), eof.streamSize, entry);
}

bool CChromiumCache::ParseResponseInfo(const unsigned char* bytes, std::size_t length, EntryFile& entry) {
    if (length < kPickleHeaderSize) return false;
    const std::uint32_t payloadSize = LittleEndian<std::uint32_t>(bytes);
    if (payloadSize > length - kPickleHeaderSize) return false;
    PickleReader pickle(bytes + kPickleHeaderSize, payloadSize);
    std::uint32_t flags = 0, extraFlags = 0;
    if (!pickle.ReadUInt32(flags)) return false;
    if ((flags & kInfoHasExtraFlags) && !pickle.ReadUInt32(extraFlags)) return false;
    std::int64_t requestTime = 0, responseTime = 0, originalResponseTime = 0;
    if (!pickle.ReadInt64(requestTime) || !pickle.ReadInt64(responseTime)) return false;
    if ((extraFlags & kExtraHasOriginalResponseTime) && !pickle.ReadInt64(originalResponseTime)) return false;
    if (!pickle.ReadString(entry.head)) return false;
    entry.infoFlags = flags;
    entry.responseTime = responseTime;
    return true;
}

void CChromiumCache::ParseSparseFile(const unsigned char* bytes, std::size_t length, std::string_view key,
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

void CChromiumCache::WalkSparseFile(std::uint64_t length, const ReadAt& read, std::string_view key,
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

std::string CChromiumCache::UrlFromKey(std::string_view key) {
    // URLs hold no spaces: the parts of a key before the URL are separated
    // from it by one.
    const std::size_t space = key.rfind(' ');
    if (space != std::string_view::npos) key.remove_prefix(space + 1);
    // Older keys carry only numeric prefixes such as "1/0/".
    for (;;) {
        std::size_t i = 0;
        while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
        if (i == 0 || i >= key.size() || key[i] != '/') break;
        key.remove_prefix(i + 1);
    }
    if (key.rfind("_dk_", 0) == 0) key.remove_prefix(4);
    return std::string(key);
}

std::int64_t CChromiumCache::UnixTimeOf(std::int64_t microsecondsSince1601) {
    if (microsecondsSince1601 <= 0) return 0;
    return microsecondsSince1601 / kMicrosecondsPerSecond - kSecondsFrom1601To1970;
}

bool CChromiumCache::MakeElement(const EntryFile& entry, const std::wstring& folder, const std::wstring& entryName,
                                 const std::wstring& sparseName, std::vector<Range> sparseRanges,
                                 CChromiumCacheElement& element, CKnownMimeTypes* known) {
    if (!sparseName.empty() && !sparseRanges.empty()) {
        return MakeElement(entry, folder, {entryName, sparseName}, std::move(sparseRanges), true, element, known);
    }
    std::vector<Range> body;
    if (entry.bodySize > 0) body.push_back({0, entry.bodySize, 0, entry.bodyOffset});
    return MakeElement(entry, folder, {entryName}, std::move(body), false, element, known);
}

bool CChromiumCache::MakeElement(const EntryFile& entry, const std::wstring& folder,
                                 std::vector<std::wstring> sourceNames, std::vector<Range> ranges, bool sparse,
                                 CChromiumCacheElement& element, CKnownMimeTypes* known) {
    const HttpResponseHead head = HttpResponseHead::Parse(entry.head);
    // Redirects and error pages hold no media, whatever their URL says.
    if (head.status != 0 && (head.status < 200 || head.status > 299)) return false;

    std::uint64_t declaredTotal = 0;
    if (head.rangeTotal) declaredTotal = *head.rangeTotal;
    else if (head.contentLength && head.status != 206) declaredTotal = *head.contentLength;
    // No body is that large; such a size would only make a save write
    // zeros without end.
    if (declaredTotal > kMaxBodySize) declaredTotal = 0;

    // An ordinary 206 answer holds the bytes its Content-Range names.
    const std::uint64_t first = !sparse && head.status == 206 && head.rangeFirst ? *head.rangeFirst : 0;
    element.m_folder = folder;
    element.m_sourceNames = std::move(sourceNames);
    element.m_ranges = std::move(ranges);
    element.m_dataOutOfBounds = !PlaceRanges(element.m_ranges, first);
    element.m_storedBytes = SortAndMeasure(element.m_ranges);
    std::uint64_t reach = 0;
    for (const Range& r : element.m_ranges) reach = std::max(reach, r.offset + r.length);
    element.m_key = entry.key;
    element.m_bodyCrc.reset();
    if (!sparse && entry.bodyHasCrc) element.m_bodyCrc = entry.bodyCrc;
    // Bytes past a stated total are stored all the same; the file grows to
    // hold them rather than losing them.
    element.m_bodySize = std::max(declaredTotal, reach);
    element.m_partial = element.m_storedBytes < element.m_bodySize;

    element.m_url = platform::AnsiToWide(UrlFromKey(entry.key));
    element.m_localFile = folder + platform::kPathSeparator + element.m_sourceNames.front();
    element.m_time = UnixTimeOf(entry.responseTime);
    element.m_size = static_cast<std::int64_t>(element.m_storedBytes);
    element.m_totalSize = static_cast<std::int64_t>(element.m_bodySize);
    if (head.hasContentType) (known ? *known : m_mimeTypes).Apply(head.contentType, element);
    return true;
}

void CChromiumCache::LocateNow(const CChromiumCacheElement& element, const platform::HeldFolder& folder,
                               std::vector<Range>& ranges, platform::ReadOnlyFile& open, std::uint32_t& openSource,
                               std::optional<std::uint32_t>& crc, RangeCrcs& rangeCrcs) const {
    if (element.m_sourceNames.empty()) throw CCopyError(SaveResult::kEntryChanged);
    platform::ReadOnlyFile entryFile = folder.OpenFile(element.m_sourceNames.front());
    if (!entryFile.IsOpen()) SourceFailed(entryFile);
    std::vector<unsigned char> head, tail;
    EntryFile entry;
    if (!ReadEntryFile(entryFile, head, tail, entry)) {
        if (entryFile.ReadFailed()) SourceFailed(entryFile);
        throw CCopyError(SaveResult::kEntryChanged);
    }
    // Another answer stored under the entry's name since the scan: its
    // bytes are not the ones listed.
    if (entry.key != element.m_key) throw CCopyError(SaveResult::kEntryChanged);

    if (element.m_sourceNames.size() == 1) {
        // The body lies between the key and its end record: found in the
        // file as it is now, and of the size the scan saw.
        const std::uint64_t scanned = ranges.empty() ? 0 : ranges.front().length;
        if (entry.bodySize != scanned || ranges.size() > 1) throw CCopyError(SaveResult::kEntryChanged);
        // Rewritten with a body of the same size: the checksum tells.
        const std::optional<std::uint32_t> crcNow =
            entry.bodyHasCrc ? std::optional<std::uint32_t>(entry.bodyCrc) : std::nullopt;
        if (crcNow != element.m_bodyCrc) throw CCopyError(SaveResult::kEntryChanged);
        for (Range& r : ranges) r.fileOffset = entry.bodyOffset;
        crc = crcNow;
        open = std::move(entryFile);
        openSource = 0;
        return;
    }

    // Stored as ranges: the sparse file must hold the same ranges at the
    // same places as when it was scanned.
    platform::ReadOnlyFile sparse = folder.OpenFile(element.m_sourceNames[1]);
    if (!sparse.IsOpen()) SourceFailed(sparse);
    std::vector<Range> now;
    WalkSparseFile(sparse.Size(),
                   [&](std::uint64_t offset, void* buffer, std::size_t length) { return sparse.ReadAt(offset, buffer, length); },
                   element.m_key, 1, now, &rangeCrcs);
    if (sparse.ReadFailed()) SourceFailed(sparse);
    std::sort(rangeCrcs.begin(), rangeCrcs.end());
    PlaceRanges(now, 0);
    SortAndMeasure(now);
    const auto same = [](const Range& a, const Range& b) {
        return a.offset == b.offset && a.length == b.length && a.source == b.source && a.fileOffset == b.fileOffset;
    };
    if (!std::equal(now.begin(), now.end(), ranges.begin(), ranges.end(), same))
        throw CCopyError(SaveResult::kEntryChanged);
    open = std::move(sparse);
    openSource = 1;
}

void CChromiumCache::CheckRecords(const CChromiumCacheElement& element, const platform::HeldFolder& folder) {
    CChromiumBlockFiles::CFolderFiles files(folder);
    CChromiumBlockFiles walk(files);
    for (const StoredRecord& record : element.m_records) {
        if (walk.StillHolds(record)) continue;
        throw CCopyError(files.Failed() ? SaveResult::kCacheUnreadable : SaveResult::kEntryChanged);
    }
    if (element.m_records.empty()) throw CCopyError(SaveResult::kEntryChanged);
}

bool CChromiumCache::CopyEntry(const CCacheElement& base, const std::wstring& targetPath, bool failIfExists) {
    const auto* element = dynamic_cast<const CChromiumCacheElement*>(&base);
    if (!element) throw CError();
    // Placed where the cache says, its bytes would make a file of more
    // zeros than any disk holds.
    if (element->m_dataOutOfBounds || element->m_bodySize > kMaxBodySize) throw CCopyError(SaveResult::kDataOutOfBounds);
    const platform::HeldFolder folder(element->m_folder);
    if (!folder.IsOpen()) throw CCopyError(SaveResult::kEntryChanged);

    // Where the bytes lie now, checked against what the scan saw. One
    // source is open at a time: a film in a thousand pieces needs no
    // thousand descriptors.
    std::vector<Range> ranges = element->m_ranges;
    platform::ReadOnlyFile file;
    std::uint32_t openSource = UINT32_MAX;
    std::optional<std::uint32_t> expectedCrc;
    RangeCrcs rangeCrcs;
    if (element->m_blockFile) CheckRecords(*element, folder);
    else LocateNow(*element, folder, ranges, file, openSource, expectedCrc, rangeCrcs);

    platform::TargetFile target(targetPath);
    if (!target.IsOpen()) throw CError();

    std::uint64_t written = 0;  // the target's bytes so far
    std::uint32_t crc = 0;
    std::vector<unsigned char> buffer(64 * 1024);
    for (const Range& r : ranges) {
        const std::uint64_t end = r.offset + r.length;  // bounded by kMaxBodySize
        if (end <= written) continue;  // wholly inside bytes already written
        // A gap is a hole, never written zeros.
        if (r.offset > written && !target.Skip(r.offset - written)) throw CError();
        if (r.source != openSource) {
            if (r.source >= element->m_sourceNames.size()) throw CCopyError(SaveResult::kEntryChanged);
            file = platform::ReadOnlyFile();
            file = folder.OpenFile(element->m_sourceNames[r.source]);
            openSource = r.source;
            if (!file.IsOpen()) SourceFailed(file);
        }
        // A range of a sparse file copied whole is checked against the
        // CRC-32 its record keeps.
        const std::uint64_t from = written > r.offset ? written - r.offset : 0;
        std::optional<std::uint32_t> rangeCrc;
        if (from == 0 && !rangeCrcs.empty()) {
            const auto at = std::lower_bound(rangeCrcs.begin(), rangeCrcs.end(), std::make_pair(r.fileOffset, std::uint32_t{0}));
            if (at != rangeCrcs.end() && at->first == r.fileOffset) rangeCrc = at->second;
        }
        std::uint32_t crcOfRange = 0;
        for (std::uint64_t done = from; done < r.length;) {
            if (copy_cancel::Requested()) throw CCopyError(SaveResult::kCancelled);
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), r.length - done));
            // The bytes must all be there: a file that shrank since the scan
            // gives a failed save, not a file with invented zeros.
            if (!file.ReadAt(r.fileOffset + done, buffer.data(), n)) SourceFailed(file);
            if (expectedCrc) crc = CChromiumSimpleIndex::Crc32(buffer.data(), n, crc);
            if (rangeCrc) crcOfRange = CChromiumSimpleIndex::Crc32(buffer.data(), n, crcOfRange);
            if (!target.Write(buffer.data(), n)) throw CError();
            done += n;
        }
        if (rangeCrc && crcOfRange != *rangeCrc) throw CCopyError(SaveResult::kEntryChanged);
        written = end;
    }
    if (element->m_bodySize > written && !target.Skip(element->m_bodySize - written)) throw CError();
    // The browser's own checksum of the body, where it keeps one: bytes
    // rewritten during the copy do not pass.
    if (expectedCrc && crc != *expectedCrc) throw CCopyError(SaveResult::kEntryChanged);
    // A record rewritten while its bytes were copied.
    if (element->m_blockFile) CheckRecords(*element, folder);
    if (!target.Commit(failIfExists)) throw CError();
    return true;
}
