#pragma once
// The chunk hash of cache2 (Hash32, MozillaCache2Format.h) for four chunks
// at once. One hash is a long chain of steps each of which waits for the
// one before, so a processor runs it at a fraction of its width; four
// independent chains side by side keep it busy (and let the compiler use
// its vector instructions), which makes checking the chunks of a large
// entry cost about half as much. The values are exactly Hash32's.

#include <cstddef>
#include <cstdint>

namespace mozilla_cache2 {

// out[i] = Hash32(first + i * stride, length) for i = 0 to 3.
void Hash32Of4(const unsigned char* first, std::size_t stride, std::size_t length, std::uint32_t out[4]);

}  // namespace mozilla_cache2
