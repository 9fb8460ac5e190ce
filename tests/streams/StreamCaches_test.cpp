// Streams in caches written at test time, in Firefox's cache2 form and in
// Chromium's simple-cache form, with media the ffmpeg program makes: each
// stream is found as one, its pieces are not listed on their own, and the
// joined file is the pieces' bytes in order (decoding to the full length).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "caches/chromium/ChromiumCache.h"
#include "caches/firefox/FirefoxCache.h"
#include "core/JoinedEntry.h"
#include "core/VantrelDoc.h"
#include "results/PartialText.h"
#include "streams/HlsPlaylist.h"
#include "streams/StreamAssembler.h"
#include "support/FirefoxCache2Writer.h"
#include "support/MediaDecode.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"


namespace {

using namespace testing_support;
using SaveResult = CCacheBrowser::SaveResult;
namespace fs = std::filesystem;

constexpr const char* kSite = "http://127.0.0.1:8123/";  // the port differs from the playlists' absolute URLs below

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Seconds of picture (or, without one, of sound) a file decodes to, every
// packet decoded through libavcodec to the end; -1 when it does not decode.
double DecodedSeconds(const std::string& path) {
    const DecodedMedia media = DecodeFully(path);
    if (!media.ok || media.decodeErrors > 0) return -1;
    return media.videoCodec.empty() ? media.audioSeconds : media.videoSeconds;
}

// The media every test draws from, made once: 8 s of a test picture and a
// tone, in the forms players fetch.
class Media {
public:
    static Media& Get() {
        static Media media;
        return media;
    }
    bool ok = false;
    TempDir dir;
    std::string Path(const std::string& name) const { return dir.Sub(name); }

private:
    Media() {
        const std::string input =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=8 -f lavfi -i sine=frequency=440:duration=8 "
            "-c:v libx264 -preset ultrafast -g 10 -c:a aac -b:a 32k ";
        for (const char* sub : {"ts", "fmp4", "aes", "dash", "ranges", "single_ts", "single_fmp4"}) MakeFolders(dir.Sub(sub));
        WriteFileBytes(dir.Sub("aes/key.bin"), std::string("0123456789abcdef"));
        WriteFileBytes(dir.Sub("aes/keyinfo"), std::string(kSite) + "aes/key.bin\n" + dir.Sub("aes/key.bin") + "\n");
        ok = Run("cd " + Quote(dir.Sub("ts")) + " && " + input +
                 "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename seg_%03d.ts media.m3u8") &&
             Run("cd " + Quote(dir.Sub("fmp4")) + " && " + input +
                 "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 "
                 "-hls_segment_filename seg_%03d.m4s media.m3u8") &&
             Run("cd " + Quote(dir.Sub("aes")) + " && " + input +
                 "-f hls -hls_time 1 -hls_list_size 0 -hls_key_info_file keyinfo -hls_segment_filename seg_%03d.ts media.m3u8") &&
             Run("cd " + Quote(dir.Sub("dash")) + " && " + input +
                 "-map 0:v -map 1:a -f dash -seg_duration 1 -use_template 1 -use_timeline 1 "
                 "-init_seg_name 'init-$RepresentationID$.m4s' -media_seg_name 'chunk-$RepresentationID$-$Number%05d$.m4s' "
                 "-adaptation_sets 'id=0,streams=v id=1,streams=a' manifest.mpd") &&
             Run("cd " + Quote(dir.Sub("ranges")) + " && ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=8 "
                 "-c:v libx264 -preset ultrafast -b:v 800k -movflags +faststart -an video.mp4") &&
             Run("cd " + Quote(dir.Sub("ranges")) + " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=8 "
                 "-c:a aac -b:a 128k -movflags +faststart audio.m4a") &&
             Run("cd " + Quote(dir.Sub("single_ts")) + " && " + input +
                 "-f hls -hls_time 1 -hls_list_size 0 -hls_flags single_file media.m3u8") &&
             Run("cd " + Quote(dir.Sub("single_fmp4")) + " && " + input +
                 "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type fmp4 -hls_flags single_file media.m3u8");
    }
};

struct Response {
    std::string url;
    std::string mime;
    std::string body;
    // Chromium only: the body stored as these ranges (offset, length) of a
    // sparse entry, as a player that sends Range headers leaves it.
    std::vector<std::pair<std::size_t, std::size_t>> sparse;
    // A 206 answer to a Range header: the body is the part at partAt of a
    // file of partOf bytes, as its Content-Range says. Chromium with
    // partSparse keeps it instead at that offset of a sparse entry.
    std::optional<std::size_t> partAt;
    std::size_t partOf = 0;
    bool partSparse = false;
};

// The segment file names of a generated folder, in order.
std::vector<std::string> Names(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One test's cache: the responses, written in the form of the parameter,
// read by the real reader of that form.
class StreamCaches : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!Media::Get().ok) GTEST_SKIP() << "ffmpeg could not make the test media";
        MakeFolders(work.path());
    }
    bool Chromium() const { return GetParam(); }

    void Add(const std::string& url, const std::string& mime, const std::string& body) {
        responses.push_back({url, mime, body});
    }
    // Adds every file of a generated folder under kSite + folder + "/".
    void AddFolder(const std::string& folder, const std::vector<std::string>& leaveOut = {}) {
        for (const auto& e : fs::directory_iterator(Media::Get().Path(folder))) {
            const std::string name = e.path().filename().string();
            if (name == "keyinfo" || std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end()) continue;
            const std::string ext = e.path().extension().string();
            const std::string mime = ext == ".m3u8"  ? "application/vnd.apple.mpegurl"
                                     : ext == ".mpd" ? "application/dash+xml"
                                     : ext == ".ts"  ? "video/mp2t"
                                     : ext == ".m4s" ? "video/iso.segment"
                                     : ext == ".mp4" ? "video/mp4"
                                                     : "application/octet-stream";
            Add(std::string(kSite) + folder + "/" + name, mime, ReadFileBytes(e.path().string()));
        }
    }

    // Writes the cache; the folder a reader of its form is given.
    std::string WriteCache() {
        if (Chromium()) {
            SimpleCacheWriter w;
            std::int64_t time = 1700000000;
            for (const Response& r : responses) {
                SimpleCacheWriter::Entry e;
                e.key = SimpleCacheWriter::KeyOf(r.url);
                e.head = "HTTP/1.1 200 OK\nContent-Type: " + r.mime + "\nContent-Length: " + std::to_string(r.body.size());
                e.body = r.body;
                if (!r.sparse.empty()) {
                    e.head = "HTTP/1.1 206 Partial Content\nContent-Type: " + r.mime + "\nContent-Range: bytes 0-" +
                             std::to_string(r.body.size() - 1) + "/" + std::to_string(r.body.size());
                    e.body.clear();
                    for (auto [from, length] : r.sparse) e.ranges.push_back({from, r.body.substr(from, length)});
                }
                if (r.partAt) {
                    e.head = "HTTP/1.1 206 Partial Content\nContent-Type: " + r.mime + "\n" + ContentRange(r) +
                             "\nContent-Length: " + std::to_string(r.body.size());
                    if (r.partSparse) {
                        e.body.clear();
                        e.ranges = {{*r.partAt, r.body}};
                    }
                }
                e.responseTime = time++;
                w.Add(e);
            }
            w.WriteTo(dir.Sub("chromium"));
            return dir.Sub("chromium");
        }
        {
            FirefoxCache2Writer w;
            for (const Response& r : responses) {
                FirefoxCache2Writer::Entry e;
                e.url = r.url;
                e.mime = r.mime;
                e.data = r.body;
                if (r.partAt) {
                    e.status = 206;
                    e.headerLines = {ContentRange(r), "Content-Length: " + std::to_string(r.body.size())};
                }
                w.Add(e);
            }
            w.WriteTo(dir.Sub("firefox/cache2"));
            return dir.Sub("firefox");
        }
    }

    static std::string ContentRange(const Response& r) {
        return "Content-Range: bytes " + std::to_string(*r.partAt) + "-" + std::to_string(*r.partAt + r.body.size() - 1) +
               "/" + std::to_string(r.partOf);
    }

    CCacheBrowser& Scan() {
        const std::string folder = WriteCache();
        if (Chromium()) cache = std::make_unique<CChromiumCache>();
        else cache = std::make_unique<CFirefoxCache>();
        cache->SetCacheFolder(Wide(folder));
        cache->SetTempFolder(work.wpath());
        EXPECT_TRUE(cache->SafeOpen());
        cache->LoadEntries();
        result = CStreamAssembler::Assemble(*cache);
        cache->Close();
        return *cache;
    }

    std::string Joined(const CStreamEntry& stream, SaveResult expected = SaveResult::kSaved) {
        const std::string target = out.Sub("joined." + Narrow(ExtensionForType(stream.m_type)));
        EXPECT_EQ(cache->SaveEntryAs(stream, Wide(target), true), expected);
        return FileExists(target) ? ReadFileBytes(target) : std::string();
    }

    std::string Concatenation(const std::string& folder, const std::vector<std::string>& names) {
        std::string bytes;
        for (const std::string& name : names) bytes += ReadFileBytes(Media::Get().Path(folder + "/" + name));
        return bytes;
    }

    // The result's stream whose URL ends in suffix.
    const CStreamEntry* StreamNamed(const std::string& suffix) const {
        for (const auto& s : result.streams) {
            const std::string url = Narrow(std::wstring(s->m_url));
            if (url.size() >= suffix.size() && url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0) return s.get();
        }
        return nullptr;
    }

    TempDir dir, work, out;
    std::vector<Response> responses;
    std::unique_ptr<CCacheBrowser> cache;
    CStreamAssembler::Result result;
};

