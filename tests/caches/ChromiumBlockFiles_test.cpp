/*
 * Tests for reading Chromium's block-file cache through CChromiumCache. Each test builds a cache
 * with BlockFileCacheWriter in a temporary folder, points a reader at it with SetCacheFolder,
 * calls LoadEntries, and only then indexes GetEntries or saves an entry with SafeCopyEntry or
 * SaveEntryAs. The cases cover ordinary and sparse entries, damaged or forged structures, a lost
 * response head, child numbers past kMaxBodySize, and descriptor limits imposed in a forked child.
 * They also cover a cache rewritten between scan and save, and records that repeat one key or one
 * family.
 */
#include "caches/chromium/ChromiumBlockFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "caches/chromium/ChromiumCache.h"
#include "support/BlockFileCacheWriter.h"
#include "support/TestSupport.h"

namespace {

using testing_support::BlockFileCacheWriter;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using SaveResult = CCacheBrowser::SaveResult;

// Each byte is (i * 37 + i / 1021 + 1) & 0xFF, so i = 0 gives 1 and i = 1 gives 38. The i / 1021
// term shifts the sequence every 1021 bytes, so the 256-byte cycle of i * 37 does not repeat the
// same way across the whole body, and a block saved at the wrong offset compares unequal.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 1021 + 1) & 0xFF);
    return bytes;
}

BlockFileCacheWriter::Entry Ordinary(const std::string& name, const std::string& type, const std::string& body) {
    return {.key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1/" + name,
            .head = "HTTP/1.1 200 OK\nContent-Type: " + type,
            .body = body};
}

// dir holds the cache under test, out receives saved copies, and one reader serves each test's
// calls.
class ChromiumBlockFilesTest : public ::testing::Test {
protected:
    // Sets the folder and loads again, so each call is a fresh scan; the URLs come back in
    // GetEntries order.
    std::vector<std::wstring> Urls() {
        reader.SetCacheFolder(dir.wpath());
        reader.LoadEntries();
        std::vector<std::wstring> urls;
        for (const auto& e : reader.GetEntries()) urls.push_back(e->m_url);
        return urls;
    }
    // n must index an entry of the last scan. A failed copy is only an EXPECT, so the test goes on
    // and then compares whatever was read back.
    std::string Save(std::size_t n) {
        const std::string target = out.Sub("saved" + std::to_string(n));
        EXPECT_TRUE(reader.SafeCopyEntry(testing_support::Wide(target), *reader.GetEntries()[n]));
        return ReadFileBytes(target);
    }

    TempDir dir, out;
    CChromiumCache reader;
};

// One ordinary entry and one sparse entry whose two children make up the whole body.
TEST_F(ChromiumBlockFilesTest, OrdinaryAndSparseEntriesAreListedAndSaved) {
    // One MiB plus 5000 bytes: child 0 holds the first MiB and child 1 the last 5000 bytes.
    const std::string media = Pattern(0x100000 + 5000);
    BlockFileCacheWriter w;
    w.Add(Ordinary("a.flv", "video/x-flv", "FLV-body"));
    BlockFileCacheWriter::Entry sparse{.key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1/v.mp4",
                                       .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\n"
                                               "Content-Range: bytes 0-" + std::to_string(media.size() - 1) + "/" +
                                               std::to_string(media.size())};
    // The first MiB whole; of the second, blocks 0-3 whole and 904 bytes of block 4.
    sparse.children.push_back({.id = 0, .blocks = std::vector<bool>(1024, true), .data = media.substr(0, 0x100000)});
    // Four whole blocks of 1024 bytes plus 904 bytes gives 4 * 1024 + 904 = 5000, exactly the rest
    // of the body. Nothing is missing, so the entry must not be partial and its size must equal
    // the Content-Range total.
    sparse.children.push_back({.id = 1, .blocks = {true, true, true, true}, .lastBlock = 4, .lastBlockLength = 904,
                               .data = media.substr(0x100000)});
    w.Add(sparse);
    w.WriteTo(dir.path());

    ASSERT_EQ(Urls(), (std::vector<std::wstring>{L"http://127.0.0.1/a.flv", L"http://127.0.0.1/v.mp4"}));
    const CCacheElement& flv = *reader.GetEntries()[0];
    EXPECT_EQ(flv.m_type, CT_FLV);
    // Eight bytes, the length of "FLV-body".
    EXPECT_EQ(flv.m_size, 8);
    EXPECT_EQ(flv.m_time, 1700000000);
    EXPECT_EQ(Save(0), "FLV-body");

    const CCacheElement& mp4 = *reader.GetEntries()[1];
    EXPECT_EQ(mp4.m_type, CT_MP4);
    EXPECT_FALSE(mp4.m_partial);
    EXPECT_EQ(mp4.m_size, static_cast<std::int64_t>(media.size()));
    EXPECT_EQ(Save(1), media);
}

