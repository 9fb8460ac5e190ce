// The muxer and the probe over media made at test time by the ffmpeg
// program: the tracks a site serves apart, joined into one file that a
// decoder plays from start to end with picture and sound.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/MediaMuxer.h"
#include "support/MediaDecode.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Every generated clip is this long, and durations and frame counts below are checked against it:
// 4 s at 25 frames per second gives the 100 video frames expected.
constexpr double kSeconds = 4.0;
// A frame of video (25 per second) or a few audio frames of slack.
constexpr double kSlack = 0.1;

// The media files, made once for all the tests here.
class MediaFiles {
public:
    // A function-local static, so the media is generated once, by the first test whose SetUp
    // reaches it, and then shared by every test in this file. C++11 makes that first construction
    // thread-safe.
    static MediaFiles& Get() {
        static MediaFiles files;
        return files;
    }
    std::string Path(const std::string& name) const { return m_dir.Sub(name); }
    // Holds one line for each ffmpeg run that failed, with the file's name and ffmpeg's stderr.
    // SetUp asserts that it is empty, so no test runs on media that is missing.
    std::string error;

private:
    // Each Make entry lists groups of arguments that are joined in order. Input groups (picture,
    // sound) come before codec and format groups because ffmpeg applies options to the next input
    // or output file named after them.
    MediaFiles() {
        const std::string duration = std::to_string(kSeconds);
        const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + duration};
        const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + duration};
        // "-g 25" at 25 frames per second puts a keyframe at every second.
        const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};
        const std::vector<std::string> vp9 = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"};
        struct Make {
            const char* name;
            std::vector<std::vector<std::string>> parts;
        };
        // half.ts is cut by "-t" to half of kSeconds, 2 s. A later test joins two copies of it
        // into one file whose clock restarts halfway.
        const Make makes[] = {
            {"video.mp4", {picture, h264, {"-an"}}},
            {"audio.m4a", {sound, {"-c:a", "aac", "-b:a", "96k", "-vn"}}},
            {"both.ts", {picture, sound, h264, {"-c:a", "aac", "-f", "mpegts"}}},
            {"half.ts", {picture, sound, h264, {"-t", std::to_string(kSeconds / 2), "-c:a", "aac", "-f", "mpegts"}}},
            {"video.webm", {picture, vp9, {"-an"}}},
            {"audio.webm", {sound, {"-c:a", "libopus", "-b:a", "64k", "-vn"}}},
            {"program.mpg", {picture, sound, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}}},
        };
        // A stream as a site serves it: HLS TS segments, and DASH with video
        // and audio as separate representations of fMP4 chunks.
        const std::vector<std::string> keyed = {"-g", "25", "-keyint_min", "25", "-sc_threshold", "0"};
        // These folders are made first so that the segment, init and manifest files ffmpeg writes
        // have a place to go.
        MakeFolders(m_dir.Sub("hls"));
        MakeFolders(m_dir.Sub("dash"));
        // The maps take the video from the first input and the sound from the second. The DASH
        // file names carry the representation ID, and the join test relies on it: chunk-0 and
        // init-0 for video, chunk-1 and init-1 for audio.
        const Make streams[] = {
            {"hls/playlist.m3u8", {picture, sound, {"-map", "0:v", "-map", "1:a"}, h264, keyed,
                                   {"-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                                    "-hls_segment_filename", m_dir.Sub("hls/seg_%03d.ts")}}},
            {"dash/manifest.mpd", {picture, sound, {"-map", "0:v", "-map", "1:a"}, h264, keyed,
                                   {"-c:a", "aac", "-f", "dash", "-seg_duration", "1", "-use_template", "1",
                                    "-use_timeline", "0", "-init_seg_name", "init-$RepresentationID$.m4s",
                                    "-media_seg_name", "chunk-$RepresentationID$-$Number%05d$.m4s"}}},
        };
        // Plain files and streams go through one loop. The stream entries are appended after the
        // plain ones.
        std::vector<Make> all(std::begin(makes), std::end(makes));
        all.insert(all.end(), std::begin(streams), std::end(streams));
        for (const Make& make : all) {
            // -nostdin keeps ffmpeg off the terminal, -v error limits stderr to errors, and -y
            // overwrites leftovers. The output path is appended last so that every option before
            // it applies to it.
            std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
            for (const auto& part : make.parts) args.insert(args.end(), part.begin(), part.end());
            args.push_back(m_dir.Sub(make.name));
            // A failure is recorded rather than asserted, so the constructor goes on and reports
            // every file that could not be made.
            const RunResult r = RunProgram("/usr/bin/ffmpeg", args, {}, 300000);
            if (r.status != 0) error += std::string(make.name) + ": " + r.err + "\n";
        }
    }
    TempDir m_dir;
};

class MediaMuxerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped rather than failed when ffmpeg is absent, since none of the media
        // can be made without it.
        if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed (./test installs it)";
        // This is checked in every test, so a failed generation shows the collected ffmpeg errors
        // wherever it is first hit.
        ASSERT_EQ(MediaFiles::Get().error, "");
    }
    static std::wstring Input(const std::string& name) { return Wide(MediaFiles::Get().Path(name)); }

    // What is in the output folder: nothing but what the test put there.
    std::vector<std::string> Listing() const {
        // The names are sorted so that comparisons with expected vectors do not depend on
        // directory order. The tests use this listing to prove the muxer left no temporary or
        // partial file behind.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_out.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // m_out holds only mux outputs, so Listing sees just those. Joined segment inputs go to
    // m_pieces so they never show up in Listing.
    TempDir m_out;
    TempDir m_pieces;
};

