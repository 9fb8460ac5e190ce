// Durations, picture sizes and tiles of media made at test time by the
// ffmpeg program: what the container says for each kind of file the lists
// show, a frame from past a black start, cover pictures of sound files, and
// the files that must give no picture (cut short, noise, pictures too large,
// FIFOs and links, no time left) without a crash or a hang.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "platform/MediaThumbnailer.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Every generated clip is this long. Probed durations must come within 0.15 s of it.
constexpr double kSeconds = 3.0;

class MediaFiles {
public:
    static MediaFiles& Get() {
        static MediaFiles files;
        return files;
    }
    std::string Path(const std::string& name) const { return m_dir.Sub(name); }
    std::string error;

private:
    MediaFiles() {
        const std::string duration = std::to_string(kSeconds);
        // The first frames fade in from black: a tile of the first frame
        // would be black.
        const std::vector<std::string> picture = {"-f", "lavfi", "-i",
                                                  "testsrc=size=320x240:rate=25:duration=" + duration + ",fade=in:0:5"};
        const std::vector<std::string> upright = {"-f", "lavfi", "-i", "testsrc=size=180x320:rate=25:duration=" + duration};
        const std::vector<std::string> sound = {"-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=44100:duration=" + duration};
        // A 64x64 red source. The cover options take the sound from input 0 and this single red
        // frame from input 1 as an attached MJPEG picture, which the tests recognise by its red
        // mean.
        const std::vector<std::string> red = {"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1"};
        const std::vector<std::string> cover = {"-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:v", "mjpeg",
                                                "-disposition:v", "attached_pic"};
        const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        struct Make {
            const char* name;
            std::vector<std::vector<std::string>> parts;
        };
        const Make makes[] = {
            {"clip.mp4", {picture, sound, h264, {"-c:a", "aac"}}},
            {"clip.webm", {picture, sound, {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libvorbis"}}},
            {"clip.ogv", {picture, sound, {"-c:v", "libtheora", "-c:a", "libvorbis"}}},
            {"clip.mov", {picture, sound, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}}},
            {"clip.mkv", {picture, sound, {"-c:v", "mpeg4", "-c:a", "ac3"}}},
            {"clip.ts", {picture, sound, h264, {"-c:a", "aac", "-f", "mpegts"}}},
            {"clip.flv", {picture, sound, {"-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100"}}},
            {"clip.wmv", {picture, sound, {"-c:v", "wmv2", "-c:a", "wmav2"}}},
            {"clip.mpg", {picture, sound, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}}},
            {"clip.avi", {picture, sound, {"-c:v", "mpeg4", "-c:a", "mp3"}}},
            {"upright.mp4", {upright, h264, {"-an"}}},
            {"sound.mp3", {sound, {"-c:a", "libmp3lame"}}},
            {"sound.m4a", {sound, {"-c:a", "aac"}}},
            {"sound.opus", {sound, {"-c:a", "libopus", "-f", "ogg"}}},
            {"cover.mp3", {sound, red, cover, {"-c:a", "libmp3lame", "-id3v2_version", "3"}}},
            {"cover.m4a", {sound, red, cover, {"-c:a", "aac"}}},
            {"cover.flac", {sound, red, cover, {"-c:a", "flac"}}},
            // Pictures wider or taller than any limit lets through, in a
            // file of a few kilobytes.
            {"wide.mp4", {{"-f", "lavfi", "-i", "color=c=blue:s=12000x16:d=0.2"}, h264}},
            {"tall.mp4", {{"-f", "lavfi", "-i", "color=c=blue:s=16x12000:d=0.2"}, h264}},
        };
        // As in the muxer tests, each failed ffmpeg run is recorded in error rather than asserted,
        // and SetUp checks error.
        for (const Make& make : makes) {
            std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
            for (const auto& part : make.parts) args.insert(args.end(), part.begin(), part.end());
            args.push_back(m_dir.Sub(make.name));
            const RunResult r = RunProgram("/usr/bin/ffmpeg", args, {}, 300000);
            if (r.status != 0) error += std::string(make.name) + ": " + r.err + "\n";
        }
    }
    TempDir m_dir;
};

class MediaThumbnailerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed (./test installs it)";
        ASSERT_EQ(MediaFiles::Get().error, "");
    }
    static std::wstring Input(const std::string& name) { return Wide(MediaFiles::Get().Path(name)); }
    TempDir m_dir;
};

// How far the tile's pixels spread around their mean, over the channels.
double Spread(const platform::MediaThumbnail& t) {
    double sum = 0, squares = 0;
    for (unsigned char v : t.rgb) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double n = static_cast<double>(t.rgb.size());
    return n > 0 ? std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n))) : 0;
}