TEST_P(StreamCaches, HlsTransportStreamIsOneStreamOfItsSegmentsInOrder) {
    AddFolder("ts");
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    const std::vector<std::string> segments = Names(Media::Get().Path("ts"), "seg_");
    ASSERT_EQ(segments.size(), 8u);
    EXPECT_STREQ(stream.KindName(), "hls");
    EXPECT_EQ(stream.m_type, CT_MPEGTS);
    EXPECT_EQ(stream.m_pieceCount, 8u);
    EXPECT_EQ(stream.m_missing, 0u);
    EXPECT_EQ(stream.Mark(), L" (stream, 8 pieces)");
    EXPECT_EQ(Narrow(std::wstring(stream.m_url)), std::string(kSite) + "ts/media.m3u8");
    EXPECT_EQ(cache->FileNameFromUrl(stream), L"media.ts");  // what Save As proposes
    // Every segment is a piece of the stream, none a file of its own.
    for (const auto& entry : cache->GetEntries()) EXPECT_TRUE(result.used.count(entry.get())) << Narrow(std::wstring(entry->m_url));
    const std::string joined = Joined(stream);
    EXPECT_EQ(joined, Concatenation("ts", segments));
    EXPECT_NEAR(DecodedSeconds(out.Sub("joined.ts")), 8.0, 0.5);
}

