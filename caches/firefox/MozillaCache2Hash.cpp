/*
 * Computes Hash32 for four or eight equally long byte ranges that lie stride bytes apart, giving
 * each range its own lane with its own a, b and c. Every path takes whole 12-byte steps through
 * lookup2's Mix and ends each lane with lookup2::Finish, so the results equal Hash32's. The SSE2
 * and AVX2 paths step only while 16 bytes remain, since each load takes 16. They then hand each
 * lane's a, b and c to FinishLanes for any last 12-byte step and the tail. Hash32Of8 picks the
 * path from the HashLanes asked for and whether the processor has AVX2.
 */
#include "caches/firefox/MozillaCache2Hash.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 builds; without it CanHashWith is true only for kBest and kPlain, and
// Hash32Of8 always makes two Hash32Of4 calls.
#define VANTREL_X86_LANES 1
#endif

#include "caches/firefox/MozillaCache2Format.h"

namespace mozilla_cache2 {

namespace {

// lookup2::Word, as one load where the machine's words are little-endian:
// the compiler does not always see that the four bytes make one word.
inline std::uint32_t Word(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word;
        // memcpy reads the four bytes at any alignment; on a little-endian machine the native word
        // already has lookup2's byte order.
        std::memcpy(&word, p, sizeof word);
        return word;
    } else {
        return lookup2::Word(p);
    }
}

}  // namespace

// Lane l hashes first + l * stride. Steps of 12 bytes run while at least 12 remain, as in Hash32.
// Length 30 steps at 0 and 12, and Finish gets the 6 bytes from 24 with the full length 30.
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
        // Each of these loops must run after the one before it, as in the loop above: a line of
        // Mix reads the values that the previous line just wrote for the same lane.
        for (std::size_t l = 0; l < kLanes; ++l) { b[l] -= c[l]; b[l] -= a[l]; b[l] ^= (a[l] << 8); }
        for (std::size_t l = 0; l < kLanes; ++l) { c[l] -= a[l]; c[l] -= b[l]; c[l] ^= (b[l] >> 13); }
        for (std::size_t l = 0; l < kLanes; ++l) { a[l] -= b[l]; a[l] -= c[l]; a[l] ^= (c[l] >> 12); }
        for (std::size_t l = 0; l < kLanes; ++l) { b[l] -= c[l]; b[l] -= a[l]; b[l] ^= (a[l] << 16); }
        for (std::size_t l = 0; l < kLanes; ++l) { c[l] -= a[l]; c[l] -= b[l]; c[l] ^= (b[l] >> 5); }
        for (std::size_t l = 0; l < kLanes; ++l) { a[l] -= b[l]; a[l] -= c[l]; a[l] ^= (c[l] >> 3); }
        for (std::size_t l = 0; l < kLanes; ++l) { b[l] -= c[l]; b[l] -= a[l]; b[l] ^= (a[l] << 10); }
        for (std::size_t l = 0; l < kLanes; ++l) { c[l] -= a[l]; c[l] -= b[l]; c[l] ^= (b[l] >> 15); }
    }
    // Finish gets the bytes left after the last step and the whole length, which it adds to c.
    for (std::size_t l = 0; l < kLanes; ++l)
        out[l] = lookup2::Finish(a[l], b[l], c[l], first + l * stride + at, length - at, length);
}

namespace {

// The steps after the last whole 16 bytes (where the vector loads stop, as
// each reads a word beyond the step's three), lane by lane.
void FinishLanes(const unsigned char* first, std::size_t stride, std::size_t length, std::size_t at,
                 std::uint32_t* a, std::uint32_t* b, std::uint32_t* c, std::size_t lanes, std::uint32_t* out) {
    // Starts where a vector loop stopped; with at least 12 but fewer than 16 bytes left, one more
    // plain step runs here. For length 26 the vector loop steps at 0 only (14 left at 12), this
    // loop steps at 12, and Finish takes the 2 bytes from 24.
    for (std::size_t l = 0; l < lanes; ++l) {
        const unsigned char* k = first + l * stride;
        std::size_t x = at;
        for (; length - x >= 12; x += 12) {
            a[l] += Word(k + x);
            b[l] += Word(k + x + 4);
            c[l] += Word(k + x + 8);
            lookup2::Mix(a[l], b[l], c[l]);
        }
        out[l] = lookup2::Finish(a[l], b[l], c[l], k + x, length - x, length);
    }
}

#ifdef VANTREL_X86_LANES

// Four lanes in SSE2 registers: each lane's next 16 bytes loaded, and the
// 4x4 words turned so that one register holds every lane's a, one its b and
// one its c.
struct Sse2Lanes {
    __m128i a, b, c;

