#include "core/IECache.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CopyCancel.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"

namespace {

constexpr std::uint32_t kInitialBufferSize = 4096;
// Distinct content types a scan remembers.
constexpr std::size_t kKeptTypes = 64;

// The value of the header's Content-Type field, as ContentTypeFromHeader
// takes it, within header.
std::wstring_view ContentTypeOfHeader(std::wstring_view header) {
    // The field name in any letter case. Only ASCII letters matter for it,
    // so it is compared without the locale.
    constexpr std::wstring_view kField = L"CONTENT-TYPE:";
    auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; };
    std::size_t a = std::wstring_view::npos;
    for (std::size_t i = 0; i + kField.size() <= header.size(); ++i) {
        std::size_t j = 0;
        while (j < kField.size() && upper(header[i + j]) == kField[j]) ++j;
        if (j == kField.size()) {
            a = i;
            break;
        }
    }
    if (a == std::wstring_view::npos) return {};
    const std::size_t b = header.find(L'\n', a);
    if (b == std::wstring_view::npos) return {};
    // The value is taken to start after ": " and to end before "\r\n".
    // The line feed lies at least one character past the colon, so a + 14
    // is never beyond the text's end.
    if (b < a + 15) return header.substr(a + 14);
    return header.substr(a + 14, b - a - 15);
}

// Whether the name, relative to the cache folder, stays inside it. An ASCII
// name is its own file-system spelling and is looked up as it is.
bool StaysInside(platform::CacheFolderNames& names, std::wstring_view relative, std::string& scratch) {
    scratch.resize(relative.size());
    for (std::size_t i = 0; i < relative.size(); ++i) {
        if (relative[i] < 0 || relative[i] >= 0x80) return names.Find(std::wstring(relative)).inside;
        scratch[i] = static_cast<char>(relative[i]);
    }
    return names.FindNative(scratch).inside;
}

}  // namespace

// ---- UrlCacheEnumerator ----

CIECache::UrlCacheEnumerator::UrlCacheEnumerator(std::wstring cacheFolder) : m_cacheFolder(std::move(cacheFolder)) {}

CIECache::UrlCacheEnumerator::~UrlCacheEnumerator() { Release(); }

void CIECache::UrlCacheEnumerator::PrepareBuffer(std::uint32_t size) {
    if (m_bufferSize < size) {
        m_buffer.reset();
        m_buffer = std::make_unique<std::uint8_t[]>(size);
        m_bufferSize = size;
    }
    // No clearing between records: every answer writes its own header and
    // its texts whole, each with its end.
}

const platform::UrlCacheEntryInfo* CIECache::UrlCacheEnumerator::First() {
    if (m_handle) {
        platform::FindCloseUrlCache(m_handle);
        m_handle = nullptr;
    }
    std::uint32_t size = kInitialBufferSize;
    for (;;) {
        PrepareBuffer(size);
        size = m_bufferSize;
        m_handle = platform::FindFirstUrlCacheEntry(m_cacheFolder, Record(), &size);
        if (m_handle) return Record();
        // Asking again is only worth it when the answer is a larger buffer;
        // any other answer would repeat the same failure for ever.
        if (platform::GetUrlCacheLastError() != platform::kErrorInsufficientBuffer || size <= m_bufferSize) return nullptr;
    }
}

const platform::UrlCacheEntryInfo* CIECache::UrlCacheEnumerator::Next() {
    if (!m_handle) return nullptr;
    std::uint32_t size = m_bufferSize;
    for (;;) {
        PrepareBuffer(size);
        size = m_bufferSize;
        if (platform::FindNextUrlCacheEntry(m_handle, Record(), &size)) return Record();
        if (platform::GetUrlCacheLastError() != platform::kErrorInsufficientBuffer || size <= m_bufferSize) return nullptr;
    }
}

void CIECache::UrlCacheEnumerator::Release() {
    m_buffer.reset();
    m_bufferSize = 0;
    if (m_handle) {
        platform::FindCloseUrlCache(m_handle);
        m_handle = nullptr;
    }
}

// ---- CIECache ----

std::wstring CIECache::GetLocalPath(const CCacheElement& element) const { return element.m_localFile; }

