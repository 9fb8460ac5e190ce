// Decodes a media file to its end through libavcodec and prints what it
// found as one JSON object, for the real-browser scripts' checks:
// {"ok":true,"video_codec":"h264","audio_codec":"aac","video_seconds":16.0,
//  "audio_seconds":16.0,"video_frames":400,"decode_errors":0,"error":""}
// Exit status 0 when the file was read to the end, 1 otherwise.

#include <cstdio>
#include <string>

#include "support/MediaDecode.h"

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: decode_media FILE\n");
        return 2;
    }
    const testing_support::DecodedMedia media = testing_support::DecodeFully(argv[1]);
    std::printf("{\"ok\":%s,\"format\":%s,\"video_codec\":%s,\"audio_codec\":%s,\"video_seconds\":%.3f,"
                "\"audio_seconds\":%.3f,\"video_frames\":%lld,\"decode_errors\":%d,\"error\":%s}\n",
                media.ok ? "true" : "false", Quoted(media.formatName).c_str(), Quoted(media.videoCodec).c_str(),
                Quoted(media.audioCodec).c_str(), media.videoSeconds, media.audioSeconds, media.videoFrames,
                media.decodeErrors, Quoted(media.error).c_str());
    return media.ok ? 0 : 1;
}
