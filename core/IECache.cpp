#include "core/IECache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"

namespace {

constexpr std::uint32_t kInitialBufferSize = 4096;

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
    std::memset(m_buffer.get(), 0, m_bufferSize);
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
            localFile[folder.size()] != platform::kPathSeparator || !names.Find(std::wstring(localFile.substr(folder.size() + 1))).inside)
            continue;

        auto element = std::make_unique<CCacheElement>();
        element->m_url = record->lpszSourceUrlName;
        element->m_localFile = record->lpszLocalFileName;
        // Both halves: entries of 2 GiB and more are real. A size beyond what
        // the signed field holds is no real size; it is shown as the largest.
        const std::uint64_t size = std::uint64_t{record->dwSizeHigh} << 32 | record->dwSizeLow;
        element->m_size = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
        element->m_contentType = ContentTypeFromHeader(record->lpHeaderInfo);
        element->m_type = ContentTypeFromStringW(element->m_contentType);
        element->m_time = TimeFromSyncTime(record->LastSyncTime);
        m_entries.push_back(std::move(element));
    }
    records.Release();
}

bool CIECache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    // Checked again now: a name may have become a link since the scan.
    if (!StaysInCache(element.m_localFile) || !platform::CopyFile(element.m_localFile, targetPath, failIfExists))
        throw CError();
    return true;
}

std::wstring CIECache::ContentTypeFromHeader(const std::wstring& header) {
    // The field name in any letter case. Only ASCII letters matter for it,
    // so the copy is upper-cased without the locale.
    std::wstring upper = header;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
    const std::size_t a = upper.find(L"CONTENT-TYPE:");
    if (a == std::wstring::npos) return {};
    const std::size_t b = header.find(L'\n', a);
    if (b == std::wstring::npos) return {};
    // The value is taken to start after ": " and to end before "\r\n".
    // The line feed lies at least one character past the colon, so a + 14
    // is never beyond the text's end.
    if (b < a + 15) return header.substr(a + 14);
    return header.substr(a + 14, b - a - 15);
}

std::int64_t CIECache::TimeFromSyncTime(const platform::FileTime& syncTime) {
    platform::FileTime local;
    platform::SystemTime calendar;
    if (!platform::FileTimeToLocalFileTime(syncTime, local) || !platform::FileTimeToSystemTime(local, calendar)) return 0;
    if (calendar.wYear < 1900) return 0;
    std::tm parts{};
    parts.tm_year = calendar.wYear - 1900;
    parts.tm_mon = calendar.wMonth - 1;
    parts.tm_mday = calendar.wDay;
    parts.tm_hour = calendar.wHour;
    parts.tm_min = calendar.wMinute;
    parts.tm_sec = calendar.wSecond;
    parts.tm_isdst = -1;  // daylight saving as the time zone rules say for that date
    const std::time_t seconds = std::mktime(&parts);
    // mktime's failure answer: such an entry keeps time 0 and is listed
    // only by a scan that takes every entry.
    if (seconds == static_cast<std::time_t>(-1)) return 0;
    return static_cast<std::int64_t>(seconds);
}
