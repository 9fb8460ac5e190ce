#include "core/CacheBrowser.h"

#include "core/MediaSniffer.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"

CCacheBrowser::~CCacheBrowser() {
    ClearEntries();
    RemoveExtractedFiles();
}

bool CCacheBrowser::NeedsExtraction(const CCacheElement&) const { return false; }

void CCacheBrowser::Close() {}

void CCacheBrowser::Open() {}

void CCacheBrowser::LoadEntries() {
    ClearEntries();
    m_unreadable = false;
    ReadEntries();
    std::uint32_t index = 0;
    for (auto& entry : m_entries) {
        if (entry->m_type == CT_UNKNOWN || entry->m_type == CT_PLAIN) entry->m_type = ClassifyByUrl(*entry);
        entry->m_index = index++;
    }
    // What neither the MIME type nor the URL tells, the first bytes may.
    CMediaSniffer::SniffEntries(*this);
}

void CCacheBrowser::ClearEntries() {
    m_entries.clear();
    m_arena.Release();
}

bool CCacheBrowser::SafeOpen() {
    try {
        Open();
        m_unreadable = false;
        return true;
    } catch (const CError&) {
        // An unusable cache is not an error the user hears of: the scan
        // simply finds nothing. Only a front end that asks is told.
        Close();
        m_unreadable = true;
        return false;
    }
}

bool CCacheBrowser::SafeCopyEntry(const std::wstring& targetPath, const CCacheElement& element) {
    const auto copies = LockCopies();
    try {
        return CopyEntry(element, targetPath, false);
    } catch (const CError&) {
        // Callers only need to know whether the copy is there.
        return false;
    }
}

std::wstring CCacheBrowser::CacheFolderOf(const CCacheElement&) const { return CacheFolderInUse(); }

bool CCacheBrowser::StaysInCache(const std::wstring& path) const {
    return platform::IsInsideFolder(path, CacheFolderInUse());
}

bool CCacheBrowser::StaysInCache(const CCacheElement& element, const std::wstring& path) const {
    return platform::IsInsideFolder(path, CacheFolderOf(element));
}

ContentType CCacheBrowser::ClassifyByUrl(const CCacheElement& element) const {
    const CEntryText& url = element.m_url;
    const std::size_t n = url.size();
    const auto current = static_cast<ContentType>(element.m_type);
    if (n < 3 || url[n - 1] == L'/') return current;
    // Walking towards the start, each dot found replaces the previous one:
    // the leftmost dot of the last six characters wins.
    std::size_t dot = n;
    if (n >= 6) {
        for (std::size_t i = n; i-- > n - 6;) {
            if (url[i] == L'.') dot = i;
        }
    }
    if (dot + 1 < n) {
        wchar_t ext[5];
        for (std::size_t i = dot + 1; i < n; ++i) ext[i - dot - 1] = url[i];
        const ContentType type = ContentTypeFromStringW(std::wstring_view(ext, n - dot - 1));
        if (type != CT_UNKNOWN) return type;
    }
    return current;
}
