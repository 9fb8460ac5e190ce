#pragma once
// Decodes a media file completely, the way a player would, so that a test
// can tell a file that merely has the right headers from one that plays
// from start to end with picture and sound.

#include <string>

namespace testing_support {

struct DecodedMedia {
    bool ok = false;           // opened, and every packet read to the end
    std::string error;
    std::string formatName;    // the demuxer's name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", ...)
    std::string videoCodec, audioCodec;  // empty when there is no such track
    long long videoFrames = 0;           // pictures decoded
    long long audioSamples = 0;          // samples per channel decoded
    double videoSeconds = 0;   // from the first picture's time to the end of the last
    double audioSeconds = 0;   // samples decoded / sample rate
    int decodeErrors = 0;      // packets the decoder refused
};

// Reads the file at path (a file the test made) through libavformat and
// decodes its best video and audio tracks through libavcodec to the end.
DecodedMedia DecodeFully(const std::string& path);

}  // namespace testing_support
