// The first bytes of a Chromium entry's body, read where the scan found
// them, without copying the entry: for telling its kind by its bytes and
// for reading small text entries (playlists, manifests).

#include <algorithm>

#include "caches/chromium/ChromiumCache.h"

bool CChromiumCache::ReadDataStart(const CCacheElement& base, std::size_t count, std::vector<unsigned char>& out) {
    out.clear();
    const auto* element = dynamic_cast<const CChromiumCacheElement*>(&base);
    if (!element || element->m_dataOutOfBounds) return false;
    const platform::HeldFolder folder(element->m_folder);
    if (!folder.IsOpen()) return false;
    platform::ReadOnlyFile file;
    std::uint32_t openSource = UINT32_MAX;
    std::uint64_t next = 0;  // the body's offset the next byte comes from
    for (const Range& r : element->m_ranges) {
        if (out.size() >= count) break;
        if (r.offset > next) break;  // a gap: the start ends here
        if (r.offset + r.length <= next) continue;
        if (r.source != openSource) {
            if (r.source >= element->m_sourceNames.size()) return false;
            file = platform::ReadOnlyFile();
            file = folder.OpenFile(element->m_sourceNames[r.source]);
            openSource = r.source;
            if (!file.IsOpen()) return false;
        }
        const std::uint64_t from = next - r.offset;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(r.length - from, count - out.size()));
        const std::size_t at = out.size();
        out.resize(at + n);
        if (!file.ReadAt(r.fileOffset + from, out.data() + at, n)) {
            out.clear();
            return false;
        }
        next = r.offset + from + n;
    }
    return true;
}
