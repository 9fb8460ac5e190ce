// Firefox's cache2 index and journal over arbitrary bytes, through the
// parser the media-only scan uses, then a look-up of every name the input
// can spell. The parser must stay inside both files.
//
// Input: a first byte that chooses how the rest makes the files.
//   bit 0 clear: the rest is the index as found, with no journal.
//   bit 0 set:   the rest, split at its middle, is the records of an index
//                (behind a sound header) and of a journal; each gets the
//                hash of its records, so that what lies behind the hash
//                check is reached.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "caches/firefox/MozillaCache2Format.h"
#include "caches/firefox/MozillaCache2Index.h"

namespace {

void PutBigEndian(std::vector<unsigned char>& out, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(word >> shift));
}

void Sealed(std::vector<unsigned char>& out, const std::uint8_t* records, std::size_t length) {
    const std::size_t start = out.size();
    out.insert(out.end(), records, records + length);
    PutBigEndian(out, mozilla_cache2::Hash32(out.data() + start, length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    CMozillaCache2Index index;
    if (!(mode & 1)) {
        index.Parse(data, size, nullptr, 0);
    } else {
        const std::size_t half = size / 2;
        std::vector<unsigned char> file;
        for (const std::uint32_t word : {mozilla_cache2::kIndexVersion, 0u, 0u, 0u, 0u}) PutBigEndian(file, word);
        Sealed(file, data, half);
        std::vector<unsigned char> journal;
        Sealed(journal, data + half, size - half);
        index.Parse(file.data(), file.size(), journal.data(), journal.size());
    }
    // Any 40 characters of the input as a name.
    for (std::size_t at = 0; at + 40 <= size; at += 41) {
        const auto found = index.ClassOf(std::string_view(reinterpret_cast<const char*>(data + at), 40));
        if (found) CMozillaCache2Index::IsNeverMedia(*found);
    }
    return 0;
}
