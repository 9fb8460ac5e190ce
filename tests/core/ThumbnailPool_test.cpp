// The background pool of thumbnails: every request answered on a worker,
// results kept in the work folder and read back by the next scan without
// decoding, kept files that are damaged or not ours never believed, and a
// keep folder that leads out of the work folder never written into.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "caches/chromium/ChromiumCache.h"
#include "caches/firefox/MozillaCache2.h"
#include "core/ThumbnailPool.h"
#include "support/FirefoxCache2Writer.h"
#include "support/SimpleCacheWriter.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// The media, made once for all the tests here.
class PoolMedia {
public:
    static PoolMedia& Get() {
        static PoolMedia media;
        return media;
    }
    std::string Sub(const std::string& name) const { return m_dir.Sub(name); }
    std::string error;

private:
    PoolMedia() {
        const RunResult r = RunProgram("/usr/bin/ffmpeg",
                                       {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libvpx", "-deadline",
                                        "realtime", m_dir.Sub("clip.webm")},
                                       {}, 120000);
        if (r.status != 0) error = r.err;
        // A Flash movie's header: a 550x400 stage on 0x336699.
        WriteFileBytes(m_dir.Sub("movie.swf"),
                       std::string("FWS\x0a\x20\x00\x00\x00", 8) +
                           std::string("\x80\x00\x01\x57\xc0\x00\x00\xfa\x00", 9) +  // RECT, 16 bits a field
                           std::string("\x00\x18\x30\x00", 4) + std::string("\x43\x02\x33\x66\x99\x00\x00", 7));
        WriteFileBytes(m_dir.Sub("noise.mp4"), std::string(50000, '\x5a'));
    }
    TempDir m_dir;
};

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed (./test installs it)";
        ASSERT_EQ(PoolMedia::Get().error, "");
    }

    ThumbnailRequest Request(std::uint64_t id, const std::string& name, bool swf = false) const {
        ThumbnailRequest request;
        request.id = id;
        request.key = L"http://example.com/" + Wide(name);
        request.size = static_cast<std::int64_t>(std::filesystem::file_size(PoolMedia::Get().Sub(name)));
        request.swf = swf;
        const std::wstring path = Wide(PoolMedia::Get().Sub(name));
        request.source = [path](ThumbnailSource& source) {
            source.path = path;
            return true;
        };
        return request;
    }

    // Runs the requests through a pool and gives the results by id.
    std::map<std::uint64_t, ThumbnailResult> Run(const std::vector<ThumbnailRequest>& requests,
                                                 const std::wstring& keepFolder, std::vector<std::wstring>* kept = nullptr) {
        std::mutex lock;
        std::map<std::uint64_t, ThumbnailResult> results;
        {
            CThumbnailPool pool(m_work.wpath(), keepFolder, 2,
                                [&](ThumbnailResult&& result) {
                                    std::lock_guard guard(lock);
                                    results[result.id] = std::move(result);
                                },
                                {}, [&](const std::wstring& path) {
                                    std::lock_guard guard(lock);
                                    if (kept) kept->push_back(path);
                                });
            for (const ThumbnailRequest& request : requests) pool.Add(request);
            pool.WaitIdle();
        }
        return results;
    }

    std::wstring KeepFolder() const { return Wide(m_work.Sub("thumbnails")); }

    TempDir m_work;
};