TEST_F(MediaMuxerTest, SeparateH264AndAacTracksBecomeOneMp4WithTheIndexFirst) {
    const std::string output = m_out.Sub("joined.mp4");
    std::vector<double> fractions;
    // The callback records each fraction and returns true to go on; returning false cancels, as
    // CancelLeavesNoFile shows.
    const platform::MuxResult result = platform::MuxFiles({Input("video.mp4"), Input("audio.m4a")}, Wide(output),
                                                          platform::MuxContainer::Auto, [&](double fraction) {
                                                              fractions.push_back(fraction);
                                                              return true;
                                                          });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.extension, "mp4");
    EXPECT_EQ(Listing(), std::vector<std::string>{"joined.mp4"});  // no temporary file left beside it

    const platform::MediaInfo info = platform::ProbeMediaFile(Wide(output));
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_TRUE(info.hasVideo);
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.videoCodec, "h264");
    EXPECT_EQ(info.audioCodec, "aac");
    EXPECT_NEAR(info.durationSeconds, kSeconds, kSlack);

    const DecodedMedia decoded = DecodeFully(output);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.decodeErrors, 0);
    // 100 frames is 4 s at 25 frames per second.
    EXPECT_EQ(decoded.videoFrames, 100);
    EXPECT_NEAR(decoded.videoSeconds, kSeconds, kSlack);
    EXPECT_NEAR(decoded.audioSeconds, kSeconds, kSlack);

    // Faststart: the index (moov) comes before the media data (mdat), so
    // that a player can start before the whole file has arrived.
    const std::string bytes = ReadFileBytes(output);
    // find returns the first occurrence of each box tag. Asserting that moov is present first
    // means a missing index fails here instead of in the ordering check.
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

    // At least a start, a middle and an end: the fractions begin at exactly 0, end at exactly 1
    // and never go down.
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
}