TEST_P(StreamCaches, HlsFragmentedMp4IsInitThenSegments) {
    AddFolder("fmp4");
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_EQ(stream.m_type, CT_MP4);
    EXPECT_EQ(stream.m_pieceCount, 9u);  // the init section and 8 segments
    std::vector<std::string> pieces = {"init.mp4"};
    for (const std::string& s : Names(Media::Get().Path("fmp4"), "seg_")) pieces.push_back(s);
    EXPECT_EQ(Joined(stream), Concatenation("fmp4", pieces));
    EXPECT_NEAR(DecodedSeconds(out.Sub("joined.mp4")), 8.0, 0.5);
}

TEST_P(StreamCaches, APieceMissingJoinsWhatIsThereAndSaysSo) {
    AddFolder("ts", {"seg_003.ts"});
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_EQ(stream.m_pieceCount, 7u);
    EXPECT_EQ(stream.m_missing, 1u);
    EXPECT_EQ(stream.Mark(), L" (stream, 7 of 8 pieces)");
    std::vector<std::string> present = Names(Media::Get().Path("ts"), "seg_");
    present.erase(std::find(present.begin(), present.end(), "seg_003.ts"));
    EXPECT_EQ(Joined(stream), Concatenation("ts", present));
}

// The (offset, length) of each EXT-X-BYTERANGE (and EXT-X-MAP BYTERANGE)
// the ffmpeg program wrote, in order: the bytes of each piece.
std::vector<std::pair<std::size_t, std::size_t>> RangesOf(const std::string& playlist) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t at = 0; (at = playlist.find("BYTERANGE", at)) != std::string::npos; ++at) {
        const std::size_t digits = playlist.find_first_of("0123456789", at);
        const std::size_t sign = playlist.find('@', digits);
        ranges.emplace_back(std::stoul(playlist.substr(sign + 1)), std::stoul(playlist.substr(digits)));
    }
    return ranges;
}

