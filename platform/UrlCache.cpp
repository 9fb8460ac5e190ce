#include "platform/UrlCache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <iterator>
#include <new>
#include <string_view>

#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace platform {

namespace {

// ---- The index file as it lies on disk (all integers little-endian) ----

constexpr std::uint32_t kBlockSize = 128;
constexpr std::uint32_t kFirstRecordOffset = 0x4000;
constexpr std::size_t kMaxDirectories = 32;
// Larger index files are refused rather than read into memory.
constexpr std::size_t kMaxIndexSize = 512u * 1024 * 1024;
// A record's texts may all point into one long run of bytes without a NUL;
// each is taken no further than this, so a record never needs more than a
// small buffer whatever the file holds. Real URLs and stored headers are far
// shorter; a file name longer than any file system allows names no file.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
constexpr std::size_t kMaxFileNameBytes = 255;

struct FileHeader {
    char signature[28];
    std::uint32_t fileSize;
    std::uint32_t hashTableOffset;
    std::uint32_t blockCount;
    std::uint32_t blocksInUse;
    std::uint8_t unknown44[28];
    std::uint32_t directoryCount;
};
static_assert(sizeof(FileHeader) == 76);
static_assert(offsetof(FileHeader, hashTableOffset) == 32);
static_assert(offsetof(FileHeader, directoryCount) == 72);

struct DirectoryEntry {
    std::uint32_t fileCount;
    char name[8];  // ASCII, no NUL
};
static_assert(sizeof(DirectoryEntry) == 12);
constexpr std::size_t kDirectoryTableOffset = sizeof(FileHeader);

struct RecordHeader {
    char signature[4];
    std::uint32_t blocks;
};
static_assert(sizeof(RecordHeader) == 8);

struct HashTableHeader {
    RecordHeader record;  // "HASH"
    std::uint32_t nextTableOffset;
    std::uint32_t sequence;
};
static_assert(sizeof(HashTableHeader) == 16);

struct HashEntry {
    std::uint32_t key;
    std::uint32_t recordOffset;
};
static_assert(sizeof(HashEntry) == 8);

// Keys and fill patterns of hash entries that name no record.
constexpr std::uint32_t kKeyDeleted = 1;
constexpr std::uint32_t kKeyFree = 3;
constexpr std::uint32_t kFillBadFood = 0x0BADF00D;
constexpr std::uint32_t kFillDeadBeef = 0xDEADBEEF;

struct UrlRecord {
    RecordHeader record;  // "URL "
    std::uint64_t lastModified;  // FILETIME, UTC
    std::uint64_t lastAccess;    // FILETIME, UTC
    std::uint32_t expiry;        // DOS date and time
    std::uint32_t unknown28;
    std::uint64_t fileSize;
    std::uint8_t unknown40[12];
    std::uint32_t urlOffset;
    std::uint8_t directoryIndex;
    std::uint8_t unknown57[3];
    std::uint32_t fileNameOffset;
    std::uint32_t entryType;
    std::uint32_t headerOffset;
    std::uint32_t headerSize;
    std::uint32_t unknown76;
    std::uint32_t lastSyncTime;  // DOS date (low half) and time (high half), UTC
    std::uint32_t hitCount;
};
static_assert(sizeof(UrlRecord) == 88);
static_assert(offsetof(UrlRecord, fileSize) == 32);
static_assert(offsetof(UrlRecord, urlOffset) == 52);
static_assert(offsetof(UrlRecord, directoryIndex) == 56);
static_assert(offsetof(UrlRecord, fileNameOffset) == 60);
static_assert(offsetof(UrlRecord, headerOffset) == 68);
static_assert(offsetof(UrlRecord, lastSyncTime) == 80);
static_assert(sizeof(UrlRecord) <= kBlockSize);  // a one-block record holds all fields

// The one place where the file's byte order becomes the host's.
std::uint32_t Le(std::uint32_t v) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
std::uint64_t Le(std::uint64_t v) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    std::uint64_t out = 0;
    for (int i = 7; i >= 0; --i) out = out << 8 | b[i];
    return out;
}