std::wstring CIECache::CacheFolderInUse() const {
    return m_cacheFolder.empty() ? platform::DefaultUrlCacheFolder() : m_cacheFolder;
}

void CIECache::ReadEntries() {
    const std::wstring folder = CacheFolderInUse();
    platform::CacheFolderNames names(folder);
    UrlCacheEnumerator records(folder);
    const platform::UrlCacheEntryInfo* first = records.First();
    if (!first) {
        const std::uint32_t error = platform::GetUrlCacheLastError();
        m_unreadable = error == platform::kErrorFileNotFound || error == platform::kErrorAccessDenied;
    }
    struct KnownType {
        CEntryText text;
        ContentType type = CT_UNKNOWN;
    };
    std::vector<KnownType> types;
    std::string scratch;
    for (const platform::UrlCacheEntryInfo* record = first; record; record = records.Next()) {
        if (record->CacheEntryType & (platform::kCookieCacheEntry | platform::kUrlHistoryCacheEntry)) continue;
        if (!record->lpHeaderInfo) continue;
        // A record that names no address or no file can be neither shown,
        // previewed nor saved; it is left out and the walk goes on.
        if (!record->lpszSourceUrlName || !record->lpszLocalFileName) continue;
        // The file lies in the cache folder by its name; a folder or file
        // that is a link must not lead out of it.
        const std::wstring_view localFile = record->lpszLocalFileName;
        if (localFile.size() <= folder.size() + 1 || localFile.compare(0, folder.size(), folder) != 0 ||
            localFile[folder.size()] != platform::kPathSeparator || !StaysInside(names, localFile.substr(folder.size() + 1), scratch))
            continue;

        auto element = NewEntry<CCacheElement>();
        element->m_url = CEntryText::InArena(m_arena, record->lpszSourceUrlName);
        element->m_localFile = CEntryText::InArena(m_arena, localFile);
        // Both halves: entries of 2 GiB and more are real. A size beyond what
        // the signed field holds is no real size; it is shown as the largest.
        const std::uint64_t size = std::uint64_t{record->dwSizeHigh} << 32 | record->dwSizeLow;
        element->m_size = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
        // Entries share a handful of types: each is converted once and its
        // text shared (a hostile index's thousands are not all kept).
        const std::wstring_view contentType = ContentTypeOfHeader(record->lpHeaderInfo);
        const KnownType* type = nullptr;
        for (const KnownType& k : types) {
            if (k.text == contentType) {
                type = &k;
                break;
            }
        }
        KnownType oneOff;
        if (!type) {
            oneOff = {CEntryText::InArena(m_arena, contentType), ContentTypeFromStringW(contentType)};
            if (types.size() < kKeptTypes) {
                types.push_back(oneOff);
                type = &types.back();
            } else {
                type = &oneOff;
            }
        }
        element->m_contentType = type->text;
        element->m_type = type->type;
        element->m_time = TimeFromSyncTime(record->LastSyncTime);
        m_entries.push_back(std::move(element));
    }
    // A walk cut short by a failed read lists what was read before it, and
    // says the cache could not be read.
    if (first && platform::GetUrlCacheLastError() == platform::kErrorAccessDenied) m_unreadable = true;
    records.Release();
}

bool CIECache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    if (copy_cancel::Requested()) throw CError();  // called off before it began
    // Checked again now: a name may have become a link since the scan.
    if (!StaysInCache(element.m_localFile) || !platform::CopyFile(element.m_localFile, targetPath, failIfExists))
        throw CError();
    return true;
}

std::wstring CIECache::ContentTypeFromHeader(const std::wstring& header) { return std::wstring(ContentTypeOfHeader(header)); }

std::int64_t CIECache::TimeFromSyncTime(const platform::FileTime& syncTime) {
    // The index keeps UTC. A trip through the local calendar and back would
    // move the time with the machine's time zone, and in the hour a change
    // back from summer time repeats it would land an hour off.
    platform::SystemTime calendar;
    if (!platform::FileTimeToSystemTime(syncTime, calendar) || calendar.wYear < 1900) return 0;
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
    const std::uint64_t ticks = std::uint64_t{syncTime.dwHighDateTime} << 32 | syncTime.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}
