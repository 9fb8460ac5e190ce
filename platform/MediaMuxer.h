#pragma once
// Reading and joining media containers without decoding them: what a file
// holds (probe), and the packets of a video track and an audio track, kept
// in separate files by the site that served them, copied into one file
// that plays with sound. Nothing is ever re-encoded, so a mux is as fast
// as the disk and the result is exactly what the site sent.
//
// Inputs are opened only as regular files (no links followed, no FIFOs or
// devices), read through the program's own file access, and only media
// container formats are understood: a file cannot make the library open
// another file or a network address. The output is written beside its
// target under a temporary name and takes the target's name only when it
// is complete; an existing file at the target is never replaced.

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct MediaInfo {
    bool ok = false;
    bool hasVideo = false;  // a moving picture (a cover image does not count)
    bool hasAudio = false;
    double durationSeconds = 0;  // 0 when the container does not say
    // The picture's size as the container states it (no frame decoded),
    // its pixels' own shape left aside; 0 when there is no video track.
    int width = 0, height = 0;
    // The container as the library names it ("mov,mp4,m4a,3gp,3g2,mj2",
    // "matroska,webm", "mpegts", ...) and the codecs ("h264", "aac", "vp9",
    // "opus", ...): empty when there is no such track.
    std::string formatName, videoCodec, audioCodec, error;
};
// What the file at path holds: a file the program wrote (in its work folder).
MediaInfo ProbeMediaFile(const std::wstring& path);

enum class MuxContainer { Auto, Mp4, Matroska, WebM };

struct MuxResult {
    bool ok = false;
    std::string error;
    std::string extension;  // of the container written: "mp4", "webm", "mkv"
};

// Copies the packets of one video stream and one audio stream of the
// inputs (the first input that has each; an input may give both) into a
// new file at output; never re-encodes. Auto: MP4 with its index at the
// front (so that it plays while it loads) for H.264/HEVC/AAC/MP3 and the
// like; WebM when the codecs are VP8/VP9/AV1 and Opus/Vorbis; Matroska for
// any other mix. A container named explicitly that cannot hold a codec is
// an error. progress gets the fraction done (0 to 1) now and then and
// returns false to cancel. On any failure or cancel no file is left at
// output nor beside it; an existing file at output is an error, never
// replaced.
MuxResult MuxFiles(const std::vector<std::wstring>& inputs, const std::wstring& output, MuxContainer container,
                   const std::function<bool(double)>& progress);

}  // namespace platform
