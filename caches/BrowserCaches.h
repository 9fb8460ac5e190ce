#pragma once
// The reader of a family's browsers: every profile's cache of the browsers
// of the browser table it is given, each read by a reader of the family of
// its own. Each entry says which browser and profile it came from, and is
// copied out through the reader that found it.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "caches/BrowserTable.h"
#include "core/CacheBrowser.h"

class CBrowserCaches : public CCacheBrowser {
public:
    using ReaderMaker = std::function<std::unique_ptr<CCacheBrowser>()>;
    CBrowserCaches(BrowserFamily family, ReaderMaker makeReader);
    ~CBrowserCaches() override;

    BrowserFamily Family() const { return m_family; }
    // The rows the next scan reads; every row of the family until set.
    void SetRows(std::vector<std::size_t> rows) { m_rows = std::move(rows); }
    const std::vector<std::size_t>& Rows() const { return m_rows; }

    // What the last scan found: the profiles read and the notes about what
    // was passed over, and the profiles that could not be read.
    const FoundProfiles& Found() const { return m_found; }
    const std::vector<std::wstring>& Notes() const { return m_notes; }

    void Open() override;
    void Close() override;
    // Finds the profiles of the rows on this machine and reads each one's
    // cache. Finding none is no failure: the scan then lists nothing. A
    // profile that cannot be read is noted and makes the scan short
    // (CacheUnreadable); the others are read all the same.
    void ReadEntries() override;

    bool NeedsExtraction(const CCacheElement& element) const override;
    std::wstring GetLocalPath(const CCacheElement& element) const override;
    StoredPath StoredLocalPath(const CCacheElement& element) const override;
    std::wstring CacheFolderOf(const CCacheElement& element) const override;
    std::wstring CacheFolderInUse() const override;
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override;
    bool SaveFillsGapsWithZeros(const CCacheElement& element) const override;
    bool ReadDataStart(const CCacheElement& element, std::size_t count, std::vector<unsigned char>& out) override;
    bool CanStreamData(const CCacheElement& element) const override;
    bool StreamData(const CCacheElement& element, const DataSink& sink) override;
    bool CanAppendData(const CCacheElement& element) const override;
    DeferredCheck AppendData(const CCacheElement& element, platform::TargetFile& out, const MovedBytes& moved) override;
    std::optional<std::uint64_t> PartOffset(const CCacheElement& element) const override;

private:
    // The reader of the profile an entry came from (by its place in the
    // list); null for an entry not of the last scan.
    const CCacheBrowser* ReaderOf(const CCacheElement& element) const;
    CCacheBrowser* ReaderOf(const CCacheElement& element);
    const CEntrySource* SourceFor(const FoundProfile& profile);

    BrowserFamily m_family;
    ReaderMaker m_makeReader;
    std::vector<std::size_t> m_rows;
    FoundProfiles m_found;
    std::vector<std::wstring> m_notes;
    // One reader per profile found, and the index of its first entry.
    std::vector<std::unique_ptr<CCacheBrowser>> m_readers;
    std::vector<std::size_t> m_firstEntry;
    // Every source handed out, never moved: entries point at them.
    std::deque<CEntrySource> m_sources;
};
