// The media sniffer over arbitrary first bytes, and the track-header look
// that tells a video file from a sound file: neither may read past the
// bytes given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/MediaSniffer.h"
#include "streams/StreamAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that a read past it is caught.
    const std::vector<unsigned char> bytes(data, data + size);
    CMediaSniffer::Sniff(bytes.data(), bytes.size());
    CStreamAssembler::TracksOf(bytes.data(), bytes.size());
    return 0;
}