// Copies a structure out of the bytes; the caller has checked the length.
template <typename T>
T Load(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T out;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return out;
}

bool HasSignature(const char (&field)[4], const char* expected) { return std::memcmp(field, expected, 4) == 0; }

// A NUL-terminated string at offset, cut at the end of the bytes or after
// maxLength bytes when it has no NUL before; false when the offset lies
// outside.
bool StringAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t maxLength, std::string_view& out) {
    if (offset >= bytes.size()) return false;
    const auto* begin = reinterpret_cast<const char*>(bytes.data() + offset);
    const std::size_t room = std::min(bytes.size() - offset, maxLength);
    const void* nul = std::memchr(begin, 0, room);
    out = std::string_view(begin, nul ? static_cast<const char*>(nul) - begin : room);
    return true;
}

// A directory or file name from the index is only ever one plain name: a
// separator, "." or ".." would let the index name a file outside the cache.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\") == std::string_view::npos;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

FileTime MakeFileTime(std::uint64_t ticks) {
    return FileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}
std::uint64_t Ticks(const FileTime& t) { return std::uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; }

// DOS date in the low half, DOS time in the high half. A zero date, and a
// date or time whose fields are out of range, give "no time".
FileTime DosDateTimeToFileTime(std::uint32_t value) {
    const unsigned date = value & 0xFFFF, time = value >> 16;
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
    const unsigned second = (time & 0x1F) * 2, minute = (time >> 5) & 0x3F, hour = time >> 11;
    if (date == 0 || day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || second > 59) return {};
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return MakeFileTime(static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond));
}

// The index's strings are ASCII in practice; those are widened in place
// into the reused string. Anything else goes through the locale's decoding.
void Widen(std::string_view bytes, std::wstring& out) {
    // Widened and checked in one pass without an early exit, which the
    // compiler does many characters at a time.
    out.resize(bytes.size());
    unsigned char high = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        high |= c;
        out[i] = static_cast<wchar_t>(c);
    }
    if (high >= 0x80) out = AnsiToWide(bytes);
}

thread_local std::uint32_t t_lastError = kErrorSuccess;

// Fill's answer for a record that cannot be handed out at all; never seen
// outside this file.
constexpr std::uint32_t kSkipRecord = 0xFFFFFFFF;

UrlCache* Fail(std::uint32_t error) {
    t_lastError = error;
    return nullptr;
}

}  // namespace

// ---- UrlCache ----

UrlCache::UrlCache(std::vector<std::uint8_t> bytes, std::wstring cacheFolder)
    : m_bytes(std::move(bytes)), m_size(m_bytes.size()), m_cacheFolder(std::move(cacheFolder)) {
    ReadHeader();
}

UrlCache::UrlCache(int descriptor, std::uint64_t size, std::wstring cacheFolder)
    : m_descriptor(descriptor), m_size(size), m_cacheFolder(std::move(cacheFolder)) {
    ReadHeader();
}

UrlCache::~UrlCache() { CloseDescriptor(m_descriptor); }

std::span<const std::uint8_t> UrlCache::Bytes(std::uint64_t offset, std::uint64_t length, Window& window) {
    if (offset > m_size || length > m_size - offset) return {};
    if (m_descriptor < 0) return std::span<const std::uint8_t>(m_bytes).subspan(offset, length);
    const std::uint64_t windowEnd = window.start + window.bytes.size();
    if (offset >= window.start && offset + length <= windowEnd)
        return std::span<const std::uint8_t>(window.bytes).subspan(offset - window.start, length);
    // Records mostly follow one another: bytes just past the window start a
    // large new one. Elsewhere little more than what is wanted is read, so
    // that an index whose tables name records in no order costs one small
    // read per record.
    const bool ahead = window.bytes.empty() || (offset >= windowEnd && offset - windowEnd < kWindowBytes);
    const std::uint64_t want = std::max<std::uint64_t>(length, ahead ? kWindowBytes : kSmallReadBytes);
    window.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, m_size - offset)));
    window.start = offset;
    std::size_t done = 0;
    while (done < window.bytes.size()) {
        const long long got = ReadAt(m_descriptor, offset + done, window.bytes.data() + done, window.bytes.size() - done, m_size);
        if (got < 0) m_readFailed = true;
        if (got <= 0) break;  // 0: shrunk since it was measured; what was there is kept
        done += static_cast<std::size_t>(got);
    }
    window.bytes.resize(done);
    if (length > done) return {};
    return std::span<const std::uint8_t>(window.bytes).first(static_cast<std::size_t>(length));
}

