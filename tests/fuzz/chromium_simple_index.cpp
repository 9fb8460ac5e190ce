// Chromium's simple-cache index over arbitrary bytes, through the parser the
// scan of what is new uses, then a look-up of names the input spells. The
// parser must stay inside the file.
//
// Input: a first byte that chooses how the rest makes the file.
//   bit 0 clear: the rest is the file as found, for a folder time of 0.
//   bit 0 set:   the rest is the payload; its size and CRC are put in front
//                and the folder time is taken from its last 8 bytes, so that
//                what lies behind those checks is reached.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "caches/chromium/ChromiumSimpleIndex.h"
#include "caches/chromium/SimpleCacheFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    CChromiumSimpleIndex index;
    if (!(mode & 1)) {
        index.Parse(data, size, 0);
    } else {
        std::vector<unsigned char> file(8);
        const auto length = static_cast<std::uint32_t>(size);
        const std::uint32_t crc = CChromiumSimpleIndex::Crc32(data, size);
        for (int i = 0; i < 4; ++i) {
            file[i] = static_cast<unsigned char>(length >> (8 * i));
            file[4 + i] = static_cast<unsigned char>(crc >> (8 * i));
        }
        file.insert(file.end(), data, data + size);
        std::int64_t folderTime = 0;
        if (size >= 8) {
            folderTime = static_cast<std::int64_t>(
                simple_cache::LittleEndian<std::uint64_t>(data + size - 8) -
                static_cast<std::uint64_t>(simple_cache::kSecondsFrom1601To1970 * simple_cache::kMicrosecondsPerSecond));
        }
        index.Parse(file.data(), file.size(), folderTime);
    }
    // Names of 16 characters from the input, as file names are given.
    for (std::size_t at = 0; at + 16 <= size; at += 17) {
        std::wstring name;
        for (std::size_t i = 0; i < 16; ++i) name += static_cast<wchar_t>(data[at + i]);
        name += L"_0";
        std::int64_t lastUsed = 0;
        index.LastUsed(name, lastUsed);
    }
    return 0;
}
