/*
 * Puts two Firefox cache readers behind one CCacheBrowser: m_cache for a folder holding
 * _CACHE_MAP_, and m_cache2 for one with an entries subfolder. FindCaches tells which of the two a
 * folder is, or otherwise looks in its Cache and cache2 subfolders. Open gives both readers their
 * folders and opens the ones found. ReadEntries then gathers the entries of both into this
 * reader's list. Each later call about one entry is routed by the element's dynamic type: a
 * CMozillaCache2Element goes to m_cache2, and any other element goes to m_cache.
 */
#include "caches/firefox/FirefoxCache.h"

#include "caches/firefox/FirefoxProfiles.h"
#include "platform/FileSystem.h"

namespace {

constexpr const wchar_t* kMapFile = L"/_CACHE_MAP_";
constexpr const wchar_t* kEntriesFolder = L"/entries";

// The map file only has to exist here, whereas IsCache2 requires entries to be a directory.
bool IsCache(const std::wstring& folder) { return platform::PathExists(folder + kMapFile); }
bool IsCache2(const std::wstring& folder) { return platform::IsDirectory(folder + kEntriesFolder); }

}  // namespace

// A folder that is itself one cache is taken as only that cache; only otherwise are both
// subfolders tried, so a profile folder holding Cache and cache2 yields both.
CFirefoxCache::Caches CFirefoxCache::FindCaches(const std::wstring& folder) {
    Caches caches;
    if (folder.empty()) return caches;
    if (IsCache(folder)) {
        caches.cache = folder;
    } else if (IsCache2(folder)) {
        caches.cache2 = folder;
    } else {
        if (IsCache(folder + L"/Cache")) caches.cache = folder + L"/Cache";
        if (IsCache2(folder + L"/cache2")) caches.cache2 = folder + L"/cache2";
    }
    return caches;
}

std::wstring CFirefoxCache::FindDefaultCacheFolder() { return CFirefoxProfiles::FindDefaultCacheFolder(); }

bool CFirefoxCache::NeedsExtraction(const CCacheElement& element) const {
    // Routed by element type, as in every per-entry call below.
    if (dynamic_cast<const CMozillaCache2::CMozillaCache2Element*>(&element)) return m_cache2.NeedsExtraction(element);
    return m_cache.NeedsExtraction(element);
}

std::wstring CFirefoxCache::GetLocalPath(const CCacheElement& element) const {
    if (dynamic_cast<const CMozillaCache2::CMozillaCache2Element*>(&element)) return m_cache2.GetLocalPath(element);
    return m_cache.GetLocalPath(element);
}

CCacheBrowser::StoredPath CFirefoxCache::StoredLocalPath(const CCacheElement& element) const {
    if (dynamic_cast<const CMozillaCache2::CMozillaCache2Element*>(&element)) return m_cache2.StoredLocalPath(element);
    return m_cache.StoredLocalPath(element);
}

void CFirefoxCache::Open() {
    if (IsOpen()) return;
    // The default is looked up only when no folder was set; an empty result leaves both caches
    // absent, and Open then throws.
    if (m_cacheFolder.empty()) m_cacheFolder = FindDefaultCacheFolder();
    const Caches caches = FindCaches(m_cacheFolder);
    // Each reader keeps its folder after Close, so that entries of the last
    // scan can still be copied through it.
    m_cache.SetCacheFolder(caches.cache);
    m_cache2.SetCacheFolder(caches.cache2);
    // One cache that cannot be opened does not keep the other from being
    // read; only when neither opens is the Firefox cache unusable.
    if (!caches.cache.empty()) m_cache.SafeOpen();
    if (!caches.cache2.empty()) m_cache2.SafeOpen();
    if (!IsOpen()) throw CError();
}

void CFirefoxCache::Close() {
    m_cache.Close();
    m_cache2.Close();
}

void CFirefoxCache::ReadEntries() {
    // The Firefox cache is unreadable only when no cache of the folder
    // could be read; one that could still gives its entries.
    bool anyRead = false;
    // A reader that is not open adds nothing and does not count as read; those that are open have
    // their entries moved into m_entries.
    auto read = [&](CCacheBrowser& reader, bool isOpen) {
        if (!isOpen) return;
        reader.ReadEntries();
        if (!reader.CacheUnreadable()) anyRead = true;
        Entries found = reader.TakeEntries(m_arena);
        for (auto& entry : found) m_entries.push_back(std::move(entry));
    };
    // Both readers get the same scope before either one scans.
    m_cache2.SetScanScope(m_scope);
    m_cache.SetScanScope(m_scope);
    // cache2 is read first, so its entries come before those of the older cache in m_entries.
    read(m_cache2, m_cache2.IsOpen());
    read(m_cache, m_cache.IsOpen());
    if (!anyRead) m_unreadable = true;
}

bool CFirefoxCache::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    if (dynamic_cast<const CMozillaCache2::CMozillaCache2Element*>(&element))
        return m_cache2.CopyEntry(element, targetPath, failIfExists);
    return m_cache.CopyEntry(element, targetPath, failIfExists);
}

bool CFirefoxCache::ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) {
    if (dynamic_cast<const CMozillaCache2::CMozillaCache2Element*>(&element))
        return m_cache2.ReadDataStart(element, count, out);
    return m_cache.ReadDataStart(element, count, out);
}
