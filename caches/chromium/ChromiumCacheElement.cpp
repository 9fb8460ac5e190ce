#include "caches/chromium/ChromiumCacheElement.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "caches/HttpResponseHead.h"
#include "platform/FileSystem.h"

namespace {

// A copy of items in storage.
template <class T>
std::span<const T> CopyTo(CEntryArena& storage, const T* items, std::size_t count) {
    if (count == 0) return {};
    T* copy = static_cast<T*>(storage.Allocate(sizeof(T) * count, alignof(T)));
    std::uninitialized_copy_n(items, count, copy);
    return {copy, count};
}

// A text's characters appended to out, in the room out has already.
void Append(std::wstring& out, const CEntryText& text) {
    if (!text.IsAscii()) {
        out.append(text.Wide());
        return;
    }
    const std::string_view ascii = text.Ascii();
    const std::size_t at = out.size();
    out.resize(at + ascii.size());
    std::copy(ascii.begin(), ascii.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::uint64_t CChromiumCacheElement::SortAndMeasure(std::vector<Range>& ranges) {
    const auto before = [](const Range& a, const Range& b) { return a.offset < b.offset; };
    // Nearly always in order already (one range, or a sparse file's in the
    // order they were written); a sort would need room of its own.
    if (!std::is_sorted(ranges.begin(), ranges.end(), before)) std::stable_sort(ranges.begin(), ranges.end(), before);
    std::uint64_t covered = 0;
    std::uint64_t reach = 0;  // end of the bytes counted so far
    for (const Range& r : ranges) {
        const std::uint64_t end = r.offset + r.length;
        if (end <= reach) continue;
        covered += end - std::max(reach, r.offset);
        reach = end;
    }
    return covered;
}

bool CChromiumCacheElement::PlaceRanges(std::vector<Range>& ranges, std::uint64_t first) {
    constexpr std::uint64_t kMax = kMaxBodySize;
    const std::size_t before = ranges.size();
    std::erase_if(ranges, [&](Range& r) {
        if (first > kMax || r.offset > kMax - first || r.length > kMax - first - r.offset) return true;
        r.offset += first;
        return false;
    });
    return ranges.size() == before;
}

bool CChromiumCacheElement::Describe(const CChromiumEntry& entry, const CEntryText& folder,
                                     std::span<const std::wstring> sourceNames, std::vector<Range>& ranges,
                                     bool sparse, CEntryArena& storage, CKnownMimeTypes& known) {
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
    m_folder = folder;
    if (!sourceNames.empty()) {
        auto* names = static_cast<CEntryText*>(
            storage.Allocate(sizeof(CEntryText) * sourceNames.size(), alignof(CEntryText)));
        for (std::size_t i = 0; i < sourceNames.size(); ++i)
            new (names + i) CEntryText(CEntryText::InArena(storage, sourceNames[i]));
        m_sourceNames = {names, sourceNames.size()};
    } else {
        m_sourceNames = {};
    }
    m_dataOutOfBounds = !PlaceRanges(ranges, first);
    m_storedBytes = SortAndMeasure(ranges);
    m_ranges = CopyTo(storage, ranges.data(), ranges.size());
    std::uint64_t reach = 0;
    for (const Range& r : m_ranges) reach = std::max(reach, r.offset + r.length);
    if (entry.key.empty()) {
        m_key = {};
    } else {
        char* key = static_cast<char*>(storage.Allocate(entry.key.size(), 1));
        std::memcpy(key, entry.key.data(), entry.key.size());
        m_key = std::string_view(key, entry.key.size());
    }
    m_bodyCrc.reset();
    if (!sparse && entry.bodyHasCrc) m_bodyCrc = entry.bodyCrc;
    // Bytes past a stated total are stored all the same; the file grows to
    // hold them rather than losing them.
    m_bodySize = std::max(declaredTotal, reach);
    m_partial = m_storedBytes < m_bodySize;

    m_url = CEntryText::AnsiInArena(storage, CChromiumEntry::UrlOfKey(entry.key));
    if (!m_sourceNames.empty()) {
        // Built in room kept from entry to entry: the path itself goes into
        // storage.
        thread_local std::wstring path;
        path.clear();
        Append(path, folder);
        path += platform::kPathSeparator;
        Append(path, m_sourceNames.front());
        m_localFile = CEntryText::InArena(storage, path);
    } else {
        m_localFile = CEntryText();
    }
    m_time = CChromiumEntry::UnixTimeOf(entry.responseTime);
    m_size = static_cast<std::int64_t>(m_storedBytes);
    m_totalSize = static_cast<std::int64_t>(m_bodySize);
    if (head.hasContentType) known.Apply(head.contentType, *this);
    return true;
}

void CChromiumCacheElement::KeepRecords(std::span<const StoredRecord> records, CEntryArena& storage) {
    m_records = CopyTo(storage, records.data(), records.size());
}