TEST_P(StreamCaches, SegmentsThatAreByteRangesOfOneFileAreJoinedFromIt) {
    struct Case {
        const char* folder;
        const char* file;
        bool offsetsLeftOut;   // every EXT-X-BYTERANGE after the first without "@offset"
        std::size_t dropped;   // Chromium: the file kept as a sparse entry without its last ranges
    };
    const Case cases[] = {{"single_ts", "media.ts", true, 0}, {"single_fmp4", "media.m4s", false, 0},
                          {"single_ts", "media.ts", false, 2}};
    for (const Case& c : cases) {
        if (c.dropped > 0 && !Chromium()) continue;
        SCOPED_TRACE(std::string(c.folder) + (c.offsetsLeftOut ? ", offsets left out" : "") +
                     (c.dropped ? ", ranges dropped" : ""));
        // Each case a cache of its own.
        responses.clear();
        for (const char* folder : {"chromium", "firefox"}) fs::remove_all(dir.Sub(folder));
        for (const auto& e : fs::directory_iterator(out.path())) fs::remove_all(e.path());
        const std::string file = ReadFileBytes(Media::Get().Path(std::string(c.folder) + "/" + c.file));
        std::string playlist = ReadFileBytes(Media::Get().Path(std::string(c.folder) + "/media.m3u8"));
        const auto ranges = RangesOf(playlist);
        if (c.offsetsLeftOut) {
            // "#EXT-X-BYTERANGE:19928@0" stays; each later one loses its "@...".
            for (std::size_t at = playlist.find("#EXT-X-BYTERANGE:"); (at = playlist.find("#EXT-X-BYTERANGE:", at + 1)) != std::string::npos;) {
                const std::size_t sign = playlist.find('@', at);
                playlist.erase(sign, playlist.find('\n', sign) - sign);
            }
            ASSERT_EQ(std::count(playlist.begin(), playlist.end(), '@'), 1);
        }
        Add(std::string(kSite) + "single/media.m3u8", "application/vnd.apple.mpegurl", playlist);
        Add(std::string(kSite) + "single/" + c.file, "application/octet-stream", file);
        if (Chromium()) {
            // As Chromium keeps a file a player fetched in ranges: a sparse entry.
            for (std::size_t i = 0; i + c.dropped < ranges.size(); ++i) responses.back().sparse.push_back(ranges[i]);
        }
        Scan();
        ASSERT_EQ(result.streams.size(), 1u);
        const CStreamEntry& stream = *result.streams.front();
        const std::size_t pieces = ranges.size() - c.dropped;
        EXPECT_EQ(stream.m_pieceCount, pieces);
        EXPECT_EQ(stream.m_missing, c.dropped);
        // The file is a piece of the stream, not listed on its own.
        for (const auto& entry : cache->GetEntries()) EXPECT_TRUE(result.used.count(entry.get()));
        std::string expected;
        for (std::size_t i = 0; i < pieces; ++i) expected += file.substr(ranges[i].first, ranges[i].second);
        EXPECT_EQ(Joined(stream), expected);
        if (c.dropped == 0) {
            EXPECT_NEAR(DecodedSeconds(out.Sub("joined." + Narrow(ExtensionForType(stream.m_type)))), 8.0, 0.5);
        }
    }
}

TEST_P(StreamCaches, MasterPlaylistLeadsToItsVariantNamedByResolution) {
    AddFolder("ts");
    // Absolute variant URL without the port the cache's URLs carry.
    Add(std::string(kSite) + "master.m3u8", "audio/mpegurl",  // which reads as MP3 by its MIME type
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x120\nhttp://127.0.0.1/ts/media.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x480\nhi/media.m3u8\n");
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);  // the variant the player never fetched is no stream
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_EQ(Narrow(std::wstring(stream.m_url)), std::string(kSite) + "master.m3u8");
    EXPECT_EQ(stream.Mark(), L" (stream, 160x120, 8 pieces)");
    EXPECT_EQ(Joined(stream), Concatenation("ts", Names(Media::Get().Path("ts"), "seg_")));
}

TEST_P(StreamCaches, EncryptedWithoutItsKeyIsListedButNotJoined) {
    AddFolder("aes", {"key.bin"});
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_TRUE(stream.m_encrypted);
    EXPECT_EQ(stream.Mark(), L" (stream, 8 pieces, encrypted: key not in the cache)");
    EXPECT_EQ(Joined(stream, SaveResult::kStreamEncrypted), "");
    EXPECT_FALSE(FileExists(out.Sub("joined.ts")));
    EXPECT_FALSE(result.notes.empty());
}