// Only blocks 0 and 3 of child 0 are marked, although the writer is handed 4096 bytes.
TEST_F(ChromiumBlockFilesTest, AChildWithGapsGivesAPartialFileWithItsBlocksInPlace) {
    const std::string media = Pattern(8192);
    BlockFileCacheWriter w;
    BlockFileCacheWriter::Entry sparse{.key = "http://127.0.0.1/s.mp3",
                                       .head = "HTTP/1.1 206 Partial Content\nContent-Type: audio/mpeg\n"
                                               "Content-Range: bytes 0-8191/8192"};
    sparse.children.push_back({.id = 0, .blocks = {true, false, false, true}, .data = media.substr(0, 4096)});
    w.Add(sparse);
    w.WriteTo(dir.path());
    ASSERT_EQ(Urls().size(), 1u);
    const CCacheElement& e = *reader.GetEntries()[0];
    EXPECT_TRUE(e.m_partial);
    // Two stored blocks of 1024 give m_size 2048, while m_totalSize takes 8192 from Content-Range.
    EXPECT_EQ(e.m_size, 2048);
    EXPECT_EQ(e.m_totalSize, 8192);
    const std::string saved = Save(0);
    // Each block is saved at its own offset: block 0 at 0, zeros for blocks 1 and 2, block 3 at
    // 3072, then zeros up to the 8192 bytes Content-Range names.
    EXPECT_EQ(saved, media.substr(0, 1024) + std::string(2048, '\0') + media.substr(3072, 1024) + std::string(4096, '\0'));
}