// Averages R, G and B separately over pixels packed as three bytes each. The loop bound stops at
// the last full pixel. It is only called on the 64x64 cover tiles.
void MeanColour(const platform::MediaThumbnail& t, double mean[3]) {
    mean[0] = mean[1] = mean[2] = 0;
    for (std::size_t i = 0; i + 2 < t.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c) mean[c] += t.rgb[i + c];
    const double pixels = static_cast<double>(t.rgb.size() / 3);
    for (int c = 0; c < 3; ++c) mean[c] /= pixels;
}

TEST_F(MediaThumbnailerTest, EachListedKindGivesItsDurationSizeAndTile) {
    struct Case {
        const char* name;
        int width, height;  // as the container states it
        platform::ThumbnailKind kind;
        int tileWidth, tileHeight;
    };
    using K = platform::ThumbnailKind;
    // Tiles fit a 192x144 box and keep the aspect ratio. 320x240 scales by 0.6 to 192x144, 180x320
    // scales by 144/320 = 0.45 to 81x144, and a 64x64 cover is not enlarged. Sound without a cover
    // gives kind None and a 0x0 tile.
    const Case cases[] = {
        {"clip.mp4", 320, 240, K::VideoFrame, 192, 144},  {"clip.webm", 320, 240, K::VideoFrame, 192, 144},
        {"clip.ogv", 320, 240, K::VideoFrame, 192, 144},  {"clip.mov", 320, 240, K::VideoFrame, 192, 144},
        {"clip.mkv", 320, 240, K::VideoFrame, 192, 144},  {"clip.ts", 320, 240, K::VideoFrame, 192, 144},
        {"clip.flv", 320, 240, K::VideoFrame, 192, 144},  {"clip.wmv", 320, 240, K::VideoFrame, 192, 144},
        {"clip.mpg", 320, 240, K::VideoFrame, 192, 144},  {"clip.avi", 320, 240, K::VideoFrame, 192, 144},
        {"upright.mp4", 180, 320, K::VideoFrame, 81, 144},
        {"sound.mp3", 0, 0, K::None, 0, 0},               {"sound.m4a", 0, 0, K::None, 0, 0},
        {"sound.opus", 0, 0, K::None, 0, 0},              {"cover.mp3", 0, 0, K::CoverPicture, 64, 64},
        {"cover.m4a", 0, 0, K::CoverPicture, 64, 64},     {"cover.flac", 0, 0, K::CoverPicture, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::MediaThumbnail t = platform::ThumbnailOfFile(Input(c.name));
        ASSERT_TRUE(t.probed) << t.error;
        EXPECT_NEAR(t.durationSeconds, kSeconds, 0.15);
        EXPECT_EQ(t.hasVideo, c.width > 0);
        // upright.mp4 was made with -an, so it is the one file without sound.
        EXPECT_TRUE(t.hasAudio || std::string(c.name) == "upright.mp4");
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        EXPECT_EQ(t.kind, c.kind) << t.error;
        EXPECT_EQ(t.tileWidth, c.tileWidth);
        EXPECT_EQ(t.tileHeight, c.tileHeight);
        // The tile is packed RGB, three bytes per pixel, and empty when the kind is None.
        ASSERT_EQ(t.rgb.size(), static_cast<std::size_t>(c.tileWidth) * c.tileHeight * 3);
        if (c.kind == K::VideoFrame) {
            // Past the black start: the test pattern's bars and digits.
            EXPECT_GT(Spread(t), 30.0);
        } else if (c.kind == K::CoverPicture) {
            double mean[3];
            MeanColour(t, mean);
            EXPECT_GT(mean[0], 200);
            EXPECT_LT(mean[1], 60);
            EXPECT_LT(mean[2], 60);
        }
    }
}

TEST_F(MediaThumbnailerTest, TheSameFromBytesInMemory) {
    // Decoding the same bytes from memory must give exactly the pixels and duration that reading
    // the file gives.
    const std::string bytes = ReadFileBytes(MediaFiles::Get().Path("clip.webm"));
    const platform::MediaThumbnail fromBytes =
        platform::ThumbnailOfBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const platform::MediaThumbnail fromFile = platform::ThumbnailOfFile(Input("clip.webm"));
    ASSERT_EQ(fromBytes.kind, platform::ThumbnailKind::VideoFrame) << fromBytes.error;
    EXPECT_EQ(fromBytes.rgb, fromFile.rgb);
    EXPECT_EQ(fromBytes.durationSeconds, fromFile.durationSeconds);
}

TEST_F(MediaThumbnailerTest, DamagedHugeAndHostileFilesGiveNoPicture) {
    const std::string mp4 = ReadFileBytes(MediaFiles::Get().Path("clip.mp4"));
    // Cut before its index (the muxer writes it last), and the frames' bytes overwritten.
    WriteFileBytes(m_dir.Sub("cut.mp4"), mp4.substr(0, mp4.size() * 6 / 10));
    std::string spoilt = mp4;
    // The frames are overwritten with a varying pattern, and the first 2000 and last 4000 bytes
    // are left as they were.
    for (std::size_t i = 2000; i + 4000 < spoilt.size(); ++i) spoilt[i] = static_cast<char>(i * 7919 % 251);
    WriteFileBytes(m_dir.Sub("spoilt.mp4"), spoilt);
    WriteFileBytes(m_dir.Sub("noise.mp4"), std::string(100000, '\x5a'));
    WriteFileBytes(m_dir.Sub("empty.mp4"), "");
    ASSERT_EQ(::mkfifo(m_dir.Sub("fifo.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(MediaFiles::Get().Path("clip.mp4").c_str(), m_dir.Sub("link.mp4").c_str()), 0);
    // A playlist whose demuxer would open the file it names.
    WriteFileBytes(m_dir.Sub("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n" +
                                               MediaFiles::Get().Path("clip.mp4") + "\n#EXT-X-ENDLIST\n");
    // A budget of 1e-9 s runs out at once. The outOfTime check below picks out this case by its
    // budget being under 1e-6.
    platform::ThumbnailLimits noTime;
    noTime.timeBudgetSeconds = 1e-9;

    struct Case {
        const char* what;
        std::wstring path;
        platform::ThumbnailLimits limits;
        const char* errorHas;
        bool probed;
    };
    // probed is true where the container was read but the picture was refused (too large). An
    // empty errorHas accepts any error, since find of an empty string returns 0.
    const Case cases[] = {
        {"cut short", Wide(m_dir.Sub("cut.mp4")), {}, "", false},
        {"frames spoilt", Wide(m_dir.Sub("spoilt.mp4")), {}, "", true},
        {"noise", Wide(m_dir.Sub("noise.mp4")), {}, "not a media file", false},
        {"empty", Wide(m_dir.Sub("empty.mp4")), {}, "", false},
        {"fifo", Wide(m_dir.Sub("fifo.mp4")), {}, "not a regular file", false},
        {"link", Wide(m_dir.Sub("link.mp4")), {}, "symbolic link", false},
        {"folder", m_dir.wpath(), {}, "not a regular file", false},
        {"playlist", Wide(m_dir.Sub("list.m3u8")), {}, "not a media file", false},
        {"too wide", Input("wide.mp4"), {}, "too large", true},
        {"too tall", Input("tall.mp4"), {}, "too large", true},
        {"no time", Input("clip.mp4"), noTime, "longer than its time", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::MediaThumbnail t = platform::ThumbnailOfFile(c.path, c.limits);
        // The spoilt file may still give a frame the decoder could make
        // something of; what it must not do is crash or hang.
        if (std::string(c.what) != "frames spoilt") {
            EXPECT_EQ(t.kind, platform::ThumbnailKind::None);
            EXPECT_TRUE(t.rgb.empty());
            EXPECT_NE(t.error.find(c.errorHas), std::string::npos) << t.error;
            EXPECT_EQ(t.probed, c.probed) << t.error;
        } else {
            EXPECT_TRUE(t.probed) << t.error;
        }
        // Only the noTime case may report running out of time. Every other case, the spoilt one
        // included, must finish within its budget.
        EXPECT_EQ(t.outOfTime, c.limits.timeBudgetSeconds < 1e-6);
    }
    // The wide picture's size is still told, for the list's columns.
    const platform::MediaThumbnail wide = platform::ThumbnailOfFile(Input("wide.mp4"));
    EXPECT_EQ(wide.width, 12000);
    EXPECT_EQ(wide.height, 16);
}

TEST_F(MediaThumbnailerTest, TilesFitTheirBox) {
    struct Case {
        int width, height, boxWidth, boxHeight, tileWidth, tileHeight;
    };
    // 1920x1080 scales by 0.1 to 192x108. 12000x1 is limited by its width to 192 and keeps a
    // height of 1. A 0x0 picture gives a 1x1 tile rather than an empty one.
    const Case cases[] = {
        {320, 240, 192, 144, 192, 144}, {1920, 1080, 192, 144, 192, 108}, {180, 320, 192, 144, 81, 144},
        {64, 64, 192, 144, 64, 64},     {12000, 1, 192, 144, 192, 1},     {0, 0, 192, 144, 1, 1},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        platform::FitIntoBox(c.width, c.height, c.boxWidth, c.boxHeight, w, h);
        EXPECT_EQ(w, c.tileWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.tileHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