void UrlCache::ReadHeader() {
    if (m_size < sizeof(FileHeader) || m_size > kMaxIndexSize) return;
    const std::span<const std::uint8_t> headerBytes = Bytes(0, sizeof(FileHeader), m_recordWindow);
    if (headerBytes.empty()) return;
    const auto header = Load<FileHeader>(headerBytes, 0);
    const std::string_view signature(header.signature, sizeof header.signature);
    m_valid = signature.starts_with("Client UrlCache MMF Ver 5.2") || signature.starts_with("WINE URLCache Ver ");
    if (!m_valid) return;

    const std::size_t roomForDirectories = static_cast<std::size_t>((m_size - kDirectoryTableOffset) / sizeof(DirectoryEntry));
    const std::size_t count = std::min<std::size_t>({Le(header.directoryCount), kMaxDirectories, roomForDirectories});
    const std::span<const std::uint8_t> table = Bytes(kDirectoryTableOffset, count * sizeof(DirectoryEntry), m_recordWindow);
    for (std::size_t i = 0; i < count && !table.empty(); ++i) {
        const auto entry = Load<DirectoryEntry>(table, i * sizeof(DirectoryEntry));
        std::string_view name(entry.name, sizeof entry.name);
        name = name.substr(0, name.find('\0'));
        m_directories.push_back({IsPlainName(name) ? AnsiToWide(name) : std::wstring()});
    }

    m_table = 0;
    const std::uint32_t first = Le(header.hashTableOffset);
    if (const std::uint64_t blocks = WholeRecordAt(first, "HASH"); blocks != 0 && Claim(first, blocks)) {
        m_table = first;
        m_tableBlocks = blocks;
    }
}

bool UrlCache::Claim(std::uint32_t offset, std::uint64_t blocks) {
    const std::uint64_t begin = offset / kBlockSize;
    const std::uint64_t end = begin + blocks;
    auto after = m_claimed.upper_bound(begin);
    if (after != m_claimed.end() && after->first < end) return false;
    if (after != m_claimed.begin() && std::prev(after)->second > begin) return false;
    // Ranges that touch become one: in a sound index the records mostly lie
    // one after another, and the set stays small however many there are.
    if (after != m_claimed.begin() && std::prev(after)->second == begin) {
        const auto before = std::prev(after);
        before->second = end;
        if (after != m_claimed.end() && after->first == end) {
            before->second = after->second;
            m_claimed.erase(after);
        }
        return true;
    }
    if (after != m_claimed.end() && after->first == end) {
        const std::uint64_t last = after->second;
        m_claimed.erase(after++);
        m_claimed.emplace_hint(after, begin, last);
        return true;
    }
    m_claimed.emplace_hint(after, begin, end);
    return true;
}

std::uint64_t UrlCache::WholeRecordAt(std::uint64_t offset, const char* signature) {
    if (offset < kFirstRecordOffset || offset % kBlockSize != 0) return 0;
    const std::span<const std::uint8_t> bytes = Bytes(offset, sizeof(RecordHeader), m_recordWindow);
    if (bytes.empty()) return 0;
    const auto header = Load<RecordHeader>(bytes, 0);
    const std::uint64_t blocks = Le(header.blocks);
    if (blocks == 0 || blocks > (m_size - offset) / kBlockSize || !HasSignature(header.signature, signature)) return 0;
    return blocks;
}

