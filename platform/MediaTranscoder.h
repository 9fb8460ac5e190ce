#pragma once
// Converting a media file the preview pane's engine cannot play (WMV,
// MPEG program streams, codecs it lacks) into one it plays: VP8 video and
// Vorbis sound in WebM, the picture scaled down to preview size. Only for
// the preview: the file the user saves is always the original.
//
// The input is opened as MediaMuxer opens its inputs: a regular file only
// (no link followed, no FIFO or device), read through the program's own
// descriptor, only media container formats understood, no second file or
// address ever opened. Decoding runs within limits (picture size, a time
// budget) and can be called off. The output is written beside its target
// under a temporary name and takes the target's name only when complete;
// an existing file at the target is never replaced.

#include <functional>
#include <string>

#include "platform/MediaMuxer.h"

namespace platform {

struct TranscodeLimits {
    // A picture larger than this either way is refused before it is decoded.
    int maxInputWidth = 8192;
    int maxInputHeight = 8192;
    // The converted picture fits in this box, its proportions kept.
    int outputWidth = 640;
    int outputHeight = 360;
    // Past this much wall time the conversion gives up.
    double timeBudgetSeconds = 300;
};

struct TranscodeResult {
    bool ok = false;
    std::string error;
};

// What the file at path holds, as ProbeMediaFile tells it (the picture's
// size and the duration from the container, nothing decoded), read with
// the formats the conversion reads: MPEG-1/2 program streams too.
MediaInfo ProbeForPreview(const std::wstring& path);

// Whether the pane's engine (Chromium's media stack as Debian's Qt WebEngine
// builds it) plays the probed file as it is: MP4 with H.264/VP9/AV1 and
// AAC/MP3/Opus/FLAC, WebM with VP8/VP9/AV1 and Vorbis/Opus, Opus or FLAC in
// Ogg (not Vorbis: it refuses the negative start encoders give it), MP3,
// AAC, FLAC and PCM WAV. Anything else needs converting.
bool EnginePlays(const MediaInfo& info);

// A second copy of a conversion, written as it goes so that it can be
// played before the whole is done: a WebM for streaming (no index, no
// duration, the segment's size left open) that is only ever added to, each
// piece put on disk as soon as it is complete. Every byte below the length
// last reported is final and stays as it is.
struct TranscodeStream {
    // A new file: an existing one (or a link) at this path is never opened,
    // and the conversion then goes on without the copy.
    std::wstring path;
    // Called on the converting thread each time the copy has grown: its
    // length, and which tracks it holds (as its header says). The last call
    // comes before the conversion returns.
    std::function<void(std::uint64_t length, bool video, bool sound)> grown;
};

// Converts the best video and sound tracks of input into a WebM at output.
// progress gets the fraction done (0 to 1) now and then and returns false
// to cancel. On any failure, limit or cancel no file is left at output nor
// beside it, and no streaming copy either. Once the conversion succeeds the
// streaming copy (if any) is the caller's to remove.
TranscodeResult TranscodeToWebM(const std::wstring& input, const std::wstring& output, const TranscodeLimits& limits,
                                const std::function<bool(double)>& progress, const TranscodeStream* stream = nullptr);

}  // namespace platform
