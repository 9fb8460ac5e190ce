#pragma once
// The CRC-32 of zlib and PNG (polynomial 0xEDB88320, reflected), computed by
// zlib's own code, several times as fast as a byte-by-byte table: the
// checksum Chromium keeps of each cached body is checked over every byte a
// save copies.

#include <cstddef>
#include <cstdint>

namespace platform {

// The CRC-32 of bytes[0, length), continued from previous (0 to start).
std::uint32_t Crc32(const unsigned char* bytes, std::size_t length, std::uint32_t previous = 0);

}  // namespace platform
