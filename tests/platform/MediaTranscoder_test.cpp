// The preview's conversion over media made at test time by the ffmpeg
// program: what the pane's engine plays as it is and what it does not, a
// WMV and an MPEG-2 program stream turned into a WebM that decodes from
// start to end, and the limits, damage and cancels that leave no file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/MediaMuxer.h"
#include "platform/MediaTranscoder.h"
#include "support/MediaDecode.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Length in seconds of every clip ffmpeg makes below; the duration checks compare against it, and
// at 25 frames a second it gives the 75 frames expected from a converted picture.
constexpr double kSeconds = 3.0;
// Tolerance in seconds for each duration check, so 3.0 passes anywhere from 2.85 to 3.15.
constexpr double kSlack = 0.15;

class MediaFiles {
public:
    // The function-local static builds the clips once, on the first test that asks for them, and
    // every later test in the run shares those files and their error text.
    static MediaFiles& Get() {
        static MediaFiles files;
        return files;
    }
    std::string Path(const std::string& name) const { return m_dir.Sub(name); }
    std::string error;

private:
    MediaFiles() {
        // std::to_string(3.0) gives "3.000000", which goes into both ffmpeg source filters so
        // picture and sound last the same time.
        const std::string duration = std::to_string(kSeconds);
        const std::vector<std::string> picture = {"-f", "lavfi", "-i",
                                                  "testsrc=size=320x240:rate=25:duration=" + duration};
        const std::vector<std::string> sound = {"-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=44100:duration=" + duration};
        struct Make {
            const char* name;
            std::vector<std::vector<std::string>> parts;
        };
        // Each entry pairs an output name with the ffmpeg argument groups for it; sound-only
        // entries leave out the picture source, so the probe later reports a size of 0x0 for them.
        const Make makes[] = {
            {"clip.mp4", {picture, sound, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}}},
            {"clip.webm", {picture, sound, {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libvorbis"}}},
            {"clip.opus.ogg", {sound, {"-c:a", "libopus"}}},
            {"clip.vorbis.ogg", {sound, {"-c:a", "libvorbis"}}},
            {"clip.flac", {sound, {"-c:a", "flac"}}},
            {"clip.wmv", {picture, sound, {"-c:v", "wmv2", "-c:a", "wmav2"}}},
            {"clip.mpg", {picture, sound, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}}},
            {"clip.ts", {picture, sound, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts"}}},
            {"clip.mkv", {picture, sound, {"-c:v", "mpeg4", "-c:a", "ac3"}}},
            {"sound.wma", {sound, {"-c:a", "wmav2"}}},
        };
        // Arguments go in order: quiet options, then each group (inputs before codecs), then the
        // output path last, where ffmpeg expects it.
        for (const Make& make : makes) {
            std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
            for (const auto& part : make.parts) args.insert(args.end(), part.begin(), part.end());
            args.push_back(m_dir.Sub(make.name));
            const RunResult r = RunProgram("/usr/bin/ffmpeg", args, {}, 300000);
            // A failure is collected rather than thrown, so every clip is tried and SetUp can
            // report all failures together.
            if (r.status != 0) error += std::string(make.name) + ": " + r.err + "\n";
        }
    }
    TempDir m_dir;
};

class MediaTranscoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before MediaFiles::Get, so no generation is tried when the program is
        // absent.
        if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed (./test installs it)";
        // One clip that ffmpeg could not make fails every test here, with ffmpeg's own error text.
        ASSERT_EQ(MediaFiles::Get().error, "");
    }
    static std::wstring Input(const std::string& name) { return Wide(MediaFiles::Get().Path(name)); }
    // Names come out sorted so they compare equal to a sorted vector whatever order the directory
    // yields; the failure test uses this to prove no output or streaming copy was left behind.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_out.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir m_out;
};

TEST_F(MediaTranscoderTest, TellsWhatTheEnginePlaysAsItIsAndTheProbeGivesSizeAndDuration) {
    // The muxer's probe gives the picture's size too.
    const platform::MediaInfo muxerInfo = platform::ProbeMediaFile(Input("clip.mp4"));
    ASSERT_TRUE(muxerInfo.ok) << muxerInfo.error;
    EXPECT_EQ(muxerInfo.width, 320);
    EXPECT_EQ(muxerInfo.height, 240);

    struct Case {
        const char* name;
        bool plays;
        int width, height;
    };
    // Only the MP4, WebM, Opus, and FLAC clips are expected to play as they are; Vorbis in Ogg
    // does not, though Vorbis in WebM does. Sound-only files report a size of 0x0.
    const Case cases[] = {
        {"clip.mp4", true, 320, 240},  {"clip.webm", true, 320, 240}, {"clip.opus.ogg", true, 0, 0}, {"clip.vorbis.ogg", false, 0, 0},
        {"clip.flac", true, 0, 0},     {"clip.wmv", false, 320, 240}, {"clip.mpg", false, 320, 240},
        {"clip.ts", false, 320, 240},  {"clip.mkv", false, 320, 240}, {"sound.wma", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::MediaInfo info = platform::ProbeForPreview(Input(c.name));
        ASSERT_TRUE(info.ok) << info.error;
        EXPECT_EQ(platform::EnginePlays(info), c.plays) << info.formatName << " " << info.videoCodec << " " << info.audioCodec;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_NEAR(info.durationSeconds, kSeconds, kSlack);
    }
    // A default MediaInfo, as if nothing was probed, must never count as playable.
    EXPECT_FALSE(platform::EnginePlays(platform::MediaInfo{}));
}

TEST_F(MediaTranscoderTest, WmvAndMpeg2BecomeWebMThatDecodesToTheFullDuration) {
    struct Case {
        const char* name;
        bool video;
    };
    // The Matroska clip (MPEG-4 picture with AC-3 sound) is converted too; the WMA clip tests a
    // conversion with sound alone.
    for (const Case c : {Case{"clip.wmv", true}, Case{"clip.mpg", true}, Case{"clip.mkv", true}, Case{"sound.wma", false}}) {
        SCOPED_TRACE(c.name);
        const std::string output = m_out.Sub(std::string(c.name) + ".webm");
        std::vector<double> fractions;
        const platform::TranscodeResult result =
            platform::TranscodeToWebM(Input(c.name), Wide(output), platform::TranscodeLimits(), [&](double fraction) {
                fractions.push_back(fraction);
                return true;
            });
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_FALSE(fractions.empty());
        // Progress never goes back, ends at exactly 1.0, and reports at least once strictly
        // between 0 and 1, so a single final report of 1.0 fails.
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_EQ(fractions.back(), 1.0);
        EXPECT_GT(std::count_if(fractions.begin(), fractions.end(), [](double f) { return f > 0 && f < 1; }), 0)
            << fractions.size() << " " << fractions.front() << " " << fractions[fractions.size() / 2];

        const DecodedMedia decoded = DecodeFully(output);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.formatName, "matroska,webm");
        EXPECT_EQ(decoded.decodeErrors, 0);
        EXPECT_EQ(decoded.audioCodec, "vorbis");
        EXPECT_NEAR(decoded.audioSeconds, kSeconds, kSlack);
        if (c.video) {
            EXPECT_EQ(decoded.videoCodec, "vp8");
            EXPECT_NEAR(decoded.videoSeconds, kSeconds, kSlack);
            // 3 seconds at 25 frames a second is 75 frames, allowed to be off by 2.
            EXPECT_NEAR(decoded.videoFrames, kSeconds * 25, 2);
        } else {
            EXPECT_EQ(decoded.videoCodec, "");
        }
        // What came out is what the engine plays.
        const platform::MediaInfo info = platform::ProbeForPreview(Wide(output));
        EXPECT_TRUE(platform::EnginePlays(info)) << info.videoCodec << " " << info.audioCodec;
        EXPECT_EQ(info.width, c.video ? 320 : 0);
    }
}

// The streaming copy, for playing before the conversion is done: it grows
// while the conversion runs, only by adding (what was reported once never
// changes), and in the end holds the whole, as the converted file does.
TEST_F(MediaTranscoderTest, TheStreamingCopyGrowsByAddingOnlyAndEndsWhole) {
    struct Case {
        const char* name;
        bool video;
    };
    for (const Case c : {Case{"clip.wmv", true}, Case{"sound.wma", false}}) {
        SCOPED_TRACE(c.name);
        const std::string output = m_out.Sub(std::string(c.name) + ".webm");
        const std::string copy = m_out.Sub(std::string(c.name) + ".stream.webm");
        std::string seen;  // the copy's bytes below the last reported length
        bool changed = false, tracksAsHeld = true;
        int grownMidway = 0;  // reports of more than the header while the conversion ran
        double lastFraction = 0;
        platform::TranscodeStream stream;
        stream.path = Wide(copy);
        // Each report is checked against the file on disk: it must hold at least the reported
        // length, keep every byte seen before, and be strictly longer than the last report. So a
        // report of 100 after one of 100 sets changed.
        stream.grown = [&](std::uint64_t length, bool video, bool sound) {
            const std::string now = ReadFileBytes(copy);
            changed = changed || now.size() < length || now.compare(0, seen.size(), seen) != 0 || length <= seen.size();
            // The first report (seen still empty) is not counted; later ones count only while
            // progress is below 1.0.
            if (!seen.empty() && lastFraction < 1.0) ++grownMidway;
            seen = now.substr(0, std::min<std::size_t>(length, now.size()));
            // Every report must say sound is present, and must report video exactly when the input
            // has a picture.
            tracksAsHeld = tracksAsHeld && video == c.video && sound;
        };
        const platform::TranscodeResult result = platform::TranscodeToWebM(
            Input(c.name), Wide(output), platform::TranscodeLimits(),
            [&](double fraction) {
                lastFraction = fraction;
                return true;
            },
            &stream);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_FALSE(changed);
        EXPECT_TRUE(tracksAsHeld);
        EXPECT_GT(grownMidway, 1);
        // After success the copy holds exactly the bytes up to the last report, so nothing was
        // added without being reported.
        EXPECT_EQ(ReadFileBytes(copy), seen);

        for (const std::string& file : {copy, output}) {
            SCOPED_TRACE(file);
            const DecodedMedia decoded = DecodeFully(file);
            ASSERT_TRUE(decoded.ok) << decoded.error;
            EXPECT_EQ(decoded.decodeErrors, 0);
            EXPECT_EQ(decoded.audioCodec, "vorbis");
            EXPECT_NEAR(decoded.audioSeconds, kSeconds, kSlack);
            EXPECT_EQ(decoded.videoCodec, c.video ? "vp8" : "");
            if (c.video) {
                EXPECT_NEAR(decoded.videoFrames, kSeconds * 25, 2);
            }
        }
        // The converted file keeps its index and duration; the copy has neither.
        EXPECT_NEAR(platform::ProbeForPreview(Wide(output)).durationSeconds, kSeconds, kSlack);
    }

    // A file already at the copy's name stays as it is; the conversion goes
    // on without a copy.
    WriteFileBytes(m_out.Sub("taken.stream.webm"), "mine");
    // With the copy's name already taken, no growth report may come and the file keeps its
    // content; empty limits and an empty progress callback are accepted.
    platform::TranscodeStream taken;
    taken.path = Wide(m_out.Sub("taken.stream.webm"));
    int calls = 0;
    taken.grown = [&](std::uint64_t, bool, bool) { ++calls; };
    const platform::TranscodeResult result =
        platform::TranscodeToWebM(Input("sound.wma"), Wide(m_out.Sub("taken.webm")), {}, {}, &taken);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ReadFileBytes(m_out.Sub("taken.stream.webm")), "mine");
}