TEST_F(PoolTest, ResultsAreKeptAndTheNextScanReadsThemWithoutDecoding) {
    const std::vector<ThumbnailRequest> requests = {Request(1, "clip.webm"), Request(2, "movie.swf", true),
                                                    Request(3, "noise.mp4")};
    std::vector<std::wstring> kept;
    const auto first = Run(requests, KeepFolder(), &kept);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first.at(1).kind, TileKind::VideoFrame);
    EXPECT_EQ(first.at(1).width, 320);
    EXPECT_NEAR(first.at(1).durationSeconds, 2.0, 0.1);
    EXPECT_EQ(first.at(2).kind, TileKind::SwfStage);
    EXPECT_EQ(first.at(2).width, 550);
    EXPECT_EQ(first.at(2).height, 400);
    EXPECT_EQ(first.at(2).durationSeconds, 2.0);  // 48 frames at 24 a second
    ASSERT_EQ(first.at(2).rgb.size(), 192u * 140 * 3);
    EXPECT_EQ(first.at(2).rgb[0], 0x33);
    EXPECT_EQ(first.at(2).rgb[1], 0x66);
    EXPECT_EQ(first.at(2).rgb[2], 0x99);
    EXPECT_EQ(first.at(3).kind, TileKind::None);
    for (const auto& [id, result] : first) EXPECT_FALSE(result.fromKept) << id;
    // Every result is kept, the file without a picture too (so that it is
    // not tried again), each under its own name in the keep folder.
    ASSERT_EQ(kept.size(), 3u);
    for (const std::wstring& path : kept) EXPECT_EQ(path.rfind(KeepFolder() + L"/", 0), 0u);

    // The media gone: what the next scan shows comes from the kept files.
    std::vector<ThumbnailRequest> gone = requests;
    for (ThumbnailRequest& request : gone)
        request.source = [this](ThumbnailSource& source) {
            source.path = Wide(m_work.Sub("gone"));
            return true;
        };
    const auto second = Run(gone, KeepFolder());
    ASSERT_EQ(second.size(), 3u);
    for (const auto& [id, result] : second) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(result.fromKept);
        EXPECT_EQ(result.kind, first.at(id).kind);
        EXPECT_EQ(result.rgb, first.at(id).rgb);
        EXPECT_EQ(result.width, first.at(id).width);
        EXPECT_NEAR(result.durationSeconds, first.at(id).durationSeconds, 1e-6);
    }
}

