#include "core/MediaSniffer.h"

#include <cstring>
#include <vector>

#include "core/CacheBrowser.h"

namespace {

bool StartsWith(const unsigned char* bytes, std::size_t length, const char* magic, std::size_t at = 0) {
    const std::size_t n = std::strlen(magic);
    return length >= at + n && std::memcmp(bytes + at, magic, n) == 0;
}

// The length of the MPEG audio frame whose header is at bytes, 0 when the
// four bytes are no valid header. Layers I to III of MPEG-1, 2 and 2.5.
std::size_t MpegAudioFrameLength(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I; 0 reserved
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const int kBitratesV1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
    };
    static const int kBitratesV2[3][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static const int kRates[3] = {44100, 48000, 32000};
    const int layerRow = 3 - layer;  // 0: I, 1: II, 2: III
    const int bitrate = (version == 3 ? kBitratesV1 : kBitratesV2)[layerRow][bitrateIndex] * 1000;
    int rate = kRates[rateIndex];
    if (version == 2) rate /= 2;
    if (version == 0) rate /= 4;
    if (layerRow == 0) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
    const int factor = (layerRow == 2 && version != 3) ? 72 : 144;
    return static_cast<std::size_t>(factor * bitrate / rate + padding);
}

// An ADTS header (AAC): the 12-bit sync, layer 0, and its frame length.
std::size_t AdtsFrameLength(const unsigned char* h, std::size_t available) {
    if (available < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return 0;
    if (((h[2] >> 2) & 0xF) >= 13) return 0;  // sampling frequency index
    const std::size_t length = ((h[3] & 0x3u) << 11) | (static_cast<std::size_t>(h[4]) << 3) | (h[5] >> 5);
    return length >= 7 ? length : 0;
}

// A frame at the start confirmed by the next frame's header, where the bytes
// reach that far: one lone 0xFFE is too common in other data to tell alone.
template <typename FrameLength>
bool FramesFollow(const unsigned char* bytes, std::size_t length, FrameLength frameLength) {
    const std::size_t first = frameLength(bytes, length);
    if (first == 0) return false;
    if (first + 4 > length) return length < 4096;  // a short file of one frame
    return frameLength(bytes + first, length - first) != 0;
}

// The EBML header's DocType ("webm", "matroska"), looked for among its
// first bytes: the element id 0x4282, a one-byte size, the text.
ContentType EbmlDocType(const unsigned char* bytes, std::size_t length) {
    const std::size_t end = length < 64 ? length : 64;
    for (std::size_t i = 4; i + 3 < end; ++i) {
        if (bytes[i] != 0x42 || bytes[i + 1] != 0x82) continue;
        const std::size_t size = bytes[i + 2] & 0x7F;
        if ((bytes[i + 2] & 0x80) == 0 || i + 3 + size > length) return CT_UNKNOWN;
        const std::string_view type(reinterpret_cast<const char*>(bytes + i + 3), size);
        if (type == "webm") return CT_WEBM;
        if (type == "matroska") return CT_MKV;
        return CT_UNKNOWN;
    }
    return CT_UNKNOWN;
}

ContentType FtypBrand(const unsigned char* bytes, std::size_t length) {
    if (length < 12) return CT_UNKNOWN;
    const std::string_view brand(reinterpret_cast<const char*>(bytes + 8), 4);
    if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return CT_M4A;
    if (brand == "qt  ") return CT_MOV;
    return CT_MP4;
}

bool IsMpegTs(const unsigned char* bytes, std::size_t length) {
    constexpr std::size_t kPacket = 188;
    if (length < kPacket || bytes[0] != 0x47) return false;
    // Every packet start that the bytes hold, at least two of them.
    std::size_t packets = 0;
    for (std::size_t at = 0; at < length; at += kPacket, ++packets) {
        if (bytes[at] != 0x47) return false;
    }
    return packets >= 2;
}

constexpr std::size_t kMostSniffed = 100000;

}  // namespace

ContentType CMediaSniffer::Sniff(const unsigned char* bytes, std::size_t length) {
    if (!bytes || length < 4) return CT_UNKNOWN;
    if (StartsWith(bytes, length, "FLV\x01")) return CT_FLV;
    if (StartsWith(bytes, length, "FWS") || StartsWith(bytes, length, "CWS") || StartsWith(bytes, length, "ZWS"))
        return CT_SWF;
    if (StartsWith(bytes, length, "ID3")) return CT_MP3;
    if (StartsWith(bytes, length, "RIFF") && StartsWith(bytes, length, "WAVE", 8)) return CT_WAV;
    if (StartsWith(bytes, length, "ftyp", 4)) return FtypBrand(bytes, length);
    if (bytes[0] == 0x1A && bytes[1] == 0x45 && bytes[2] == 0xDF && bytes[3] == 0xA3) return EbmlDocType(bytes, length);
    if (StartsWith(bytes, length, "OggS")) {
        // A first page that opens a Theora stream makes a video.
        const std::size_t end = length < 256 ? length : 256;
        for (std::size_t i = 0; i + 7 <= end; ++i) {
            if (bytes[i] == 0x80 && std::memcmp(bytes + i + 1, "theora", 6) == 0) return CT_OGV;
        }
        return CT_OGG;
    }
    if (StartsWith(bytes, length, "fLaC")) return CT_FLAC;
    if (IsMpegTs(bytes, length)) return CT_MPEGTS;
    if (FramesFollow(bytes, length, [](const unsigned char* h, std::size_t n) { return AdtsFrameLength(h, n); }))
        return CT_AAC;
    if (FramesFollow(bytes, length,
                     [](const unsigned char* h, std::size_t n) { return n >= 4 ? MpegAudioFrameLength(h) : 0; }))
        return CT_MP3;
    return CT_UNKNOWN;
}

bool CMediaSniffer::IsGenericMimeType(std::wstring_view mime) {
    // Parameters (";charset=...") and case do not matter.
    const std::size_t semicolon = mime.find(L';');
    if (semicolon != std::wstring_view::npos) mime = mime.substr(0, semicolon);
    while (!mime.empty() && (mime.back() == L' ' || mime.back() == L'\t')) mime.remove_suffix(1);
    while (!mime.empty() && (mime.front() == L' ' || mime.front() == L'\t')) mime.remove_prefix(1);
    if (mime.empty()) return true;
    std::wstring lower(mime);
    for (wchar_t& c : lower) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return lower == L"application/octet-stream" || lower == L"binary/octet-stream" || lower == L"text/plain" ||
           lower == L"application/unknown" || lower == L"application/binary";
}

void CMediaSniffer::SniffEntries(CCacheBrowser& reader) {
    std::vector<unsigned char> head;
    std::size_t sniffed = 0;
    for (const auto& entry : reader.GetEntries()) {
        if (IsVideoType(entry->m_type) || IsSoundType(entry->m_type) || IsSwfType(entry->m_type)) continue;
        if (!IsGenericMimeType(std::wstring(entry->m_contentType))) continue;
        if (entry->m_size <= 0) continue;
        if (++sniffed > kMostSniffed) return;
        head.clear();
        if (!reader.ReadDataStart(*entry, kBytesNeeded, head)) continue;
        const ContentType type = Sniff(head.data(), head.size());
        if (type != CT_UNKNOWN) entry->m_type = type;
    }
}