bool UrlCache::FindNextRecord() {
    while (m_table != 0) {
        // The blocks claimed for the table are what is read of it, whatever
        // its header says by now.
        const std::span<const std::uint8_t> table = Bytes(m_table, m_tableBlocks * kBlockSize, m_tableWindow);
        if (table.size() < sizeof(HashTableHeader)) {
            m_table = 0;  // no longer there to be read
            break;
        }
        const std::size_t entries = (table.size() - sizeof(HashTableHeader)) / sizeof(HashEntry);
        while (m_entry < entries) {
            const auto entry = Load<HashEntry>(table, sizeof(HashTableHeader) + m_entry * sizeof(HashEntry));
            ++m_entry;
            const std::uint32_t key = Le(entry.key), offset = Le(entry.recordOffset);
            if (key == kKeyDeleted || key == kKeyFree || key == offset) continue;
            if (key == kFillBadFood || key == kFillDeadBeef || offset == kFillBadFood || offset == kFillDeadBeef) continue;
            const std::uint64_t blocks = WholeRecordAt(offset, "URL ");
            if (blocks == 0 || !Claim(offset, blocks)) continue;
            m_pending = offset;
            m_pendingBlocks = blocks;
            m_pendingValid = true;
            return true;
        }
        // On to the next table of the chain, unless the chain ends, leaves
        // the file or comes back onto blocks already read.
        const std::uint32_t next = Le(Load<HashTableHeader>(table, 0).nextTableOffset);
        m_table = 0;
        m_entry = 0;
        if (const std::uint64_t blocks = WholeRecordAt(next, "HASH"); blocks != 0 && Claim(next, blocks)) {
            m_table = next;
            m_tableBlocks = blocks;
        }
    }
    return false;
}

std::uint32_t UrlCache::Next(UrlCacheEntryInfo* buffer, std::uint32_t* size) {
    if (!size) return kErrorInvalidParameter;
    for (;;) {
        if (!m_pendingValid && !FindNextRecord()) return m_readFailed ? kErrorAccessDenied : kErrorNoMoreItems;
        const std::span<const std::uint8_t> record = Bytes(m_pending, m_pendingBlocks * kBlockSize, m_recordWindow);
        // A record that can no longer be read is passed over.
        const std::uint32_t result = record.empty() ? kSkipRecord : Fill(record, buffer, size);
        if (result == kErrorInsufficientBuffer) return result;
        m_pendingValid = false;
        if (result != kSkipRecord) return result;
    }
}