TEST_P(StreamCaches, SampleEncryptionAndUnknownMethodsAreListedButNeverJoined) {
    // The segments' samples would stay encrypted inside a readable
    // container: a joined file would pass for media that does not play.
    for (const char* method : {"SAMPLE-AES", "SAMPLE-AES-CTR", "FAIRPLAY-X"}) {
        SCOPED_TRACE(method);
        responses.clear();
        for (const char* folder : {"chromium", "firefox"}) fs::remove_all(dir.Sub(folder));
        AddFolder("ts");
        for (Response& r : responses) {
            if (r.url.find("media.m3u8") == std::string::npos) continue;
            const std::size_t first = r.body.find("#EXTINF");
            r.body.insert(first, std::string("#EXT-X-KEY:METHOD=") + method + ",URI=\"key.bin\",KEYFORMAT=\"identity\"\n");
        }
        Add(std::string(kSite) + "ts/key.bin", "application/octet-stream", "0123456789abcdef");  // the key is there
        Scan();
        ASSERT_EQ(result.streams.size(), 1u);
        const CStreamEntry& stream = *result.streams.front();
        EXPECT_TRUE(stream.m_encrypted);
        EXPECT_EQ(Narrow(stream.Mark()), std::string(" (stream, 8 pieces, encrypted with ") + method + ": not decrypted)");
        const std::string target = out.Sub("joined.ts");
        EXPECT_EQ(cache->SaveEntryAs(stream, Wide(target), true), SaveResult::kStreamEncrypted);
        EXPECT_FALSE(FileExists(target));
        EXPECT_TRUE(fs::is_empty(out.path()));
        std::string notes;
        for (const std::string& note : result.notes) notes += note + "\n";
        EXPECT_NE(notes.find(std::string("encrypted with ") + method + ", which is not decrypted"), std::string::npos) << notes;
    }
}

TEST_P(StreamCaches, EncryptedWithItsKeyInTheCacheIsDecrypted) {
    AddFolder("aes");
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_FALSE(stream.m_encrypted);
    const std::string joined = Joined(stream);
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(static_cast<unsigned char>(joined[0]), 0x47);  // MPEG-TS, not ciphertext
    EXPECT_NEAR(DecodedSeconds(out.Sub("joined.ts")), 8.0, 0.5);
}

TEST_P(StreamCaches, DashTwoTracksAreOneStream) {
    AddFolder("dash");
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_STREQ(stream.KindName(), "dash");
    ASSERT_EQ(stream.m_tracks.size(), 2u);
    EXPECT_EQ(stream.m_pieceCount, 18u);  // an init segment and 8 chunks per track
    EXPECT_EQ(stream.m_missing, 0u);
    EXPECT_EQ(stream.m_type, CT_MP4);
    for (const auto& entry : cache->GetEntries()) EXPECT_TRUE(result.used.count(entry.get()));
    Joined(stream);
    const DecodedMedia media = DecodeFully(out.Sub("joined.mp4"));
    EXPECT_TRUE(media.ok && media.decodeErrors == 0) << media.error;
    EXPECT_NEAR(media.videoSeconds, 8.0, 0.5);
    EXPECT_NEAR(media.audioSeconds, 8.0, 0.5);
}

TEST_P(StreamCaches, DashOneTrackJoinsInitAndChunks) {
    AddFolder("dash", {"init-1.m4s"});
    // Only the video: the sound's chunks are left out of the cache.
    responses.erase(std::remove_if(responses.begin(), responses.end(),
                                   [](const Response& r) { return r.url.find("chunk-1-") != std::string::npos; }),
                    responses.end());
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    ASSERT_EQ(stream.m_tracks.size(), 1u);
    std::vector<std::string> pieces = {"init-0.m4s"};
    for (const std::string& s : Names(Media::Get().Path("dash"), "chunk-0-")) pieces.push_back(s);
    EXPECT_EQ(Joined(stream), Concatenation("dash", pieces));
    EXPECT_NEAR(DecodedSeconds(out.Sub("joined.mp4")), 8.0, 0.5);
}

// A player that names the range in the query, with a request counter.
void AddRanges(StreamCaches& test, std::vector<Response>& responses, const std::string& file, std::size_t piece,
               const std::vector<std::size_t>& leaveOut = {}) {
    (void)test;
    const std::string bytes = ReadFileBytes(Media::Get().Path("ranges/" + file));
    std::size_t counter = 1;
    for (std::size_t at = 0, i = 0; at < bytes.size(); at += piece, ++i) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        if (std::find(leaveOut.begin(), leaveOut.end(), i) != leaveOut.end()) continue;
        responses.push_back({std::string(kSite) + "media/" + file + "?range=" + std::to_string(at) + "-" +
                                 std::to_string(at + n - 1) + "&rn=" + std::to_string(counter++) + "&id=42",
                             "application/octet-stream", bytes.substr(at, n)});
    }
}

