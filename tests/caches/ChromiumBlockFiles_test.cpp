#include "caches/ChromiumBlockFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "caches/ChromiumCache.h"
#include "support/BlockFileCacheWriter.h"
#include "support/TestSupport.h"

namespace {

using testing_support::BlockFileCacheWriter;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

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

class ChromiumBlockFilesTest : public ::testing::Test {
protected:
    std::vector<std::wstring> Urls() {
        reader.SetCacheFolder(dir.wpath());
        reader.LoadEntries();
        std::vector<std::wstring> urls;
        for (const auto& e : reader.GetEntries()) urls.push_back(e->m_url);
        return urls;
    }
    std::string Save(std::size_t n) {
        const std::string target = out.Sub("saved" + std::to_string(n));
        EXPECT_TRUE(reader.SafeCopyEntry(testing_support::Wide(target), *reader.GetEntries()[n]));
        return ReadFileBytes(target);
    }

    TempDir dir, out;
    CChromiumCache reader;
};

TEST_F(ChromiumBlockFilesTest, OrdinaryAndSparseEntriesAreListedAndSaved) {
    const std::string media = Pattern(0x100000 + 5000);
    BlockFileCacheWriter w;
    w.Add(Ordinary("a.flv", "video/x-flv", "FLV-body"));
    BlockFileCacheWriter::Entry sparse{.key = "1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1/v.mp4",
                                       .head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\n"
                                               "Content-Range: bytes 0-" + std::to_string(media.size() - 1) + "/" +
                                               std::to_string(media.size())};
    // The first MiB whole; of the second, blocks 0-3 whole and 904 bytes of block 4.
    sparse.children.push_back({.id = 0, .blocks = std::vector<bool>(1024, true), .data = media.substr(0, 0x100000)});
    sparse.children.push_back({.id = 1, .blocks = {true, true, true, true}, .lastBlock = 4, .lastBlockLength = 904,
                               .data = media.substr(0x100000)});
    w.Add(sparse);
    w.WriteTo(dir.path());

    ASSERT_EQ(Urls(), (std::vector<std::wstring>{L"http://127.0.0.1/a.flv", L"http://127.0.0.1/v.mp4"}));
    const CCacheElement& flv = *reader.GetEntries()[0];
    EXPECT_EQ(flv.m_type, CT_FLV);
    EXPECT_EQ(flv.m_size, 8);
    EXPECT_EQ(flv.m_time, 1700000000);
    EXPECT_EQ(Save(0), "FLV-body");

    const CCacheElement& mp4 = *reader.GetEntries()[1];
    EXPECT_EQ(mp4.m_type, CT_MP4);
    EXPECT_FALSE(mp4.m_partial);
    EXPECT_EQ(mp4.m_size, static_cast<std::int64_t>(media.size()));
    EXPECT_EQ(Save(1), media);
}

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
    EXPECT_EQ(e.m_size, 2048);
    EXPECT_EQ(e.m_totalSize, 8192);
    const std::string saved = Save(0);
    EXPECT_EQ(saved, media.substr(0, 1024) + std::string(2048, '\0') + media.substr(3072, 1024) + std::string(4096, '\0'));
}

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
             w.nextOverride = {{2, BlockFileCacheWriter::BlockAddress(2, 1, 0)}};
         }, nullptr, all},
        {"a chain that loops on itself", [](BlockFileCacheWriter& w) {
             w.nextOverride = {{1, BlockFileCacheWriter::BlockAddress(2, 1, 1)}};
         }, nullptr, {all[0], all[1]}},
        {"a next address outside its block file", [](BlockFileCacheWriter& w) {
             w.nextOverride = {{1, BlockFileCacheWriter::BlockAddress(2, 1, 60000)}};
         }, nullptr, {all[0], all[1]}},
        {"a next address in a block file of another block size", [](BlockFileCacheWriter& w) {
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
             WriteFileBytes(folder + "/data_1", ReadFileBytes(folder + "/data_1").substr(0, 8192 + 256 + 100));
         },
         {all[0]}},
        {"no data_2: no response infos", nullptr, [](const std::string& folder) { std::remove((folder + "/data_2").c_str()); },
         {}},
        {"an index of another magic", nullptr,
         [](const std::string& folder) {
             std::string index = ReadFileBytes(folder + "/index");
             index[0] = 0;
             WriteFileBytes(folder + "/index", index);
         },
         {}},
    };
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

}  // namespace