TEST_F(MediaMuxerTest, ChoosesTheContainerTheCodecsNeed) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        platform::MuxContainer container;
        const char* extension;
        const char* format;  // the demuxer that reads the result
        const char* videoCodec;
        const char* audioCodec;
    };
    // With Auto, the container follows the codecs: VP9 with Opus gives WebM, H.264 or audio-only
    // AAC gives MP4, and a pair MP4 cannot take gives MKV. An explicit Matroska overrides the
    // choice. format is the demuxer name the decoder reports for the result.
    const Case cases[] = {
        {"vp9 and opus", {"video.webm", "audio.webm"}, platform::MuxContainer::Auto, "webm", "matroska,webm", "vp9", "opus"},
        // A joined HLS stream: TS with ADTS audio, rewrapped for MP4.
        {"ts with both", {"both.ts"}, platform::MuxContainer::Auto, "mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
        {"h264 asked in matroska", {"video.mp4", "audio.m4a"}, platform::MuxContainer::Matroska, "mkv", "matroska,webm", "h264", "aac"},
        {"h264 with opus", {"video.mp4", "audio.webm"}, platform::MuxContainer::Auto, "mkv", "matroska,webm", "h264", "opus"},
        {"audio alone", {"audio.m4a"}, platform::MuxContainer::Auto, "mp4", "mov,mp4,m4a,3gp,3g2,mj2", "", "aac"},
        // A program stream, many of whose packets carry no time of their own.
        {"mpeg program stream", {"program.mpg"}, platform::MuxContainer::Auto, "mkv", "matroska,webm", "mpeg2video", "mp2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output name carries the expected extension, so each case writes its own file.
        const std::string output = m_out.Sub(std::string(c.name) + "." + c.extension);
        std::vector<std::wstring> inputs;
        for (const std::string& name : c.inputs) inputs.push_back(Input(name));
        // A null callback is allowed: progress reporting is optional.
        const platform::MuxResult result = platform::MuxFiles(inputs, Wide(output), c.container, nullptr);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.extension, c.extension);
        const DecodedMedia decoded = DecodeFully(output);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.formatName, c.format);
        EXPECT_EQ(decoded.decodeErrors, 0);
        const platform::MediaInfo info = platform::ProbeMediaFile(Wide(output));
        EXPECT_EQ(info.videoCodec, c.videoCodec);
        EXPECT_EQ(info.audioCodec, c.audioCodec);
        // An empty videoCodec marks the audio-only case. Video duration is checked only when there
        // is video.
        if (*c.videoCodec) {
            EXPECT_NEAR(decoded.videoSeconds, kSeconds, kSlack);
        }
        EXPECT_NEAR(decoded.audioSeconds, kSeconds, kSlack);
    }
}

// An MPEG program stream (a .mpg a site serves) is one of the media
// containers probed, by the library's demuxer of that name ("mpeg").
TEST_F(MediaMuxerTest, AnMpegProgramStreamIsReadAsMedia) {
    // The picture size is testsrc's 160x120. The duration is allowed 0.2 s rather than kSlack.
    const platform::MediaInfo info = platform::ProbeMediaFile(Input("program.mpg"));
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.formatName, "mpeg");
    EXPECT_EQ(info.videoCodec, "mpeg2video");
    EXPECT_EQ(info.audioCodec, "mp2");
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
    EXPECT_NEAR(info.durationSeconds, kSeconds, 0.2);
}