    void Start() {
        a = b = _mm_set1_epi32(static_cast<int>(lookup2::kGoldenRatio));
        c = _mm_setzero_si128();
    }
    void Add(const unsigned char* p, std::size_t stride) {
        // Each load takes 16 bytes of one lane. t0 interleaves words 0 and 1 of lanes 0 and 1, and
        // t1 does the same for lanes 2 and 3. unpacklo_epi64(t0, t1) is then word 0 of lanes 0 to
        // 3 (the a inputs) and unpackhi_epi64 word 1 (b). t2 and t3 give word 2 for c. Word 3 is
        // loaded but unused, which is why a step needs 16 bytes left. x86 loads are little-endian,
        // as lookup2::Word is.
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * stride));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * stride));
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
        a = _mm_add_epi32(a, _mm_unpacklo_epi64(t0, t1));
        b = _mm_add_epi32(b, _mm_unpackhi_epi64(t0, t1));
        c = _mm_add_epi32(c, _mm_unpacklo_epi64(t2, t3));
    }
    // lookup2::Mix, line by line.
    void Mix() {
        // line gives (x - y - z) ^ shifted; each call's shift reads the register that the call
        // before it has just written, keeping Mix's order.
        const auto line = [](__m128i x, __m128i y, __m128i z, __m128i shifted) {
            return _mm_xor_si128(_mm_sub_epi32(_mm_sub_epi32(x, y), z), shifted);
        };
        a = line(a, b, c, _mm_srli_epi32(c, 13));
        b = line(b, c, a, _mm_slli_epi32(a, 8));
        c = line(c, a, b, _mm_srli_epi32(b, 13));
        a = line(a, b, c, _mm_srli_epi32(c, 12));
        b = line(b, c, a, _mm_slli_epi32(a, 16));
        c = line(c, a, b, _mm_srli_epi32(b, 5));
        a = line(a, b, c, _mm_srli_epi32(c, 3));
        b = line(b, c, a, _mm_slli_epi32(a, 10));
        c = line(c, a, b, _mm_srli_epi32(b, 15));
    }
    // Writes lane l's a, b and c to index l of each array, the layout FinishLanes reads.
    void Store(std::uint32_t* outA, std::uint32_t* outB, std::uint32_t* outC) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outA), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outB), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outC), c);
    }
};

void Hash32Of8Sse2(const unsigned char* first, std::size_t stride, std::size_t length, std::uint32_t out[8]) {
    // low hashes the ranges from first; high hashes the ranges from first + 4 * stride, and Store
    // puts them at indices 4 to 7.
    Sse2Lanes low, high;  // lanes 0-3 and 4-7
    low.Start();
    high.Start();
    std::size_t at = 0;
    // Steps only while 16 bytes remain because Add reads 16 per lane: length 28 steps at 0 and 12
    // and stops at 24 with 4 bytes for FinishLanes.
    for (; length - at >= 16; at += 12) {
        low.Add(first + at, stride);
        high.Add(first + 4 * stride + at, stride);
        low.Mix();
        high.Mix();
    }
    std::uint32_t a[8], b[8], c[8];
    low.Store(a, b, c);
    high.Store(a + 4, b + 4, c + 4);
    FinishLanes(first, stride, length, at, a, b, c, 8, out);
}

// Eight lanes in one AVX2 register: lane l in the low half, lane l + 4 in
// the high half, turned as in Sse2Lanes half by half.
#define VANTREL_AVX2 __attribute__((target("avx2")))