std::uint32_t UrlCache::Fill(std::span<const std::uint8_t> record, UrlCacheEntryInfo* buffer, std::uint32_t* size) {
    const auto fields = Load<UrlRecord>(record, 0);
    std::string_view text;

    bool hasUrl = false;
    if (const std::uint32_t at = Le(fields.urlOffset); at != 0 && StringAt(record, at, kMaxTextBytes, text)) {
        Widen(text, m_url);
        hasUrl = true;
    }

    bool hasFile = false;
    if (const std::uint32_t at = Le(fields.fileNameOffset);
        at != 0 && StringAt(record, at, kMaxFileNameBytes + 1, text) && text.size() <= kMaxFileNameBytes && IsPlainName(text)) {
        const unsigned index = fields.directoryIndex;
        const bool inFolder = index >= 0xFE;
        if (inFolder || (index < m_directories.size() && !m_directories[index].name.empty())) {
            Widen(text, m_name);
            m_localFile.assign(m_cacheFolder).push_back(kPathSeparator);
            if (!inFolder) m_localFile.append(m_directories[index].name).push_back(kPathSeparator);
            m_localFile.append(m_name);
            hasFile = true;
        }
    }

    // The stored size may overstate what the record holds; the text ends at
    // the record's end or its first NUL, whichever comes first.
    bool hasHeaders = false;
    if (const std::uint32_t at = Le(fields.headerOffset); at != 0 && at < record.size()) {
        const std::size_t length = std::min<std::size_t>({Le(fields.headerSize), record.size() - at, kMaxTextBytes});
        std::string_view bytes(reinterpret_cast<const char*>(record.data() + at), length);
        Widen(bytes.substr(0, bytes.find('\0')), m_headers);
        hasHeaders = true;
    }

    // Decoding never gives more characters than bytes, so with the caps
    // above the size always fits the 32-bit answer; it is worked out in 64
    // bits all the same, and a record that would not fit is passed over.
    auto chars = [](bool present, const std::wstring& s) -> std::uint64_t { return present ? s.size() + 1 : 0; };
    const std::uint64_t needed = sizeof(UrlCacheEntryInfo) + sizeof(wchar_t) * (chars(hasUrl, m_url) + chars(hasFile, m_localFile) +
                                                                                 chars(hasHeaders, m_headers));
    if (needed > UINT32_MAX) return kSkipRecord;
    if (!buffer || *size < needed) {
        *size = static_cast<std::uint32_t>(needed);
        return kErrorInsufficientBuffer;
    }

    auto* info = new (buffer) UrlCacheEntryInfo{};
    info->dwStructSize = sizeof(UrlCacheEntryInfo);
    auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<std::uint8_t*>(buffer) + sizeof(UrlCacheEntryInfo));
    auto place = [&out](const std::wstring& s) {
        wchar_t* start = out;
        std::copy(s.begin(), s.end(), out);
        out += s.size();
        *out++ = L'\0';
        return start;
    };
    if (hasUrl) info->lpszSourceUrlName = place(m_url);
    if (hasFile) info->lpszLocalFileName = place(m_localFile);
    if (hasHeaders) {
        info->lpHeaderInfo = place(m_headers);
        info->dwHeaderInfoSize = static_cast<std::uint32_t>(m_headers.size());
    }
    info->CacheEntryType = Le(fields.entryType);
    info->dwHitRate = Le(fields.hitCount);
    info->dwUseCount = 0;
    const std::uint64_t fileSize = Le(fields.fileSize);
    info->dwSizeLow = static_cast<std::uint32_t>(fileSize);
    info->dwSizeHigh = static_cast<std::uint32_t>(fileSize >> 32);
    info->LastModifiedTime = MakeFileTime(Le(fields.lastModified));
    info->LastAccessTime = MakeFileTime(Le(fields.lastAccess));
    info->ExpireTime = DosDateTimeToFileTime(Le(fields.expiry));
    info->LastSyncTime = DosDateTimeToFileTime(Le(fields.lastSyncTime));
    return kErrorSuccess;
}

// ---- Where the cache lies ----

