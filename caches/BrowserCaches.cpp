#include "caches/BrowserCaches.h"

#include <algorithm>

CBrowserCaches::CBrowserCaches(BrowserFamily family, ReaderMaker makeReader)
    : m_family(family), m_makeReader(std::move(makeReader)), m_rows(CBrowserTable::RowsOf(family)) {}

CBrowserCaches::~CBrowserCaches() {
    // The entries go before the readers whose files they name.
    ClearEntries();
}

void CBrowserCaches::Open() {
    // Nothing to hold open: each profile's reader opens its own cache. A
    // copy opens this reader too, and must leave the scan's entries and
    // readers as they are.
}

void CBrowserCaches::Close() {
    for (auto& reader : m_readers) reader->Close();
}

const CEntrySource* CBrowserCaches::SourceFor(const FoundProfile& profile) {
    const std::wstring& name = profile.install.empty() ? profile.profile : profile.profile + L" (" + profile.install + L")";
    for (const CEntrySource& source : m_sources) {
        if (source.browser == profile.browser && source.profile == name) return &source;
    }
    const BrowserRow& row = CBrowserTable::Rows()[profile.browser];
    m_sources.push_back({profile.browser, std::wstring(row.name), name});
    return &m_sources.back();
}

void CBrowserCaches::ReadEntries() {
    // The entries of the last scan are gone (LoadEntries cleared them), and
    // with them the need of the readers they were copied through.
    m_readers.clear();
    m_firstEntry.clear();
    m_found = CBrowserTable::FindProfiles(m_rows);
    m_notes = m_found.notes;
    // A folder that could not be looked into may hide profiles: the list is
    // short, and says so.
    if (m_found.unreadable) m_unreadable = true;
    for (const FoundProfile& profile : m_found.profiles) {
        std::unique_ptr<CCacheBrowser> reader = m_makeReader();
        if (!reader) continue;
        reader->SetTempFolder(m_tempFolder);
        reader->SetCacheFolder(profile.cacheFolder);
        reader->SetScanScope(m_scope);
        const CEntrySource* source = SourceFor(profile);
        m_firstEntry.push_back(m_entries.size());
        bool unreadable = !reader->SafeOpen();
        if (!unreadable) {
            reader->ReadEntries();
            unreadable = reader->CacheUnreadable();
            for (const std::wstring& note : reader->ScanNotes())
                m_notes.push_back(source->browserName + L": profile " + source->profile + L": " + note);
            Entries found = reader->TakeEntries(m_arena);
            for (auto& entry : found) {
                entry->m_source = source;
                m_entries.push_back(std::move(entry));
            }
            reader->Close();
        }
        if (unreadable) {
            // One profile that cannot be read leaves the others' entries
            // listed; the list is short, and says so.
            m_unreadable = true;
            m_notes.push_back(source->browserName + L": profile " + source->profile + L": " + profile.cacheFolder +
                              L" could not be read, or only in part");
        }
        m_readers.push_back(std::move(reader));
    }
}

const CCacheBrowser* CBrowserCaches::ReaderOf(const CCacheElement& element) const {
    if (m_readers.empty()) return nullptr;
    const auto after = std::upper_bound(m_firstEntry.begin(), m_firstEntry.end(), static_cast<std::size_t>(element.m_index));
    if (after == m_firstEntry.begin()) return nullptr;
    return m_readers[static_cast<std::size_t>(after - m_firstEntry.begin()) - 1].get();
}

CCacheBrowser* CBrowserCaches::ReaderOf(const CCacheElement& element) {
    return const_cast<CCacheBrowser*>(static_cast<const CBrowserCaches*>(this)->ReaderOf(element));
}

bool CBrowserCaches::NeedsExtraction(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader ? reader->NeedsExtraction(element) : true;
}

std::wstring CBrowserCaches::GetLocalPath(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader ? reader->GetLocalPath(element) : std::wstring();
}

CCacheBrowser::StoredPath CBrowserCaches::StoredLocalPath(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader ? reader->StoredLocalPath(element) : StoredPath{};
}

std::wstring CBrowserCaches::CacheFolderOf(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader ? reader->CacheFolderOf(element) : std::wstring();
}

std::wstring CBrowserCaches::CacheFolderInUse() const {
    return m_found.profiles.empty() ? std::wstring() : m_found.profiles.front().cacheFolder;
}

bool CBrowserCaches::CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) {
    CCacheBrowser* reader = ReaderOf(element);
    if (!reader) return false;
    return reader->CopyEntry(element, targetPath, failIfExists);
}

bool CBrowserCaches::SaveFillsGapsWithZeros(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader && reader->SaveFillsGapsWithZeros(element);
}

// Sniffing a type and joining a stream read through the profile's own
// reader, which knows where in its files the data lies.
bool CBrowserCaches::ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) {
    CCacheBrowser* reader = ReaderOf(element);
    return reader && reader->ReadDataStart(element, count, out);
}

bool CBrowserCaches::CanStreamData(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader && reader->CanStreamData(element);
}

bool CBrowserCaches::StreamData(const CCacheElement& element, const DataSink& sink) {
    CCacheBrowser* reader = ReaderOf(element);
    return reader && reader->StreamData(element, sink);
}

bool CBrowserCaches::CanAppendData(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader && reader->CanAppendData(element);
}

CCacheBrowser::DeferredCheck CBrowserCaches::AppendData(const CCacheElement& element, platform::TargetFile& out,
                                                        const MovedBytes& moved) {
    CCacheBrowser* reader = ReaderOf(element);
    return reader ? reader->AppendData(element, out, moved) : DeferredCheck();
}

std::optional<std::uint64_t> CBrowserCaches::PartOffset(const CCacheElement& element) const {
    const CCacheBrowser* reader = ReaderOf(element);
    return reader ? reader->PartOffset(element) : std::nullopt;
}