// Each case either alters the writer before WriteTo or damages the written files afterwards. The
// expected URLs show which entries survive: a bad structure costs only the entries that depend on
// it.
TEST_F(ChromiumBlockFilesTest, HostileStructuresCostOnlyTheEntriesThatNeedThem) {
    struct Case {
        const char* name;
        std::function<void(BlockFileCacheWriter&)> change;
        std::function<void(const std::string&)> damage;
        std::vector<std::wstring> urls;
    };
    const std::vector<std::wstring> all = {L"http://127.0.0.1/a.flv", L"http://127.0.0.1/b.mp3", L"http://127.0.0.1/c.swf"};
    const Case cases[] = {
        {"a chain that loops back to its start", [](BlockFileCacheWriter& w) {
             // The third entry's next link points back into the chain, and all three entries are
             // still listed once.
             w.nextOverride = {{2, BlockFileCacheWriter::BlockAddress(2, 1, 0)}};
         }, nullptr, all},
        {"a chain that loops on itself", [](BlockFileCacheWriter& w) {
             // The second entry's link points at itself; the third, reached only through it, is
             // lost.
             w.nextOverride = {{1, BlockFileCacheWriter::BlockAddress(2, 1, 1)}};
         }, nullptr, {all[0], all[1]}},
        {"a next address outside its block file", [](BlockFileCacheWriter& w) {
             w.nextOverride = {{1, BlockFileCacheWriter::BlockAddress(2, 1, 60000)}};
         }, nullptr, {all[0], all[1]}},
        {"a next address in a block file of another block size", [](BlockFileCacheWriter& w) {
             // A bad link from the first entry leaves only that entry listed.
             w.nextOverride = {{0, BlockFileCacheWriter::BlockAddress(2, 2, 0)}};
         }, nullptr, {all[0]}},
        {"a block-file header that claims fewer blocks than used", [](BlockFileCacheWriter& w) { w.data1MaxEntries = 2; },
         nullptr, {all[0], all[1]}},
        {"a block-file header that claims more blocks than the file holds",
         [](BlockFileCacheWriter& w) { w.data1MaxEntries = 65535; }, nullptr, all},
        {"a missing body file", nullptr, [](const std::string& folder) { std::remove((folder + "/f_000002").c_str()); },
         {all[0], all[2]}},
        {"a body file cut short", nullptr,
         [](const std::string& folder) { WriteFileBytes(folder + "/f_000001", "FL"); }, {all[1], all[2]}},
        {"a cut block file", nullptr,
         [](const std::string& folder) {
             // Cutting data_1 to this length leaves only the first entry readable, as the expected
             // list shows.
             WriteFileBytes(folder + "/data_1", ReadFileBytes(folder + "/data_1").substr(0, 8192 + 256 + 100));
         },
         {all[0]}},
        // The bodies are still there: listed without heads, typed by their bytes.
        {"no data_2: no response infos", nullptr, [](const std::string& folder) { std::remove((folder + "/data_2").c_str()); },
         all},
        {"an index of another magic", nullptr,
         [](const std::string& folder) {
             // A changed first byte of the index makes the whole scan list nothing.
             std::string index = ReadFileBytes(folder + "/index");
             index[0] = 0;
             WriteFileBytes(folder + "/index", index);
         },
         {}},
    };
    // Each case gets a fresh folder, writer and reader, so no damage carries over to the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        BlockFileCacheWriter w;
        w.Add(Ordinary("a.flv", "video/x-flv", "FLV"));
        w.Add(Ordinary("b.mp3", "audio/mpeg", "ID3"));
        w.Add(Ordinary("c.swf", "application/x-shockwave-flash", "FWS"));
        if (c.change) c.change(w);
        w.WriteTo(folder.path());
        if (c.damage) c.damage(folder.path());
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        std::vector<std::wstring> urls;
        for (const auto& e : r.GetEntries()) urls.push_back(e->m_url);
        EXPECT_EQ(urls, c.urls);
    }
}

// With data_2 removed, no Content-Type is left, and each entry is typed by its first bytes.
TEST(ChromiumBlockFilesHeadLost, AnEntryWhoseHeadIsLostIsTypedByItsBytes) {
    TempDir folder;
    BlockFileCacheWriter w;
    // Media a CDN sent as octet-stream under URLs that name no type.
    w.Add(Ordinary("videoplayback?id=1", "application/octet-stream", std::string("FLV\x01\x05", 5) + std::string(9, '\0')));
    // The "fLaC" signature gives CT_FLAC, although the lost head said text/plain; the HTML page
    // matches no media signature and stays CT_UNKNOWN.
    w.Add(Ordinary("chunk", "text/plain", "fLaC" + std::string(40, '\0')));
    w.Add(Ordinary("page", "application/octet-stream", "<html></html>"));
    w.WriteTo(folder.path());
    std::remove((folder.path() + "/data_2").c_str());  // every response head lost
    CChromiumCache r;
    r.SetCacheFolder(folder.wpath());
    r.LoadEntries();
    std::vector<std::pair<std::wstring, std::int32_t>> found;
    for (const auto& e : r.GetEntries()) found.emplace_back(e->m_url, e->m_type);
    const std::vector<std::pair<std::wstring, std::int32_t>> expected = {
        {L"http://127.0.0.1/videoplayback?id=1", CT_FLV}, {L"http://127.0.0.1/chunk", CT_FLAC}, {L"http://127.0.0.1/page", CT_UNKNOWN}};
    EXPECT_EQ(found, expected);
}

// The same three-origin key form as Ordinary, for entries built piece by piece.
std::string KeyOf(const std::string& name) { return "1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1/" + name; }

// A 206 head whose Content-Range covers total bytes; the entry has no children until the caller
// adds them.
BlockFileCacheWriter::Entry Film(const std::string& name, std::uint64_t total) {
    return {.key = KeyOf(name),
            .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\nContent-Range: bytes 0-" +
                    std::to_string(total - 1) + "/" + std::to_string(total)};
}