TEST_P(StreamCaches, QueryRangesAreJoinedInOrderAndTheTracksOfferedMuxed) {
    AddRanges(*this, responses, "video.mp4", 64 * 1024);
    AddRanges(*this, responses, "audio.m4a", 32 * 1024);
    std::reverse(responses.begin(), responses.end());  // the cache's order is no play order
    Scan();
    const CStreamEntry* video = StreamNamed("video.mp4?id=42");
    const CStreamEntry* audio = StreamNamed("audio.m4a?id=42");
    ASSERT_TRUE(video && audio);
    EXPECT_STREQ(video->KindName(), "ranges");
    EXPECT_EQ(video->m_type, CT_MP4);
    EXPECT_EQ(audio->m_type, CT_M4A);  // told by its track header
    EXPECT_EQ(video->m_missing, 0u);
    EXPECT_EQ(Joined(*video), ReadFileBytes(Media::Get().Path("ranges/video.mp4")));
    EXPECT_EQ(Joined(*audio), ReadFileBytes(Media::Get().Path("ranges/audio.m4a")));
    // Both complete: offered muxed as one more stream.
    ASSERT_EQ(result.streams.size(), 3u);
    const CStreamEntry* both = nullptr;
    for (const auto& s : result.streams) {
        if (s->m_tracks.size() == 2) both = s.get();
    }
    ASSERT_TRUE(both);
    EXPECT_EQ(both->m_label, L"video and sound");
    Joined(*both);
    const DecodedMedia media = DecodeFully(out.Sub("joined.mp4"));
    EXPECT_TRUE(media.ok && media.decodeErrors == 0) << media.error;
    EXPECT_NEAR(media.videoSeconds, 8.0, 0.5);
    EXPECT_NEAR(media.audioSeconds, 8.0, 0.5);
}

TEST_P(StreamCaches, RangesNamedOnlyByTheAnswerAreOrderedByWhereTheirBytesGo) {
    // A player that sends Range headers and a request counter: the query
    // names no range, each answer is a 206 whose Content-Range (or, in a
    // Chromium sparse entry, whose offset) places its bytes.
    const std::string bytes = ReadFileBytes(Media::Get().Path("ranges/video.mp4"));
    constexpr std::size_t kPiece = 64 * 1024;
    std::size_t counter = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece, ++counter) {
        Response r{std::string(kSite) + "media/video.mp4?rn=" + std::to_string(counter + 1) + "&id=7",
                   "application/octet-stream", bytes.substr(at, kPiece)};
        r.partAt = at;
        r.partOf = bytes.size();
        r.partSparse = counter % 2 == 1;
        responses.push_back(r);
    }
    // One whole answer of another file with a counter is no piece of it.
    Add(std::string(kSite) + "media/other.mp4?rn=99&id=7", "video/mp4", bytes.substr(0, 1000));
    std::reverse(responses.begin(), responses.end());  // the cache's order is no play order
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_STREQ(stream.KindName(), "ranges");
    EXPECT_EQ(Narrow(std::wstring(stream.m_url)), std::string(kSite) + "media/video.mp4?id=7");
    EXPECT_EQ(stream.m_pieceCount, counter);
    EXPECT_EQ(stream.m_missing, 0u);
    EXPECT_EQ(stream.m_type, CT_MP4);
    EXPECT_EQ(Joined(stream), bytes);
    EXPECT_NEAR(DecodedSeconds(out.Sub("joined.mp4")), 8.0, 0.5);
}

TEST_P(StreamCaches, QueryRangesWithAHoleKeepTheirPlaceAndSaySo) {
    AddRanges(*this, responses, "video.mp4", 64 * 1024, {2});
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_EQ(stream.m_missing, 1u);
    const std::string original = ReadFileBytes(Media::Get().Path("ranges/video.mp4"));
    std::string expected = original;
    std::fill(expected.begin() + 2 * 64 * 1024, expected.begin() + 3 * 64 * 1024, '\0');
    EXPECT_EQ(Joined(stream), expected);
}

TEST_P(StreamCaches, SparseSegmentsCountWhenWholeAndAreMissingWithAHole) {
    if (!Chromium()) GTEST_SKIP() << "only Chromium keeps sparse entries";
    AddFolder("ts");
    // Chromium playing the playlist itself: each piece a sparse 206 entry.
    // One holds its whole file in two ranges; one has a hole.
    for (Response& r : responses) {
        const std::size_t n = r.body.size();
        if (r.url.find("seg_002.ts") != std::string::npos) r.sparse = {{0, n / 2}, {n / 2, n - n / 2}};
        if (r.url.find("seg_006.ts") != std::string::npos) r.sparse = {{0, n / 3}, {2 * n / 3, n - 2 * n / 3}};
    }
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    EXPECT_EQ(stream.Mark(), L" (stream, 7 of 8 pieces)");
    // The piece with the hole is not listed as a file of its own either.
    for (const auto& entry : cache->GetEntries()) EXPECT_TRUE(result.used.count(entry.get()));
    std::vector<std::string> present = Names(Media::Get().Path("ts"), "seg_");
    present.erase(std::find(present.begin(), present.end(), "seg_006.ts"));
    EXPECT_EQ(Joined(stream), Concatenation("ts", present));
}