// The pieces of a stream joined end to end, as the stream assembler joins
// them, then muxed: one file that plays the whole stream with sound.
TEST_F(MediaMuxerTest, JoinedSegmentsOfAStreamMuxIntoOneFileOfTheFullDuration) {
    // Concatenates the files in folder whose names start with prefix, after an optional init
    // segment, into m_pieces/target. It returns the number of segments so the caller can require
    // the stream to have been split into several pieces.
    const auto join = [&](const std::string& folder, const std::string& prefix, const std::string& init,
                          const std::string& target) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(MediaFiles::Get().Path(folder))) {
            const std::string name = entry.path().filename();
            // rfind with position 0 only matches at the start, so this tests whether the name
            // starts with prefix.
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());  // numbered with leading zeros
        // A DASH init segment carries the track headers and must come before its chunks. The HLS
        // TS segments need none, so init is empty for them.
        std::string bytes = init.empty() ? "" : ReadFileBytes(MediaFiles::Get().Path(folder + "/" + init));
        for (const std::string& name : names) bytes += ReadFileBytes(MediaFiles::Get().Path(folder + "/" + name));
        WriteFileBytes(m_pieces.Sub(target), bytes);
        return names.size();
    };
    // Four seconds cut into one-second segments should give at least four pieces per stream.
    ASSERT_GE(join("hls", "seg_", "", "hls.ts"), 4u);
    ASSERT_GE(join("dash", "chunk-0-", "init-0.m4s", "video.mp4"), 4u);
    ASSERT_GE(join("dash", "chunk-1-", "init-1.m4s", "audio.mp4"), 4u);

    struct Case {
        const char* name;
        std::vector<std::string> inputs;
    };
    // Two segments made apart, each with its clock from the start: joined,
    // the second one's timestamps go back to where the first one's began.
    WriteFileBytes(m_pieces.Sub("restarting.ts"),
                   ReadFileBytes(MediaFiles::Get().Path("half.ts")) + ReadFileBytes(MediaFiles::Get().Path("half.ts")));

    const Case cases[] = {{"hls", {"hls.ts"}}, {"dash", {"video.mp4", "audio.mp4"}}, {"restarting clock", {"restarting.ts"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> inputs;
        for (const std::string& name : c.inputs) inputs.push_back(Wide(m_pieces.Sub(name)));
        const std::string output = m_out.Sub(std::string(c.name) + ".mp4");
        const platform::MuxResult result = platform::MuxFiles(inputs, Wide(output), platform::MuxContainer::Auto, nullptr);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.extension, "mp4");
        const DecodedMedia decoded = DecodeFully(output);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.decodeErrors, 0);
        // 100 frames in every case shows that no segment was dropped or doubled.
        EXPECT_EQ(decoded.videoFrames, 100);
        EXPECT_NEAR(decoded.videoSeconds, kSeconds, kSlack);
        EXPECT_NEAR(decoded.audioSeconds, kSeconds, kSlack);
    }
}