// The first KiB of each of count MiB stored, each in its own f_ file: a
// film a media element loaded piece by piece.
BlockFileCacheWriter::Entry FilmOfPieces(std::uint64_t count, const std::string& media) {
    // The total is count MiB. Child i holds one block: the first KiB of MiB i, taken from the
    // media at (i % 64) * 1024, so child 65 gets media bytes 1024 to 2047.
    BlockFileCacheWriter::Entry film = Film("film.mp4", count * 0x100000);
    for (std::uint64_t i = 0; i < count; ++i)
        film.children.push_back({.id = i, .blocks = {true}, .data = media.substr((i % 64) * 1024, 1024)});
    return film;
}

// Names the program may leave beside a target while it writes.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    // Used after both successful and refused saves; the tests expect an empty list each time.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".vantrel-", 0) == 0 || name.find(".part") != std::string::npos) names.push_back(name);
    }
    return names;
}

// The limit is kMaxBodySize / 0x100000 MiB-sized children. The first excluded id puts its MiB at
// the limit itself, and the last allowed id ends 1024 bytes into the final MiB.
TEST_F(ChromiumBlockFilesTest, ChildNumbersBeyondTheLargestBodyAreNeverSaved) {
    // A child numbered 0xffff places its MiB 64 GiB out: a save would write
    // that much. One just within the largest body saves as a sparse file.
    struct Case {
        const char* what;
        std::uint64_t id;
        bool saved;
    } cases[] = {
        {"child 0xffff, 64 GiB out", 0xffff, false},
        {"the first child past 16 GiB", CChromiumCache::kMaxBodySize / 0x100000, false},
        {"the last child within 16 GiB", CChromiumCache::kMaxBodySize / 0x100000 - 1, true},
    };
    const std::string media = Pattern(1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder, target;
        BlockFileCacheWriter w;
        BlockFileCacheWriter::Entry film = Film("far.mp4", 4096);
        film.children.push_back({.id = 0, .blocks = {true}, .data = media});
        film.children.push_back({.id = c.id, .blocks = {true}, .data = media});
        w.Add(film);
        w.WriteTo(folder.path());
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 1u);
        const CCacheElement& e = *r.GetEntries()[0];
        // Even when a save is refused, the listed total never exceeds kMaxBodySize.
        EXPECT_LE(static_cast<std::uint64_t>(e.m_totalSize), CChromiumCache::kMaxBodySize);
        const std::string saved = target.Sub("far.mp4");
        const SaveResult result = r.SaveEntryAs(e, testing_support::Wide(saved), false);
        EXPECT_TRUE(TemporaryFiles(target.path()).empty());
        if (!c.saved) {
            EXPECT_EQ(result, SaveResult::kDataOutOfBounds);
            EXPECT_FALSE(testing_support::FileExists(saved));
            continue;
        }
        ASSERT_EQ(result, SaveResult::kSaved);
        struct stat st;
        ASSERT_EQ(::stat(saved.c_str(), &st), 0);
        // The file ends after the far child's 1024 bytes: id * 1 MiB + 1024.
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.id * 0x100000 + 1024);
        // Two KiB of data: the 16 GiB between them are a hole.
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
        std::ifstream in(saved, std::ios::binary);
        std::string piece(1024, '\0');
        in.seekg(static_cast<std::streamoff>(c.id * 0x100000));
        in.read(piece.data(), 1024);
        EXPECT_EQ(piece, media);
    }
}