// The range at low fills the lower 128 bits and the range at high the upper 128 bits.
VANTREL_AVX2 inline __m256i LoadTwo(const unsigned char* low, const unsigned char* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

VANTREL_AVX2 inline __m256i MixLine(__m256i x, __m256i y, __m256i z, __m256i shifted) {
    return _mm256_xor_si256(_mm256_sub_epi32(_mm256_sub_epi32(x, y), z), shifted);
}

VANTREL_AVX2 void Hash32Of8Avx2(const unsigned char* first, std::size_t stride, std::size_t length, std::uint32_t out[8]) {
    __m256i a = _mm256_set1_epi32(static_cast<int>(lookup2::kGoldenRatio)), b = a, c = _mm256_setzero_si256();
    std::size_t at = 0;
    for (; length - at >= 16; at += 12) {
        const unsigned char* p = first + at;
        const __m256i r0 = LoadTwo(p, p + 4 * stride), r1 = LoadTwo(p + stride, p + 5 * stride);
        const __m256i r2 = LoadTwo(p + 2 * stride, p + 6 * stride), r3 = LoadTwo(p + 3 * stride, p + 7 * stride);
        // The 256-bit unpacks work within each 128-bit half, so Sse2Lanes::Add's transpose runs on
        // lanes 0 to 3 in the low half and lanes 4 to 7 in the high half together.
        const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpacklo_epi32(r2, r3);
        const __m256i t2 = _mm256_unpackhi_epi32(r0, r1), t3 = _mm256_unpackhi_epi32(r2, r3);
        a = _mm256_add_epi32(a, _mm256_unpacklo_epi64(t0, t1));
        b = _mm256_add_epi32(b, _mm256_unpackhi_epi64(t0, t1));
        c = _mm256_add_epi32(c, _mm256_unpacklo_epi64(t2, t3));
        a = MixLine(a, b, c, _mm256_srli_epi32(c, 13));
        b = MixLine(b, c, a, _mm256_slli_epi32(a, 8));
        c = MixLine(c, a, b, _mm256_srli_epi32(b, 13));
        a = MixLine(a, b, c, _mm256_srli_epi32(c, 12));
        b = MixLine(b, c, a, _mm256_slli_epi32(a, 16));
        c = MixLine(c, a, b, _mm256_srli_epi32(b, 5));
        a = MixLine(a, b, c, _mm256_srli_epi32(c, 3));
        b = MixLine(b, c, a, _mm256_slli_epi32(a, 10));
        c = MixLine(c, a, b, _mm256_srli_epi32(b, 15));
    }
    std::uint32_t la[8], lb[8], lc[8];
    // The halves' order makes la[l], lb[l] and lc[l] lane l's values for l from 0 to 7, as
    // FinishLanes expects.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(la), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lb), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lc), c);
    FinishLanes(first, stride, length, at, la, lb, lc, 8, out);
}

bool HasAvx2() {
    // Asked once, at the first call; C++ runs a local static's initialisation only once even with
    // several threads.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif  // VANTREL_X86_LANES

}  // namespace

// kBest and kPlain are always available. On x86, kSse2 always is and kAvx2 only if the processor
// has AVX2; on other builds both are false. The last return covers values outside the enum.
bool CanHashWith(HashLanes lanes) {
    switch (lanes) {
    case HashLanes::kBest:
    case HashLanes::kPlain: return true;
#ifdef VANTREL_X86_LANES
    case HashLanes::kSse2: return true;
    case HashLanes::kAvx2: return HasAvx2();
#else
    default: return false;
#endif
    }
    return false;
}

void Hash32Of8(const unsigned char* first, std::size_t stride, std::size_t length, std::uint32_t out[8], HashLanes lanes) {
#ifdef VANTREL_X86_LANES
    // kBest becomes kAvx2 or kSse2. A kAvx2 request on a processor without AVX2 falls through to
    // the SSE2 path.
    if (lanes == HashLanes::kBest) lanes = HasAvx2() ? HashLanes::kAvx2 : HashLanes::kSse2;
    if (lanes == HashLanes::kAvx2 && HasAvx2()) return Hash32Of8Avx2(first, stride, length, out);
    if (lanes == HashLanes::kSse2 || lanes == HashLanes::kAvx2) return Hash32Of8Sse2(first, stride, length, out);
#endif
    // The plain path, taken for kPlain and for every request on non-x86 builds: ranges 0 to 3,
    // then 4 to 7.
    Hash32Of4(first, stride, length, out);
    Hash32Of4(first + 4 * stride, stride, length, out + 4);
}

}  // namespace mozilla_cache2
