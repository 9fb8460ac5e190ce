#pragma once
// What a media file of a cache holds and a small picture of it, for the
// list and the gallery: the duration and picture size the container states
// (nothing decoded for them), and a frame from about a tenth into a video
// (or its first frame), or a sound file's cover picture (an ID3 APIC, an
// MP4 covr, a FLAC picture), scaled down into a tile.
//
// The bytes are read as MediaInput reads them (platform/MediaInput.h): a
// regular file only, no link followed, no second file or address opened,
// media containers only. Decoding runs within limits: a picture larger
// than the limit either way is refused before it is decoded, and past the
// time budget the work gives up. Whatever fails gives no picture, never a
// crash or a hang: the caller shows an icon.

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct ThumbnailLimits {
    // A picture (video frame or cover) larger than this either way, or of
    // more pixels than maxPixels, is not decoded.
    int maxWidth = 8192;
    int maxHeight = 8192;
    long long maxPixels = 8192LL * 4608;
    // The tile the picture is scaled into, its proportions kept.
    int tileWidth = 192;
    int tileHeight = 144;
    // Wall time for one file, reading and decoding together.
    double timeBudgetSeconds = 10;
};

enum class ThumbnailKind { None, VideoFrame, CoverPicture };

struct MediaThumbnail {
    bool probed = false;  // the container was read: the fields below hold what it says
    bool hasVideo = false, hasAudio = false;
    double durationSeconds = 0;  // 0 when the container does not say
    int width = 0, height = 0;   // the video's picture as the container states it; 0 without video
    ThumbnailKind kind = ThumbnailKind::None;
    // The tile's pixels, RGB, 3 bytes each, rows one after another with no
    // padding; empty for None.
    int tileWidth = 0, tileHeight = 0;
    std::vector<unsigned char> rgb;
    std::string error;  // why there is no picture (or nothing probed)
    // The time budget ran out: another try, on a less busy machine, may
    // give a picture.
    bool outOfTime = false;
};

// The file at path (a regular file; a link in the last place is refused).
MediaThumbnail ThumbnailOfFile(const std::wstring& path, const ThumbnailLimits& limits = {});
// The same over bytes in memory.
MediaThumbnail ThumbnailOfBytes(const unsigned char* bytes, std::size_t size, const ThumbnailLimits& limits = {});

// The tile size a picture of width x height gets in a box of boxWidth x
// boxHeight, proportions kept, never larger than the picture, at least 1x1.
void FitIntoBox(int width, int height, int boxWidth, int boxHeight, int& tileWidth, int& tileHeight);

}  // namespace platform
