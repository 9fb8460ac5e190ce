#include "caches/OperaCache.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/ContentType.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace {

// The file header of dcache4.url. Only the low-order byte of each size
// field is used; the two leading words carry nothing the reader needs.
struct IndexHeader {
    std::uint8_t word0[4];
    std::uint8_t word1[4];
    std::uint8_t tagSize[2];
    std::uint8_t lengthSize[2];
};
static_assert(sizeof(IndexHeader) == 12, "dcache4.url header is 12 bytes");

// Widest integer each sub-record value may carry.
constexpr std::size_t kTimeBytes = 8;
constexpr std::size_t kStatusBytes = 4;
constexpr std::size_t kSizeBytes = 8;  // entries of 4 GiB and more need more than four

// Every integer of the index is big-endian; this is the one place where
// that order is undone. count is at most 8.
std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// A tag with its most significant bit set is a flag: no length, no value.
bool IsFlag(std::uint64_t tag, unsigned tagSize) { return (tag >> (8 * tagSize - 1)) & 1; }

bool UsableFieldSizes(unsigned tagSize, unsigned lengthSize) {
    return tagSize >= 1 && tagSize <= COperaCache::kMaxFieldSize && lengthSize >= 1 &&
           lengthSize <= COperaCache::kMaxFieldSize;
}

// Reads count bytes when that many are left of the bytes the index may take.
bool ReadExact(std::FILE* file, void* buffer, std::size_t count, std::uint64_t& left) {
    if (count > left) return false;
    left -= count;
    return count == 0 || std::fread(buffer, 1, count, file) == count;
}

