// cache2 entry files over arbitrary bytes, through the code the scan and
// the copy use: the read of the file's end, the metadata, then the data
// checked chunk by chunk. The decoder must stay inside the file.
//
// Input: a first byte that chooses how the rest makes a file.
//   bit 0 clear: the rest is the whole file, as found.
//   bit 0 set:   a little-endian 16-bit data length, the data, and the rest
//                as the metadata after its hash; the hash and a trailer
//                (bit 1: one word, else two; bit 2: the encrypted bit) are
//                added, so that what lies behind the hash check is reached.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caches/firefox/MozillaCache.h"
#include "caches/firefox/MozillaCache2.h"
#include "caches/firefox/MozillaCache2Format.h"

namespace {

void PutBigEndian(std::vector<unsigned char>& out, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(word >> shift));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;

    std::vector<unsigned char> file;
    if (!(mode & 1)) {
        file.assign(data, data + size);
    } else {
        if (size < 2) return 0;
        const std::size_t dataLength = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
        const std::uint8_t* afterHash = data + 2 + dataLength;
        const std::size_t afterHashLength = size - 2 - dataLength;
        file.assign(data + 2, data + 2 + dataLength);
        PutBigEndian(file, mozilla_cache2::Hash32(afterHash, afterHashLength));
        file.insert(file.end(), afterHash, afterHash + afterHashLength);
        const auto offset = static_cast<std::uint32_t>(dataLength) | ((mode & 4) ? 0x80000000u : 0);
        if (!(mode & 2)) PutBigEndian(file, 4);
        PutBigEndian(file, offset);
    }
    // An exact-size heap copy: one byte too far is a finding.
    file.shrink_to_fit();

    CKnownMimeTypes known(CMozillaCache::ClassifyContentType);
    std::vector<unsigned char> scratch;
    CMozillaCache2::MemoryEntryBytes bytes(file.data(), file.size());
    CMozillaCache2::CMozillaCache2Element element;
    if (CMozillaCache2::ReadEntry(bytes, element, known, scratch)) {
        std::size_t copied = 0;
        CMozillaCache2::ReadData(bytes, element, [&](const unsigned char* p, std::size_t n) {
            copied += n;
            return p != nullptr;
        });
        if (copied > static_cast<std::size_t>(element.m_size)) __builtin_trap();
    }

    // The key and head decoders over the raw bytes as well.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view url = CMozillaCache2::UrlOfKey(text);
    if (url.size() > text.size()) __builtin_trap();
    CMozillaCache2::CMozillaCache2Element head;
    head.m_size = static_cast<std::int32_t>(size);
    CMozillaCache2::ParseResponseHead(text, head, known);
    return 0;
}
