#include "caches/firefox/MozillaCache2Hash.h"

#include <bit>
#include <cstring>

#include "caches/firefox/MozillaCache2Format.h"

namespace mozilla_cache2 {

namespace {

// lookup2::Word, as one load where the machine's words are little-endian:
// the compiler does not always see that the four bytes make one word.
inline std::uint32_t Word(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
    } else {
        return lookup2::Word(p);
    }
}

}  // namespace

void Hash32Of4(const unsigned char* first, std::size_t stride, std::size_t length, std::uint32_t out[4]) {
    constexpr std::size_t kLanes = 4;
    // Each step below is written once for all four lanes, so that the
    // compiler sees four copies of one operation side by side.
    std::uint32_t a[kLanes], b[kLanes], c[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
        a[l] = b[l] = lookup2::kGoldenRatio;
        c[l] = 0;
    }
    std::size_t at = 0;
    for (; length - at >= 12; at += 12) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            const unsigned char* k = first + l * stride + at;
            a[l] += Word(k);
            b[l] += Word(k + 4);
            c[l] += Word(k + 8);
        }
        // lookup2::Mix, a line at a time over the lanes.
        for (std::size_t l = 0; l < kLanes; ++l) { a[l] -= b[l]; a[l] -= c[l]; a[l] ^= (c[l] >> 13); }
        for (std::size_t l = 0; l < kLanes; ++l) { b[l] -= c[l]; b[l] -= a[l]; b[l] ^= (a[l] << 8); }
        for (std::size_t l = 0; l < kLanes; ++l) { c[l] -= a[l]; c[l] -= b[l]; c[l] ^= (b[l] >> 13); }
        for (std::size_t l = 0; l < kLanes; ++l) { a[l] -= b[l]; a[l] -= c[l]; a[l] ^= (c[l] >> 12); }
        for (std::size_t l = 0; l < kLanes; ++l) { b[l] -= c[l]; b[l] -= a[l]; b[l] ^= (a[l] << 16); }
        for (std::size_t l = 0; l < kLanes; ++l) { c[l] -= a[l]; c[l] -= b[l]; c[l] ^= (b[l] >> 5); }
        for (std::size_t l = 0; l < kLanes; ++l) { a[l] -= b[l]; a[l] -= c[l]; a[l] ^= (c[l] >> 3); }
        for (std::size_t l = 0; l < kLanes; ++l) { b[l] -= c[l]; b[l] -= a[l]; b[l] ^= (a[l] << 10); }
        for (std::size_t l = 0; l < kLanes; ++l) { c[l] -= a[l]; c[l] -= b[l]; c[l] ^= (b[l] >> 15); }
    }
    for (std::size_t l = 0; l < kLanes; ++l)
        out[l] = lookup2::Finish(a[l], b[l], c[l], first + l * stride + at, length - at, length);
}

}  // namespace mozilla_cache2