TEST_P(StreamCaches, HostilePlaylistsCostBoundedWorkAndSaySo) {
    AddFolder("ts");
    // A master that names itself, a playlist of half a million segments (the
    // most a playlist read whole may hold) with one real segment among them,
    // and segments behind file: and data: URLs.
    Add(std::string(kSite) + "loop.m3u8", "application/vnd.apple.mpegurl",
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nloop.m3u8\n");
    std::string huge = "#EXTM3U\nts/seg_000.ts\nfile:///etc/passwd\ndata:video/mp2t;base64,Rw==\n";
    for (int i = 0; i < 500000; ++i) huge += "../a.ts\n";
    Add(std::string(kSite) + "huge.m3u8", "application/vnd.apple.mpegurl", huge);
    // A million segments: more text than a playlist is read for.
    std::string million = "#EXTM3U\n";
    for (int i = 0; i < 1000000; ++i) million += "ts/seg_000.ts\n";
    Add(std::string(kSite) + "million.m3u8", "application/vnd.apple.mpegurl", million);
    Scan();
    ASSERT_EQ(result.streams.size(), 2u);  // the real stream, and the one segment of the huge playlist
    const CStreamEntry* bounded = StreamNamed("huge.m3u8");
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->m_pieceCount, 1u);
    EXPECT_EQ(bounded->m_pieceCount + bounded->m_missing, CHlsPlaylist::kMostSegments);
    std::string notes;
    for (const std::string& note : result.notes) notes += note + "\n";
    EXPECT_NE(notes.find("loop.m3u8: a variant names a master playlist"), std::string::npos) << notes;
    EXPECT_NE(notes.find("huge.m3u8: the playlist names more than"), std::string::npos) << notes;
    EXPECT_NE(notes.find("huge.m3u8: 2 URIs are no web address"), std::string::npos) << notes;
    EXPECT_NE(notes.find("million.m3u8: a playlist or manifest larger than 4 MiB; not read"), std::string::npos) << notes;
}

