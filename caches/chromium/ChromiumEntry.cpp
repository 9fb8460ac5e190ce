/*
 * Decodes the parts of a Chromium cache entry that both back ends read the same way: the pickled
 * response info of stream 0, the URL inside a key, and its times. A bounds-checked little-endian
 * reader walks the pickle payload. ParseResponseInfo takes flags, then optional extra flags, then
 * times, then the head, in that order, because each optional field is present only when a flag
 * read before it says so.
 */
#include "caches/chromium/ChromiumEntry.h"

#include <algorithm>

#include "caches/chromium/SimpleCacheFormat.h"

using namespace simple_cache;

namespace {

// A little-endian reader over a pickle's payload: every field starts on a
// 4-byte boundary, and nothing is read past the payload.
class PickleReader {
public:
    PickleReader(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}
    bool ReadUInt32(std::uint32_t& value) {
        // m_pos never passes m_length, so this subtraction cannot wrap; a field running past the
        // payload is refused.
        if (m_length - m_pos < 4) return false;
        value = LittleEndian<std::uint32_t>(m_bytes + m_pos);
        m_pos += 4;
        return true;
    }
    bool ReadInt64(std::int64_t& value) {
        if (m_length - m_pos < 8) return false;
        value = LittleEndian<std::int64_t>(m_bytes + m_pos);
        m_pos += 8;
        return true;
    }
    bool ReadString(std::string& value) {
        std::uint32_t size = 0;
        if (!ReadUInt32(size) || size > m_length - m_pos) return false;
        value.assign(reinterpret_cast<const char*>(m_bytes + m_pos), size);
        // Fields start on 4-byte boundaries: a 5-byte string moves m_pos by 8. The clamp below
        // keeps m_pos within the payload when the last string's padding would pass its end.
        m_pos += (static_cast<std::size_t>(size) + 3) & ~std::size_t{3};
        m_pos = std::min(m_pos, m_length);
        return true;
    }

private:
    const unsigned char* m_bytes;
    std::size_t m_length;
    std::size_t m_pos = 0;
};

}  // namespace

bool CChromiumEntry::ParseResponseInfo(const unsigned char* bytes, std::size_t length, CChromiumEntry& entry) {
    if (length < kPickleHeaderSize) return false;
    const std::uint32_t payloadSize = LittleEndian<std::uint32_t>(bytes);
    // With the payload checked against the bytes present, the reader cannot go past length.
    if (payloadSize > length - kPickleHeaderSize) return false;
    PickleReader pickle(bytes + kPickleHeaderSize, payloadSize);
    std::uint32_t flags = 0, extraFlags = 0;
    if (!pickle.ReadUInt32(flags)) return false;
    if ((flags & kInfoHasExtraFlags) && !pickle.ReadUInt32(extraFlags)) return false;
    std::int64_t requestTime = 0, responseTime = 0, originalResponseTime = 0;
    if (!pickle.ReadInt64(requestTime) || !pickle.ReadInt64(responseTime)) return false;
    // Read only to step past it to the head.
    if ((extraFlags & kExtraHasOriginalResponseTime) && !pickle.ReadInt64(originalResponseTime)) return false;
    if (!pickle.ReadString(entry.head)) return false;
    entry.infoFlags = flags;
    entry.responseTime = responseTime;
    return true;
}

std::string_view CChromiumEntry::UrlOfKey(std::string_view key) {
    // URLs hold no spaces: the parts of a key before the URL are separated
    // from it by one.
    const std::size_t space = key.rfind(' ');
    if (space != std::string_view::npos) key.remove_prefix(space + 1);
    // Older keys carry only numeric prefixes such as "1/0/".
    for (;;) {
        std::size_t i = 0;
        while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
        if (i == 0 || i >= key.size() || key[i] != '/') break;
        key.remove_prefix(i + 1);
    }
    if (key.rfind("_dk_", 0) == 0) key.remove_prefix(4);
    return key;
}

std::int64_t CChromiumEntry::UnixTimeOf(std::int64_t microsecondsSince1601) {
    if (microsecondsSince1601 <= 0) return 0;
    // Integer division drops the sub-second part.
    return microsecondsSince1601 / kMicrosecondsPerSecond - kSecondsFrom1601To1970;
}