std::wstring DefaultUrlCacheFolder() {
    std::wstring prefix;
    if (const char* value = std::getenv("WINEPREFIX"); value && value[0] == '/') {
        prefix = WidePath(value);
    } else {
        const std::wstring home = HomeFolder();
        if (home.empty()) return {};
        prefix = home + L"/.wine";
    }
    const std::wstring users = prefix + L"/drive_c/users";

    // Wine names the user's profile folder after the login name; look there
    // first, then in the other profiles in name order so the choice does
    // not depend on the order the file system lists them in.
    std::vector<std::wstring> names;
    for (const FolderEntry& entry : ListFolder(users)) {
        if (entry.isDirectory) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    if (const char* login = std::getenv("USER"); login && *login) {
        const std::wstring own = WidePath(login);
        if (auto it = std::find(names.begin(), names.end(), own); it != names.end()) std::rotate(names.begin(), it, it + 1);
    }

    static constexpr const wchar_t* kPlaces[] = {
        L"AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5",
        L"AppData/Local/Microsoft/Windows/INetCache/Content.IE5",
        L"Local Settings/Temporary Internet Files/Content.IE5",
    };
    for (const std::wstring& name : names) {
        for (const wchar_t* place : kPlaces) {
            std::wstring folder = users + L'/' + name + L'/' + place;
            if (IsDirectory(folder)) return folder;
        }
    }
    return {};
}

// ---- The enumeration calls ----

namespace {

UrlCache* StartWalk(std::unique_ptr<UrlCache> cache, UrlCacheEntryInfo* buffer, std::uint32_t* size) {
    if (!cache->IsValid()) return Fail(cache->ReadFailed() ? kErrorAccessDenied : kErrorInvalidData);
    // Like the system call, a first record that does not fit gives no
    // handle: the caller starts again with a larger buffer.
    if (const std::uint32_t result = cache->Next(buffer, size); result != kErrorSuccess) return Fail(result);
    t_lastError = kErrorSuccess;
    return cache.release();
}

}  // namespace

UrlCache* FindFirstUrlCacheEntryInBytes(std::vector<std::uint8_t> bytes, const std::wstring& cacheFolder,
                                        UrlCacheEntryInfo* buffer, std::uint32_t* size) {
    if (!size) return Fail(kErrorInvalidParameter);
    return StartWalk(std::make_unique<UrlCache>(std::move(bytes), cacheFolder), buffer, size);
}

UrlCache* FindFirstUrlCacheEntry(const std::wstring& cacheFolder, UrlCacheEntryInfo* buffer, std::uint32_t* size) {
    if (!size) return Fail(kErrorInvalidParameter);
    const std::wstring folder = cacheFolder.empty() ? DefaultUrlCacheFolder() : cacheFolder;
    if (folder.empty()) return Fail(kErrorFileNotFound);
    // Only a regular file is read, so a FIFO or a device under the index's
    // name cannot hang or flood the scan, and no further than its size when
    // opened. It is read as the walk goes, not held whole.
    const RegularFile file = OpenRegularFile(folder + L"/index.dat", LinkPolicy::kRefuse);
    if (file.descriptor < 0) return Fail(file.error == OpenError::kMissing ? kErrorFileNotFound : kErrorAccessDenied);
    if (file.size > kMaxIndexSize) {
        CloseDescriptor(file.descriptor);
        return Fail(kErrorAccessDenied);
    }
    return StartWalk(std::make_unique<UrlCache>(file.descriptor, file.size, folder), buffer, size);
}

bool FindNextUrlCacheEntry(UrlCache* handle, UrlCacheEntryInfo* buffer, std::uint32_t* size) {
    if (!handle) {
        Fail(kErrorInvalidParameter);
        return false;
    }
    const std::uint32_t result = handle->Next(buffer, size);
    t_lastError = result;
    return result == kErrorSuccess;
}

bool FindCloseUrlCache(UrlCache* handle) {
    if (!handle) {
        Fail(kErrorInvalidParameter);
        return false;
    }
    delete handle;
    return true;
}

std::uint32_t GetUrlCacheLastError() { return t_lastError; }

// ---- Time conversions ----

bool FileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    const std::uint64_t ticks = Ticks(utc);
    if (ticks >= 0x8000000000000000ull) return false;
    const std::int64_t seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!::localtime_r(&t, &parts)) return false;
    const std::int64_t shifted = static_cast<std::int64_t>(ticks) + static_cast<std::int64_t>(parts.tm_gmtoff) * kTicksPerSecond;
    if (shifted < 0) return false;
    local = MakeFileTime(static_cast<std::uint64_t>(shifted));
    return true;
}

bool FileTimeToSystemTime(const FileTime& time, SystemTime& out) {
    const std::uint64_t ticks = Ticks(time);
    if (ticks >= 0x8000000000000000ull) return false;
    const std::int64_t totalSeconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
    const std::int64_t days = totalSeconds / 86400;  // since 1601-01-01
    const std::int64_t secondOfDay = totalSeconds % 86400;
    // Civil date from days since 1970 (proleptic Gregorian).
    const std::int64_t z = days + DaysFromCivil(1601, 1, 1) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    if (y > 30827) return false;
    out.wYear = static_cast<std::uint16_t>(y);
    out.wMonth = static_cast<std::uint16_t>(m);
    out.wDay = static_cast<std::uint16_t>(d);
    out.wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    out.wHour = static_cast<std::uint16_t>(secondOfDay / 3600);
    out.wMinute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
    out.wSecond = static_cast<std::uint16_t>(secondOfDay % 60);
    out.wMilliseconds = static_cast<std::uint16_t>(ticks % kTicksPerSecond / 10'000);
    return true;
}

}  // namespace platform