TEST_P(StreamCaches, APieceGoneSinceTheScanLeavesNoFile) {
    AddFolder("ts");
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    // The browser removes one segment's file after the scan.
    const CStreamEntry& stream = *result.streams.front();
    const CCacheElement* piece = stream.m_tracks.front().pieces[4].entry;
    ASSERT_TRUE(piece);
    fs::remove(Narrow(cache->GetLocalPath(*piece)));
    const std::string target = out.Sub("joined.ts");
    EXPECT_NE(cache->SaveEntryAs(stream, Wide(target), true), SaveResult::kSaved);
    EXPECT_FALSE(FileExists(target));
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_P(StreamCaches, PiecesGoStraightIntoTheTargetAndASpoiltOneLeavesNoFile) {
    AddFolder("ts");
    Scan();
    ASSERT_EQ(result.streams.size(), 1u);
    const CStreamEntry& stream = *result.streams.front();
    const std::vector<std::string> segments = Names(Media::Get().Path("ts"), "seg_");
    // Without a work folder nothing can be copied there on the way: each
    // piece is read from its cache file into the target.
    cache->SetTempFolder(L"");
    EXPECT_EQ(Joined(stream), Concatenation("ts", segments));

    // A byte of a piece's body changed after the scan: the chunk hash
    // (cache2) or the body's CRC-32 (Chromium) no longer match.
    const CCacheElement* piece = stream.m_tracks.front().pieces[4].entry;
    ASSERT_TRUE(piece);
    const std::string path = Narrow(cache->GetLocalPath(*piece));
    const std::string body = ReadFileBytes(Media::Get().Path("ts/" + segments[4]));
    std::string file = ReadFileBytes(path);
    const std::size_t at = file.find(body.substr(body.size() / 2, 64));
    ASSERT_NE(at, std::string::npos);
    file[at] ^= 0x01;
    WriteFileBytes(path, file);
    const std::string target = out.Sub("spoilt.ts");
    EXPECT_EQ(cache->SaveEntryAs(stream, Wide(target), true), SaveResult::kEntryChanged);
    EXPECT_FALSE(FileExists(target));
    EXPECT_EQ(Names(out.path(), ""), std::vector<std::string>{"joined.ts"});  // nothing half-written beside it
}

void CountProgress(void* userValue, double fraction) {
    auto* last = static_cast<std::atomic<double>*>(userValue);
    if (fraction > last->load()) last->store(fraction);
}

TEST_P(StreamCaches, TheDocumentListsAStreamAsOneFileAndPreviewsItJoined) {
    AddFolder("fmp4");
    Add(std::string(kSite) + "poster.mp4", "video/mp4", ReadFileBytes(Media::Get().Path("ranges/video.mp4")));
    const std::string folder = WriteCache();
    FakeHome home;
    MemoryProfile profile;
    RecordingPreviewView preview;
    std::atomic<double> progress{0};
    {
        CVantrelDoc doc(profile, L"");
        doc.SetPreviewView(&preview);
        doc.SetJoinProgressNotify(&CountProgress, &progress);
        const CacheId id = Chromium() ? CacheId::Chromium : CacheId::Mozilla;
        doc.NameCacheFolder(id, Wide(folder));
        if (Chromium()) doc.StartChromiumScan(true);
        else doc.StartMozillaScan();
        doc.WaitForScan();
        // The stream and the whole file beside it; none of the nine pieces.
        ASSERT_EQ(doc.m_videoList.Size(), 2u);
        EXPECT_EQ(doc.m_soundList.Size(), 0u);
        const CVantrelElement* streamItem = nullptr;
        for (const auto& item : doc.m_videoList.Items()) {
            if (dynamic_cast<const CJoinedEntry*>(item->GetEntry())) streamItem = item.get();
        }
        ASSERT_TRUE(streamItem);
        EXPECT_EQ(Narrow(CPartialText::TreeItemText(*streamItem->GetEntry())),
                  "(stream, 9 pieces) " + std::string(kSite) + "fmp4/media.m3u8");

        doc.StartPreview(*streamItem);
        doc.WaitForPreview();
        const auto* joined = dynamic_cast<const CJoinedEntry*>(streamItem->GetEntry());
        const std::string path = Narrow(joined->m_joinedPath);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.rfind(doc.m_tempFolder.empty() ? "?" : Narrow(doc.m_tempFolder), 0), 0u);  // in the work folder
        std::vector<std::string> pieces = {"init.mp4"};
        for (const std::string& seg : Names(Media::Get().Path("fmp4"), "seg_")) pieces.push_back(seg);
        EXPECT_EQ(ReadFileBytes(path), Concatenation("fmp4", pieces));
        EXPECT_TRUE(doc.PaneMayRead(joined->m_joinedPath));
        EXPECT_DOUBLE_EQ(progress.load(), 1.0);
        // The next preview plays the file joined already.
        doc.StartPreview(*streamItem);
        doc.WaitForPreview();
        EXPECT_EQ(Narrow(joined->m_joinedPath), path);
        doc.SetPreviewView(nullptr);
        doc.CleanTempFolder();
        EXPECT_FALSE(FileExists(path));  // the work folder's file goes with the others
    }
}

std::string Output(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

TEST_P(StreamCaches, VantrelScanListsAStreamAsOneLineAndSavesItJoined) {
    AddFolder("ts", {"seg_005.ts"});
    const std::string folder = WriteCache();
    FakeHome home;
    const std::string scan = std::string(VANTREL_SCAN_PATH) + (Chromium() ? " chromium" : " firefox") +
                             " --cache-folder " + Quote(folder);
    const std::string json = Output(scan + " --json");
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;  // the stream alone, no piece
    for (const char* field : {"\"number\":1,", "\"category\":\"video\"", "\"type\":\"ts\"", "\"stream\":\"hls\"",
                              "\"pieces\":7,", "\"missing\":1"}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
    }
    EXPECT_NE(Output(scan).find(" (stream, 7 of 8 pieces)\t"), std::string::npos);  // behind the size
    const std::string text = Output(scan);
    EXPECT_NE(text.find(std::string(kSite) + "ts/media.m3u8\t"), std::string::npos) << text;

    const std::string target = out.Sub("saved.ts");
    ASSERT_EQ(std::system((scan + " --save 1 " + Quote(target) + " >/dev/null 2>&1").c_str()), 0);
    std::vector<std::string> present = Names(Media::Get().Path("ts"), "seg_");
    present.erase(std::find(present.begin(), present.end(), "seg_005.ts"));
    EXPECT_EQ(ReadFileBytes(target), Concatenation("ts", present));
    // Never over a file without --force: what is there stays.
    WriteFileBytes(target, "mine");
    EXPECT_NE(std::system((scan + " --save 1 " + Quote(target) + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(target), "mine");
}

INSTANTIATE_TEST_SUITE_P(BothForms, StreamCaches, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Chromium" : "Firefox"; });

}  // namespace
