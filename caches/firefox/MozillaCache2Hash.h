#pragma once
// The chunk hash of cache2 (Hash32, MozillaCache2Format.h) for several
// chunks at once. One hash is a long chain of steps each of which waits
// for the one before, so a processor runs it at a fraction of its width;
// independent chains side by side keep it busy. Hash32Of8 puts eight
// chains in the lanes of the processor's vector registers (AVX2 where the
// processor has it, else two SSE2 registers of four), which checks the
// chunks of a large entry about 2.5 times as fast as four chains in plain
// registers; checking was most of the time a join of cached pieces took.
// The values are exactly Hash32's.

#include <cstddef>
#include <cstdint>

namespace mozilla_cache2 {

// out[i] = Hash32(first + i * stride, length) for i = 0 to 3.
void Hash32Of4(const unsigned char* first, std::size_t stride, std::size_t length, std::uint32_t out[4]);

// The ways Hash32Of8 can compute; kBest is the fastest this processor has.
enum class HashLanes { kBest, kPlain, kSse2, kAvx2 };
bool CanHashWith(HashLanes lanes);

// out[i] = Hash32(first + i * stride, length) for i = 0 to 7. Never reads
// outside the eight ranges.
void Hash32Of8(const unsigned char* first, std::size_t stride, std::size_t length, std::uint32_t out[8],
               HashLanes lanes = HashLanes::kBest);

}  // namespace mozilla_cache2