// Runs body in a child process whose descriptors are limited to limit (and
// whose every descriptor but the first few is taken when fill is set,
// leaving free ones); the child's exit status, 0 when every check held.
int WithFewDescriptors(rlim_t limit, int leaveFree, const std::function<bool()>& body) {
    // The limit is set only in the child, so the test process keeps its own descriptors.
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(3);
        if (leaveFree >= 0) {
            std::vector<int> taken;
            // dup(0) is repeated until it fails, which takes every descriptor the limit allows.
            // The last leaveFree of them are then closed again; a leaveFree of -1 skips all of
            // this.
            for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
            for (int i = 0; i < leaveFree && !taken.empty(); ++i) {
                ::close(taken.back());
                taken.pop_back();
            }
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed child returns 128 plus the signal number, never 0, so a crash fails the ASSERT.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 1500 clips plus one film give the 1501 entries the child checks for; the film lists 1500 * 1024
// stored bytes.
TEST_F(ChromiumBlockFilesTest, ACacheOfThousandsOfFilesIsReadWhole) {
    // 1,500 clips, each body in its own f_ file, and a film of 1,500 MiB
    // pieces in as many files: under a limit of 64 open files every clip is
    // listed and every piece saved in its place.
    const std::string media = Pattern(64 * 1024);
    BlockFileCacheWriter w;
    for (int i = 0; i < 1500; ++i) w.Add(Ordinary("clip" + std::to_string(i) + ".flv", "video/x-flv", "FLV" + std::to_string(i)));
    w.Add(FilmOfPieces(1500, media));
    w.WriteTo(dir.path());
    const std::string saved = out.Sub("film.mp4");
    // 64 open files is far below the 3000 or so f_ files, so the reader cannot keep one descriptor
    // per body file.
    const int status = WithFewDescriptors(64, -1, [&] {
        CChromiumCache r;
        r.SetCacheFolder(dir.wpath());
        r.LoadEntries();
        if (r.CacheUnreadable() || r.GetEntries().size() != 1501) {
            std::fprintf(stderr, "listed %zu\n", r.GetEntries().size());
            return false;
        }
        const CCacheElement& film = *r.GetEntries().back();
        if (film.m_url != L"http://127.0.0.1/film.mp4" || film.m_size != 1500 * 1024) return false;
        return r.SaveEntryAs(film, testing_support::Wide(saved), false) == SaveResult::kSaved;
    });
    ASSERT_EQ(status, 0);
    struct stat st;
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    // The saved film spans all 1500 MiB, and each piece is then checked at its own MiB offset.
    EXPECT_EQ(st.st_size, 1500ll * 0x100000);
    std::ifstream in(saved, std::ios::binary);
    std::string piece(1024, '\0');
    for (std::uint64_t i = 0; i < 1500; ++i) {
        in.seekg(static_cast<std::streamoff>(i * 0x100000));
        in.read(piece.data(), 1024);
        ASSERT_EQ(piece, media.substr((i % 64) * 1024, 1024)) << "MiB " << i;
    }
}

TEST_F(ChromiumBlockFilesTest, FilesTheSystemWillNotOpenMakeTheScanAndTheSaveFail) {
    // With no descriptor to spare, the files of the cache cannot be opened:
    // that is a failed scan, not an empty or short list, and a failed save,
    // not a file of zeros.
    BlockFileCacheWriter w;
    w.Add(Ordinary("a.flv", "video/x-flv", "FLV-body"));
    w.Add(FilmOfPieces(3, Pattern(64 * 1024)));
    w.WriteTo(dir.path());
    CChromiumCache r;
    r.SetCacheFolder(dir.wpath());
    r.LoadEntries();
    // The baseline scan runs in the parent with no limit, so r already holds both entries when the
    // child attempts the save.
    ASSERT_EQ(r.GetEntries().size(), 2u);
    ASSERT_FALSE(r.CacheUnreadable());
    const std::string saved = out.Sub("film.mp4");
    // The folder and the index open; nothing more.
    EXPECT_EQ(WithFewDescriptors(1024, 2, [&] {
                  CChromiumCache again;
                  again.SetCacheFolder(dir.wpath());
                  again.LoadEntries();
                  // The child exits 0 only when the starved scan reports the cache as unreadable,
                  // rather than returning a short list.
                  return again.CacheUnreadable();
              }),
              0);
    // The folder and the save's own file open; the pieces' files do not.
    EXPECT_EQ(WithFewDescriptors(1024, 2, [&] {
                  return r.SaveEntryAs(*r.GetEntries()[1], testing_support::Wide(saved), false) ==
                         SaveResult::kCacheUnreadable;
              }),
              0);
    // Checked in the parent after the child's refused save: neither the target nor a temporary
    // file remains.
    EXPECT_FALSE(testing_support::FileExists(saved));
    EXPECT_TRUE(TemporaryFiles(out.path()).empty());
}

TEST_F(ChromiumBlockFilesTest, AnEntryTheBrowserRewroteAfterTheScanIsNotSaved) {
    // The browser evicts and stores between the scan and the save: the
    // record the scan saw now holds another entry, or the same key with
    // another body. The save refuses rather than copy another entry's bytes.
    const std::string media = Pattern(3 * 1024);
    // Each write puts the given entry first and b.mp3 second, so the scanned and the rewritten
    // caches have the same layout.
    auto write = [&](const std::string& folder, const BlockFileCacheWriter::Entry& first) {
        BlockFileCacheWriter w;
        w.Add(first);
        w.Add(Ordinary("b.mp3", "audio/mpeg", "ID3-other"));
        w.WriteTo(folder);
    };
    BlockFileCacheWriter::Entry film = Film("v.mp4", 3 * 1024);
    film.children.push_back({.id = 0, .blocks = {true, true, true}, .data = media});
    struct Case {
        const char* what;
        BlockFileCacheWriter::Entry scanned, now;
        SaveResult result;
    } cases[] = {
        {"unchanged", Ordinary("a.flv", "video/x-flv", "FLV-body"), Ordinary("a.flv", "video/x-flv", "FLV-body"),
         SaveResult::kSaved},
        {"another entry in its record", Ordinary("a.flv", "video/x-flv", "FLV-body"),
         Ordinary("c.swf", "application/x-shockwave-flash", "FWS-body"), SaveResult::kEntryChanged},
        {"the same key with a longer body", Ordinary("a.flv", "video/x-flv", "FLV-body"),
         Ordinary("a.flv", "video/x-flv", "FLV-body, longer"), SaveResult::kEntryChanged},
        {"a sparse parent now an ordinary entry", film, Ordinary("v.mp4", "video/mp4", "MP4"), SaveResult::kEntryChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder, target;
        write(folder.path(), c.scanned);
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 2u);
        // The folder is rewritten after the scan, while r still holds the records it saw.
        write(folder.path(), c.now);
        const std::string saved = target.Sub("saved");
        // Only the unchanged case may save; each other case must return kEntryChanged and leave no
        // file behind.
        EXPECT_EQ(r.SaveEntryAs(*r.GetEntries()[0], testing_support::Wide(saved), false), c.result);
        EXPECT_EQ(testing_support::FileExists(saved), c.result == SaveResult::kSaved);
        if (c.result == SaveResult::kSaved) {
            EXPECT_EQ(ReadFileBytes(saved), "FLV-body");
        }
        EXPECT_TRUE(TemporaryFiles(target.path()).empty());
    }
}

TEST_F(ChromiumBlockFilesTest, RecordsThatShareAKeyOrAFamilyAreListedOnce) {
    // Forged records that would each hold the same long key (2 MiB here) or
    // gather the same children again: each key and each family counts once,
    // so what a scan holds grows with the cache, not with the records
    // pointing into it.
    const std::string longKey = "http://127.0.0.1/long.flv?" + std::string((2u << 20) - 40, 'k');
    BlockFileCacheWriter w;
    // The long key is stored once, in an external file, and all 20 records refer to it through
    // ExternalAddress(0xffff).
    w.extraFiles = {{"f_00ffff", longKey}};
    for (int i = 0; i < 20; ++i) {
        BlockFileCacheWriter::Entry e = Ordinary("x", "video/x-flv", "FLV");
        e.key = longKey;
        e.longKey = BlockFileCacheWriter::ExternalAddress(0xffff);
        w.Add(e);
    }
    const std::string media = Pattern(1024);
    // Twenty parent records for film.mp4; only the first carries a child, so the family is one MiB
    // piece of 1024 bytes.
    for (int i = 0; i < 20; ++i) {
        BlockFileCacheWriter::Entry parent = Film("film.mp4", 1024);
        parent.parent = true;
        if (i == 0) parent.children.push_back({.id = 0, .blocks = {true}, .data = media});
        w.Add(parent);
    }
    w.WriteTo(dir.path());
    const std::vector<std::wstring> urls = Urls();
    // Forty records give two entries: the long key once and the film once.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(testing_support::Narrow(urls[0]), longKey);
    EXPECT_EQ(urls[1], L"http://127.0.0.1/film.mp4");
    // The single family saves to just the one stored piece.
    EXPECT_EQ(Save(1), media);
}

}  // namespace
