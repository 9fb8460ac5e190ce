#include "platform/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace platform {

std::uint32_t Crc32(const unsigned char* bytes, std::size_t length, std::uint32_t previous) {
    uLong crc = previous;
    // zlib takes lengths of its own type: a larger buffer in parts.
    while (length > 0) {
        const auto part = static_cast<uInt>(std::min<std::size_t>(length, UINT_MAX));
        crc = ::crc32(crc, bytes, part);
        bytes += part;
        length -= part;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace platform