TEST_F(PoolTest, AKeptFileIsBelievedOnlyWhenWholeAndOfTheSameEntry) {
    ThumbnailResult result;
    result.key = L"http://example.com/a.mp4";
    result.size = 12345;
    result.probed = true;
    result.durationSeconds = 5.5;
    result.width = 640;
    result.height = 360;
    result.kind = TileKind::VideoFrame;
    result.tileWidth = 4;
    result.tileHeight = 2;
    result.rgb.assign(4 * 2 * 3, 0x7f);
    const std::vector<unsigned char> bytes = CThumbnailPool::EncodeKept(result);
    const platform::ThumbnailLimits limits;
    ThumbnailResult back;
    ASSERT_TRUE(CThumbnailPool::DecodeKept(bytes.data(), bytes.size(), result.key, result.size, limits, back));
    EXPECT_EQ(back.rgb, result.rgb);
    EXPECT_EQ(back.width, 640);
    EXPECT_TRUE(back.fromKept);

    struct Case {
        const char* what;
        std::size_t at;        // the byte changed, or the length cut to
        int value;             // -1: cut there
        std::wstring key;
        std::int64_t size;
    };
    const Case cases[] = {
        {"another key", 0, 0, L"http://example.com/b.mp4", result.size},
        {"another size", 0, 0, result.key, 12346},
        {"cut in the header", 20, -1, result.key, result.size},
        {"cut in the pixels", bytes.size() - 1, -1, result.key, result.size},
        {"a byte more", bytes.size() + 1, -1, result.key, result.size},
        {"signature", 0, 'X', result.key, result.size},
        {"kind unknown", 8 + 4 + 8 + 1, 9, result.key, result.size},
        {"tile wider than the box", 8 + 4 + 8 + 4 + 8 + 8 + 1, 0x10, result.key, result.size},
        {"key character", 56, 'x', result.key, result.size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> damaged = bytes;
        if (c.value < 0) damaged.resize(c.at, 0);
        else if (c.at != 0 || c.value != 0) damaged[c.at] = static_cast<unsigned char>(c.value);
        EXPECT_FALSE(CThumbnailPool::DecodeKept(damaged.data(), damaged.size(), c.key, c.size, limits, back));
    }

    // A damaged kept file in the folder is made again, and replaced.
    const auto first = Run({Request(1, "clip.webm")}, KeepFolder());
    const std::string kept = Narrow(KeepFolder() + L"/" + CThumbnailPool::KeptName(Request(1, "clip.webm").key,
                                                                                  Request(1, "clip.webm").size));
    const std::string whole = ReadFileBytes(kept);
    WriteFileBytes(kept, whole.substr(0, whole.size() / 2));
    const auto again = Run({Request(1, "clip.webm")}, KeepFolder());
    EXPECT_FALSE(again.at(1).fromKept);
    EXPECT_EQ(again.at(1).rgb, first.at(1).rgb);
    EXPECT_EQ(ReadFileBytes(kept), whole);
}

// The folder of kept results does not grow without end: past the most,
// the oldest go; files not named as results are never touched.
TEST(ThumbnailPoolKept, PruningRemovesTheOldestResultsOnly) {
    TempDir folder;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        const std::string name = Narrow(CThumbnailPool::KeptName(L"http://example.com/" + std::to_wstring(i), i));
        WriteFileBytes(folder.Sub(name), "x");
        // Written one after another: the first are the oldest.
        std::filesystem::last_write_time(folder.Sub(name), std::filesystem::file_time_type::clock::now() -
                                                                std::chrono::hours(100 - i));
        names.push_back(name);
    }
    WriteFileBytes(folder.Sub("notes.txt"), "the user's own");
    WriteFileBytes(folder.Sub("0123456789abcdeX.thumb"), "not a name of ours");
    std::filesystem::last_write_time(folder.Sub("notes.txt"), std::filesystem::file_time_type::clock::now() -
                                                                    std::chrono::hours(1000));
    CThumbnailPool::PruneKept(folder.wpath(), 8);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(std::filesystem::exists(folder.Sub(names[i])), i >= 6) << i;
    EXPECT_TRUE(std::filesystem::exists(folder.Sub("notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(folder.Sub("0123456789abcdeX.thumb")));
    CThumbnailPool::PruneKept(folder.wpath(), 8);  // within the most: nothing goes
    EXPECT_TRUE(std::filesystem::exists(folder.Sub(names[6])));
}

TEST_F(PoolTest, NothingIsWrittenThroughALinkOutOfTheWorkFolder) {
    TempDir elsewhere;
    // The keep folder a link to another folder; then a kept name a link to a file elsewhere.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), m_work.Sub("thumbnails").c_str()), 0);
    const auto viaLink = Run({Request(1, "clip.webm")}, KeepFolder());
    EXPECT_EQ(viaLink.at(1).kind, TileKind::VideoFrame);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    ASSERT_EQ(::unlink(m_work.Sub("thumbnails").c_str()), 0);
    MakeFolders(m_work.Sub("thumbnails"));
    WriteFileBytes(elsewhere.Sub("mine.txt"), "the user's own file");
    const ThumbnailRequest request = Request(1, "clip.webm");
    const std::string keptName = Narrow(CThumbnailPool::KeptName(request.key, request.size));
    ASSERT_EQ(::symlink(elsewhere.Sub("mine.txt").c_str(), m_work.Sub("thumbnails/" + keptName).c_str()), 0);
    const auto planted = Run({request}, KeepFolder());
    EXPECT_FALSE(planted.at(1).fromKept);
    EXPECT_EQ(ReadFileBytes(elsewhere.Sub("mine.txt")), "the user's own file");
}

// A cache's entries are read through its reader: a Firefox cache2 entry's
// body streamed into memory (the metadata after it left out), a Chromium
// simple-cache entry copied into the work folder and the copy removed.
TEST_F(PoolTest, CacheEntriesAreReadThroughTheirReader) {
    const std::string clip = ReadFileBytes(PoolMedia::Get().Sub("clip.webm"));
    TempDir firefox, chromium;
    testing_support::FirefoxCache2Writer cache2;
    testing_support::FirefoxCache2Writer::Entry entry;
    entry.url = "http://video.example.com/clip.webm";
    entry.mime = "video/webm";
    entry.data = clip;
    cache2.Add(entry);
    cache2.WriteTo(firefox.Sub("cache2"));
    testing_support::SimpleCacheWriter simple;
    testing_support::SimpleCacheWriter::Entry chromiumEntry;
    chromiumEntry.key = testing_support::SimpleCacheWriter::KeyOf("http://video.example.com/clip.webm");
    chromiumEntry.head = "HTTP/1.1 200 OK\nContent-Type: video/webm\nContent-Length: " + std::to_string(clip.size());
    chromiumEntry.body = clip;
    chromiumEntry.responseTime = 1700000000;
    simple.Add(chromiumEntry);
    simple.WriteTo(chromium.path());

    CMozillaCache2 firefoxReader;
    firefoxReader.SetCacheFolder(Wide(firefox.Sub("cache2")));
    ASSERT_TRUE(firefoxReader.SafeOpen());
    firefoxReader.LoadEntries();
    firefoxReader.Close();
    CChromiumCache chromiumReader;
    chromiumReader.SetCacheFolder(chromium.wpath());
    chromiumReader.LoadEntries();
    for (CCacheBrowser* reader : {static_cast<CCacheBrowser*>(&firefoxReader), static_cast<CCacheBrowser*>(&chromiumReader)}) {
        ASSERT_EQ(reader->GetEntries().size(), 1u);
        const CCacheElement& element = *reader->GetEntries()[0];
        ThumbnailRequest request;
        request.key = element.m_url;
        request.size = element.m_size;
        request.source = CThumbnailPool::SourceOf(*reader, element, m_work.wpath());
        const ThumbnailResult result = CThumbnailPool::Make(request, {});
        EXPECT_EQ(result.kind, TileKind::VideoFrame);
        EXPECT_EQ(result.width, 320);
        EXPECT_NEAR(result.durationSeconds, 2.0, 0.1);
        // Nothing left behind in the work folder.
        EXPECT_TRUE(std::filesystem::is_empty(m_work.path()));
    }
    // Past the most bytes a source may copy: no picture, nothing read.
    ThumbnailRequest large;
    large.source = CThumbnailPool::SourceOf(chromiumReader, *chromiumReader.GetEntries()[0], m_work.wpath(), 1000);
    EXPECT_EQ(CThumbnailPool::Make(large, {}).kind, TileKind::None);
}

TEST_F(PoolTest, UnreadableSourcesGiveNoPictureAndClearDropsWhatIsWaiting) {
    ThumbnailRequest unreadable = Request(1, "clip.webm");
    unreadable.source = [](ThumbnailSource&) { return false; };
    ThumbnailRequest fifo = Request(2, "clip.webm");
    ASSERT_EQ(::mkfifo(m_work.Sub("fifo.webm").c_str(), 0600), 0);
    fifo.source = [this](ThumbnailSource& source) {
        source.path = Wide(m_work.Sub("fifo.webm"));
        return true;
    };
    std::vector<std::wstring> kept;
    const auto results = Run({unreadable, fifo}, KeepFolder(), &kept);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at(1).kind, TileKind::None);
    EXPECT_EQ(results.at(2).kind, TileKind::None);
    EXPECT_FALSE(results.at(1).probed);
    EXPECT_EQ(kept.size(), 1u);  // the FIFO's answer is what that name holds; the unreadable one is asked again

    // Requests dropped by Clear are never answered; the pool ends without
    // waiting for them.
    std::atomic<int> delivered{0};
    std::mutex gate;
    std::unique_lock hold(gate);
    {
        CThumbnailPool pool(m_work.wpath(), L"", 1, [&](ThumbnailResult&&) { ++delivered; });
        ThumbnailRequest blocking = Request(1, "clip.webm");
        blocking.source = [&gate](ThumbnailSource&) {
            std::lock_guard wait(gate);  // held until the others are queued and cleared
            return false;
        };
        pool.Add(blocking);
        for (int i = 2; i < 50; ++i) pool.Add(Request(static_cast<std::uint64_t>(i), "clip.webm"));
        pool.Clear();
        hold.unlock();
        pool.WaitIdle();
    }
    EXPECT_EQ(delivered.load(), 0);
}

}  // namespace