// Text runs to its first NUL or to the end of its value.
std::string_view TextOf(const std::uint8_t* value, std::size_t length) {
    std::string_view text(reinterpret_cast<const char*>(value), length);
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// An integer value no wider than its field; false for a wider one.
bool UnsignedOf(const std::uint8_t* value, std::size_t length, std::size_t fieldBytes, std::uint64_t& out) {
    if (length > fieldBytes) return false;
    out = BigEndian(value, length);
    return true;
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

}  // namespace

COperaCache::~COperaCache() {
    if (m_indexFile) std::fclose(m_indexFile);
}

std::wstring COperaCache::FindDefaultCacheFolder() {
    const std::wstring home = platform::HomeFolder();
    if (home.empty()) return {};
    const std::wstring folder = home + L"/.opera/cache";
    return platform::IsDirectory(folder) ? folder : std::wstring();
}

bool COperaCache::IsSafeRelativeName(const std::wstring& name) {
    if (!name.empty() && IsSeparator(name[0])) return false;    // absolute
    if (name.size() >= 2 && name[1] == L':') return false;     // a Windows drive
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        const std::wstring_view part(name.data() + start, end - start);
        if (part == L"..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != L".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::wstring COperaCache::GetLocalPath(const CCacheElement& element) const {
    // The index is input like any other: a name that leaves the cache folder
    // must not let a preview or a copy reach the user's other files.
    if (!IsSafeRelativeName(element.m_localFile)) return {};
    std::wstring path = m_cacheFolder + platform::kPathSeparator + element.m_localFile;
    for (std::size_t i = m_cacheFolder.size() + 1; i < path.size(); ++i) {
        if (path[i] == L'\\') path[i] = platform::kPathSeparator;
    }
    return path;
}

void COperaCache::Open() {
    if (m_cacheFolder.empty()) m_cacheFolder = FindDefaultCacheFolder();
}

void COperaCache::ReadEntries() {
    try {
        ReadIndex();
    } catch (const CError&) {
        // A missing or unreadable index means an Opera scan that finds
        // nothing; whatever was read before the failure stays listed.
        if (m_indexFile) {
            std::fclose(m_indexFile);
            m_indexFile = nullptr;
        }
        m_unreadable = true;
    }
}

bool COperaCache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    // Checked again now: a name may have become a link since the scan.
    const std::wstring source = GetLocalPath(element);
    if (source.empty() || !StaysInCache(source) || !platform::CopyFile(source, targetPath, failIfExists)) throw CError();
    return true;
}

bool COperaCache::NameStaysInside(const std::wstring& name) {
    if (!m_names || m_names->Folder() != m_cacheFolder) m_names.emplace(m_cacheFolder);
    std::wstring relative = name;
    for (wchar_t& c : relative) {
        if (c == L'\\') c = platform::kPathSeparator;
    }
    return m_names->Find(relative).inside;
}

void COperaCache::ReadIndex() {
    // Without a folder the index path would be taken from the root.
    if (m_cacheFolder.empty()) throw CError();
    // Only a regular file is read, and no further than it was long when
    // opened: a FIFO or a device under the index's name must not hang a scan.
    std::uint64_t size = 0;
    m_indexFile = platform::OpenCacheFile(m_cacheFolder + platform::kPathSeparator + kIndexFileName,
                                          platform::LinkPolicy::kRefuse, size);
    if (!m_indexFile) throw CError();
    // The stream reads into a buffer kept from scan to scan: a fresh one
    // would be the first large allocation after the last scan's entries were
    // freed, and would pay for tidying all of their memory at once.
    m_streamBuffer.resize(kStreamBufferSize);
    std::setvbuf(m_indexFile, m_streamBuffer.data(), _IOFBF, m_streamBuffer.size());
    ReadIndexFrom(m_indexFile, size);
    const bool failed = std::ferror(m_indexFile) != 0;
    std::fclose(m_indexFile);
    m_indexFile = nullptr;
    if (failed) throw CError();
}

void COperaCache::ReadIndexFrom(std::FILE* file, std::uint64_t size) {
    std::uint64_t left = size;
    IndexHeader header;
    if (!ReadExact(file, &header, sizeof header, left)) return;  // shorter than a header: no records
    const unsigned tagSize = header.tagSize[1];
    const unsigned lengthSize = header.lengthSize[1];
    // Zero-width tags would never reach the end of the file, and wider
    // fields than four bytes state lengths no record of this cache has.
    if (!UsableFieldSizes(tagSize, lengthSize)) return;

    m_record.resize(kMaxRecordLength);
    // Conversions depend on the locale, which may change between scans;
    // the cache's files change too.
    m_mimeTypes.Clear();
    m_names.reset();
    std::uint8_t field[kMaxFieldSize];
    for (;;) {
        if (!ReadExact(file, field, tagSize, left)) break;
        const std::uint64_t tag = BigEndian(field, tagSize);
        if (IsFlag(tag, tagSize)) continue;
        if (!ReadExact(file, field, lengthSize, left)) break;
        const std::uint64_t length = BigEndian(field, lengthSize);

        if (tag != kTagUrlRecord || length > kMaxRecordLength) {
            // Not a record the reader uses (or one longer than any it takes):
            // step over its payload. A payload that runs past the end of the
            // file leaves nothing more to read.
            if (length > left) break;
            left -= length;
            if (length != 0 && std::fseek(file, static_cast<long>(length), SEEK_CUR) != 0) break;
            continue;
        }
        // A record cut short by the end of the file (an index being written)
        // is dropped rather than listed half read.
        if (!ReadExact(file, m_record.data(), static_cast<std::size_t>(length), left)) break;
        ReadUrlRecord(m_record.data(), static_cast<std::size_t>(length), tagSize, lengthSize);
    }
}

void COperaCache::ReadUrlRecord(const std::uint8_t* payload, std::size_t length, unsigned tagSize,
                                unsigned lengthSize) {
    if (!payload || length == 0 || !UsableFieldSizes(tagSize, lengthSize)) return;

    // Values point into the payload until the record has proved well formed;
    // only then is an element built, from this record's bytes alone.
    std::string_view url, mimeType, fileName;
    bool haveMimeType = false;
    std::uint64_t time = 0, status = 0, size = 0;

    std::size_t pos = 0;
    while (pos < length) {
        // A record whose sub-records do not fit it exactly is corrupt: it is
        // skipped as a whole.
        if (length - pos < tagSize) return;
        const std::uint64_t tag = BigEndian(payload + pos, tagSize);
        pos += tagSize;
        if (IsFlag(tag, tagSize)) continue;
        if (length - pos < lengthSize) return;
        const std::uint64_t valueLength = BigEndian(payload + pos, lengthSize);
        pos += lengthSize;
        if (valueLength > length - pos) return;
        const std::uint8_t* value = payload + pos;
        const auto n = static_cast<std::size_t>(valueLength);
        pos += n;

        switch (tag) {
        case kTagUrl: url = TextOf(value, n); break;
        case kTagTime:
            if (!UnsignedOf(value, n, kTimeBytes, time)) return;
            break;
        case kTagStatus:
            if (!UnsignedOf(value, n, kStatusBytes, status)) return;
            break;
        case kTagSize:
            if (!UnsignedOf(value, n, kSizeBytes, size)) return;
            break;
        case kTagMimeType:
            mimeType = TextOf(value, n);
            haveMimeType = true;
            break;
        case kTagFileName: fileName = TextOf(value, n); break;
        default: break;  // other sub-records carry nothing the reader lists
        }
    }
    if (status != kStatusLoaded) return;

    auto element = std::make_unique<CCacheElement>();
    element->m_localFile = platform::AnsiToWide(fileName);
    if (!IsSafeRelativeName(element->m_localFile) || !NameStaysInside(element->m_localFile)) return;
    element->m_url = platform::AnsiToWide(url);
    element->m_time = static_cast<std::int64_t>(time);
    element->m_size = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
    if (haveMimeType) {
        m_mimeTypes.Apply(mimeType, *element);
    }
    m_entries.push_back(std::move(element));
}