TEST_F(MediaTranscoderTest, LargePicturesAreScaledIntoThePreviewBox) {
    platform::TranscodeLimits limits;
    limits.outputWidth = 160;
    limits.outputHeight = 90;
    const std::string output = m_out.Sub("small.webm");
    const platform::TranscodeResult result = platform::TranscodeToWebM(Input("clip.wmv"), Wide(output), limits, {});
    ASSERT_TRUE(result.ok) << result.error;
    const platform::MediaInfo info = platform::ProbeForPreview(Wide(output));
    // The 320x240 picture is 4:3. Fitting the 90 height gives 90 * 4 / 3 = 120 wide, which is
    // within 160.
    EXPECT_EQ(info.width, 120);  // 4:3 into 160x90
    EXPECT_EQ(info.height, 90);
}

TEST_F(MediaTranscoderTest, DamageLimitsAndCancelsFailClearlyAndLeaveNoFile) {
    // A file of noise under a media name, and one cut off after its header.
    WriteFileBytes(m_out.Sub("noise.wmv"), std::string(200000, '\x5a'));
    const std::string whole = ReadFileBytes(MediaFiles::Get().Path("clip.wmv"));
    // Only the first 600 bytes of the real WMV are kept, so the header may read but the data is
    // gone.
    WriteFileBytes(m_out.Sub("cut.wmv"), whole.substr(0, 600));
    // The only files that may remain after each failure are these two inputs; out.webm and
    // out.stream.webm must both be gone.
    const std::vector<std::string> inputs = {"cut.wmv", "noise.wmv"};

    struct Case {
        const char* what;
        std::wstring input;
        platform::TranscodeLimits limits;
        int cancelAt;  // the progress call that cancels; 0: none
        const char* error;
    };
    platform::TranscodeLimits tiny;
    // The 320-wide clips exceed this input width, so the conversion must refuse them.
    tiny.maxInputWidth = 200;
    platform::TranscodeLimits noTime;
    // A zero budget must stop the MPEG-2 conversion with a time error.
    noTime.timeBudgetSeconds = 0;
    const Case cases[] = {
        {"noise", Wide(m_out.Sub("noise.wmv")), {}, 0, "cannot read the file"},
        {"cut short", Wide(m_out.Sub("cut.wmv")), {}, 0, ""},
        {"too large", Input("clip.wmv"), tiny, 0, "too large"},
        {"out of time", Input("clip.mpg"), noTime, 0, "took longer"},
        {"cancel at once", Input("clip.wmv"), {}, 1, "cancelled"},
        {"cancel midway", Input("clip.mpg"), {}, 5, "cancelled"},
        {"cancel when done", Input("sound.wma"), {}, 1000000, "cancelled"},
        {"a folder", Wide(m_out.path()), {}, 0, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count restarts for each case, so cancelAt counts calls within one conversion.
        int calls = 0;
        // The streaming copy goes too.
        platform::TranscodeStream stream;
        stream.path = Wide(m_out.Sub("out.stream.webm"));
        const platform::TranscodeResult result = platform::TranscodeToWebM(
            c.input, Wide(m_out.Sub("out.webm")), c.limits,
            [&](double fraction) { return c.cancelAt == 0 || (++calls < c.cancelAt && fraction < 1.0); }, &stream);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_EQ(Listing(), inputs);
    }

    // An existing file at the target is never replaced.
    WriteFileBytes(m_out.Sub("taken.webm"), "mine");
    // This runs after the loop, so taken.webm never shows in Listing; a refused target must keep
    // its "mine" content.
    const platform::TranscodeResult taken =
        platform::TranscodeToWebM(Input("sound.wma"), Wide(m_out.Sub("taken.webm")), {}, {});
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(ReadFileBytes(m_out.Sub("taken.webm")), "mine");
}

}  // namespace
