#pragma once
// Inflating zlib data (RFC 1950), such as the body of a compressed SWF,
// without trusting its sizes: the output never grows past the most the
// caller asks for, and data cut short gives what it holds so far.

#include <cstddef>
#include <vector>

namespace platform {

// Inflates the zlib stream at bytes[0, size) into out, stopping after most
// bytes of output. True when out holds that many bytes or the whole stream;
// false when the data is not zlib, is damaged before that point, or is cut
// short before it (out then holds what could be inflated).
bool InflatePrefix(const unsigned char* bytes, std::size_t size, std::size_t most, std::vector<unsigned char>& out);

}  // namespace platform