TEST_F(MediaMuxerTest, BadInputsAndTargetsFailClearlyAndLeaveNothing) {
    TempDir inputs;
    // One repeated byte value with no container signature at all.
    WriteFileBytes(inputs.Sub("corrupt.mp4"), std::string(4096, '\x5a'));
    // Valid MP4 header, then garbage where the boxes should be.
    WriteFileBytes(inputs.Sub("cut.mp4"), ReadFileBytes(MediaFiles::Get().Path("video.mp4")).substr(0, 600));
    // A FIFO and a symbolic link to a good file: inputs must be regular files named directly, and
    // a FIFO must fail without blocking.
    ASSERT_EQ(::mkfifo(inputs.Sub("fifo.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(MediaFiles::Get().Path("video.mp4").c_str(), inputs.Sub("link.mp4").c_str()), 0);
    // A playlist naming a real file: its demuxer would open what it names.
    WriteFileBytes(inputs.Sub("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n" +
                                               MediaFiles::Get().Path("video.mp4") + "\n#EXT-X-ENDLIST\n");
    WriteFileBytes(inputs.Sub("concat.txt"), "ffconcat version 1.0\nfile '" + MediaFiles::Get().Path("video.mp4") + "'\n");
    WriteFileBytes(inputs.Sub("subtitles.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
    // A container the program reads, with neither picture nor sound in it.
    ASSERT_EQ(RunProgram("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", inputs.Sub("subtitles.srt"),
                                             inputs.Sub("subtitles.mkv")}, {}, 60000).status, 0);
    // A good second input, so in the two-input cases the failure can only come from the first.
    const std::wstring audio = Input("audio.m4a");

    struct Case {
        const char* name;
        std::vector<std::wstring> inputs;
        platform::MuxContainer container;
        const char* errorHas;
        // Cases where the first input is a real media file, or where there is no input, set this
        // to false.
        bool probeFails = true;  // the first input is no media file
    };
    // errorHas is a substring the error must contain, such as the system's "No such file" text or
    // the input's own name.
    const Case cases[] = {
        {"corrupt", {Wide(inputs.Sub("corrupt.mp4")), audio}, platform::MuxContainer::Auto, "corrupt.mp4"},
        {"cut", {Wide(inputs.Sub("cut.mp4")), audio}, platform::MuxContainer::Auto, "cut.mp4"},
        {"missing", {Wide(inputs.Sub("missing.mp4")), audio}, platform::MuxContainer::Auto, "No such file"},
        {"fifo", {Wide(inputs.Sub("fifo.mp4")), audio}, platform::MuxContainer::Auto, "not a regular file"},
        {"link", {Wide(inputs.Sub("link.mp4")), audio}, platform::MuxContainer::Auto, "symbolic link"},
        {"playlist", {Wide(inputs.Sub("list.m3u8"))}, platform::MuxContainer::Auto, "not a media file"},
        {"concat script", {Wide(inputs.Sub("concat.txt"))}, platform::MuxContainer::Auto, "not a media file"},
        {"not a media container", {Wide(inputs.Sub("subtitles.srt"))}, platform::MuxContainer::Auto, "not a media file"},
        {"no audio or video", {Wide(inputs.Sub("subtitles.mkv"))}, platform::MuxContainer::Matroska, "no video and no audio", false},
        {"nothing", {}, platform::MuxContainer::Auto, "nothing", false},
        {"h264 cannot go into webm", {Input("video.mp4"), audio}, platform::MuxContainer::WebM, "h264", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::MuxResult result =
            platform::MuxFiles(c.inputs, Wide(m_out.Sub("out")), c.container, [](double) { return true; });
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.errorHas), std::string::npos) << result.error;
        // After every failure the output folder is still empty: no partial file and no temporary
        // one.
        EXPECT_EQ(Listing(), std::vector<std::string>{});
        if (c.probeFails) {
            // Every case with probeFails has at least one input. The "nothing" case has none and
            // sets probeFails to false, so inputs[0] is not read there.
            const platform::MediaInfo info = platform::ProbeMediaFile(c.inputs[0]);
            EXPECT_FALSE(info.ok);
            EXPECT_FALSE(info.error.empty());
        }
    }
}

// Both a regular file and a link to it count as an existing target. Neither is replaced, and the
// link is not followed to overwrite the file it names.
TEST_F(MediaMuxerTest, NeverReplacesAnExistingTarget) {
    WriteFileBytes(m_out.Sub("mine.mp4"), "the user's own file");
    ASSERT_EQ(::symlink(m_out.Sub("mine.mp4").c_str(), m_out.Sub("link.mp4").c_str()), 0);
    for (const char* name : {"mine.mp4", "link.mp4"}) {
        const platform::MuxResult result = platform::MuxFiles({Input("video.mp4"), Input("audio.m4a")},
                                                              Wide(m_out.Sub(name)), platform::MuxContainer::Auto, nullptr);
        EXPECT_FALSE(result.ok) << name;
        EXPECT_NE(result.error.find("already exists"), std::string::npos) << result.error;
    }
    EXPECT_EQ(ReadFileBytes(m_out.Sub("mine.mp4")), "the user's own file");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link.mp4", "mine.mp4"}));

    // A target in a folder that does not exist fails with the system's "No such file" text.
    const platform::MuxResult noFolder = platform::MuxFiles({Input("audio.m4a")}, Wide(m_out.Sub("no/such/x.mp4")),
                                                            platform::MuxContainer::Auto, nullptr);
    EXPECT_FALSE(noFolder.ok);
    EXPECT_NE(noFolder.error.find("No such file"), std::string::npos) << noFolder.error;
}

TEST_F(MediaMuxerTest, CancelLeavesNoFile) {
    // 1 cancels at the first call and 4 partway through. 1000000 never cancels by count, so the
    // final 1.0 call cancels it after everything is written but before anything is moved into
    // place.
    for (int cancelAt : {1, 4, 1000000}) {
        SCOPED_TRACE(cancelAt);
        int calls = 0;
        bool cancelled = false;
        const std::string output = m_out.Sub("cancelled.mp4");
        const platform::MuxResult result = platform::MuxFiles(
            {Input("video.mp4"), Input("audio.m4a")}, Wide(output), platform::MuxContainer::Auto, [&](double fraction) {
                // The last call (1.0) comes when all is written but nothing is in place yet.
                cancelled = ++calls >= cancelAt || fraction == 1.0;
                return !cancelled;
            });
        // This proves the callback was reached, so the cancel path really ran.
        ASSERT_TRUE(cancelled);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "cancelled");
        EXPECT_EQ(Listing(), std::vector<std::string>{});
    }
}

}  // namespace
