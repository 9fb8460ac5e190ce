#pragma once
// A media container opened for FFmpeg's demuxers in a way no file can
// steer: the bytes come only through the program's own reads (a regular
// file opened without following a link in the last place and without
// waiting, read no further than its size when opened; or bytes already in
// memory), only media container formats are understood, and a demuxer that
// asks to open a second file or an address is refused. A time budget, when
// given, ends every read once spent, so that a file that keeps a demuxer
// busy gives up instead of hanging its caller.
//
// Only the FFmpeg users of platform/ include this header.

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/MediaMuxer.h"

namespace platform {

// The demuxers of the containers a site's media comes in. Anything else (a
// playlist, an image sequence, a concat script, a raw device) is refused
// before it could act on what a file names. "mpeg" is the demuxer of
// MPEG-1/2 program streams.
extern const char* const kMediaDemuxers;

// The library's messages go to the calling thread's last message (read by
// MediaErrorText) instead of to the program's standard error. Call before
// any use of the libraries on a thread; clears that thread's last message.
void InitMediaLibraries();
// The text of a library error code, with the library's last message of
// this thread when there is one.
std::string MediaErrorText(int code);

struct MediaInputLimits {
    // Wall time after which every read fails; 0: none.
    double timeBudgetSeconds = 0;
    // Bytes and time the library may look at to find the tracks; 0: its own defaults.
    std::int64_t probeBytes = 0;
    std::int64_t analyzeMicroseconds = 0;
};

class MediaInput {
public:
    MediaInput() = default;
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // Opens the file at path and finds its tracks; empty on success, else
    // what went wrong. A symbolic link, FIFO, device or folder is refused
    // before any byte of it is read.
    std::string Open(const std::wstring& path, const MediaInputLimits& limits = {});
    // The same over bytes in memory, which must outlive this object.
    std::string OpenBytes(const unsigned char* bytes, std::size_t size, const MediaInputLimits& limits = {});

    AVFormatContext* Format() const { return m_format; }
    // The track of the type most worth taking (never a cover picture), or -1.
    int BestStream(AVMediaType type) const;
    // The track that carries a cover picture (ID3 APIC, MP4 covr, a FLAC
    // picture), or -1.
    int CoverPicture() const;
    // Whether the time budget is spent.
    bool OutOfTime() const;
    // What the container says, nothing decoded: tracks, codecs, picture
    // size, duration. Only after a successful Open.
    MediaInfo Describe() const;

private:
    struct Source {
        int descriptor = -1;                  // a file's, or -1 for bytes in memory
        const unsigned char* bytes = nullptr;
        std::uint64_t size = 0;               // no read goes past it
        std::int64_t position = 0;
        const MediaInput* owner = nullptr;
    };
    static int Read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
    std::string Start(const MediaInputLimits& limits);

    Source m_source;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    bool m_hasDeadline = false;
    std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace platform
