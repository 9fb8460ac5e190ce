#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "caches/chromium/ChromiumCache.h"
#include "caches/chromium/ChromiumSimpleIndex.h"
#include "platform/CacheFiles.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

using namespace testing_support;
using Entry = SimpleCacheWriter::Entry;

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// What Chromium 156 wrote at its close after a page fetched 420 resources
// from a local site: 421 entries, and the cache folder's time of change
// when the index was written.
TEST(ChromiumSimpleIndex, ReadsTheIndexChromiumWrote) {
    const std::string file = ReadFileBytes(std::string(VANTREL_TEST_DATA) + "/chromium156-simple/the-real-index");
    constexpr std::int64_t kFolderModified = 1797112932486689;  // microseconds since 1970
    CChromiumSimpleIndex index;
    ASSERT_TRUE(index.Parse(Bytes(file), file.size(), kFolderModified));
    EXPECT_EQ(index.EntryCount(), 421u);
    std::int64_t lastUsed = 0;
    ASSERT_TRUE(index.LastUsed(L"00bde2d3b3282300_0", lastUsed));
    EXPECT_EQ(lastUsed, 1797112932);
    ASSERT_TRUE(index.LastUsed(L"00d4def2f3cd842d_s", lastUsed));
    EXPECT_EQ(lastUsed, 1797112931);
    EXPECT_FALSE(index.LastUsed(L"00bde2d3b3282301_0", lastUsed));
    EXPECT_FALSE(index.LastUsed(L"00BDE2D3B3282300_0", lastUsed));

    // A folder changed since: entries were made or removed after the write.
    EXPECT_FALSE(index.Parse(Bytes(file), file.size(), kFolderModified + 1));
    EXPECT_FALSE(index.IsLoaded());
}

TEST(ChromiumSimpleIndex, AnIndexThatCannotBeTrustedIsNotUsed) {
    SimpleCacheWriter w;
    for (int i = 0; i < 3; ++i) {
        Entry e;
        e.key = SimpleCacheWriter::KeyOf("http://127.0.0.1/" + std::to_string(i));
        e.responseTime = 1700000000;
        w.Add(e);
    }
    constexpr std::int64_t kModified = 1700000500000000;
    const std::string good = w.IndexFileBytes(kModified);
    auto spoilt = [&](std::size_t at, char byte) {
        std::string s = good;
        s[at] = byte;
        return s;
    };
    // A byte changed and the CRC made to match again.
    auto resealed = [&](std::size_t at, char byte) {
        std::string s = spoilt(at, byte);
        const std::uint32_t crc = CChromiumSimpleIndex::Crc32(Bytes(s) + 8, s.size() - 8);
        for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>(crc >> (8 * i));
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"what the writer leaves for no index", std::string(40, '\0')},
        {"a payload byte changed", spoilt(40, 'x')},
        {"the CRC changed", spoilt(4, 'x')},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a byte more", good + "x"},
        {"another magic", resealed(8, 'x')},
        {"another version", resealed(16, 8)},
        {"more entries than it holds", resealed(20, 4)},
    };
    for (const Case& c : cases) {
        CChromiumSimpleIndex index;
        EXPECT_FALSE(index.Parse(Bytes(c.bytes), c.bytes.size(), kModified)) << c.what;
        std::int64_t lastUsed = 0;
        EXPECT_FALSE(index.LastUsed(Wide(SimpleCacheWriter::HashName(SimpleCacheWriter::KeyOf("http://127.0.0.1/0")) + "_0"),
                                    lastUsed))
            << c.what;
    }
    CChromiumSimpleIndex index;
    EXPECT_TRUE(index.Parse(Bytes(good), good.size(), kModified));
    EXPECT_EQ(index.EntryCount(), 3u);
}

// A folder of entries used long before the last scan, one used since, and
// one the index does not know; the scan after the browser's close.
class ChromiumIndexedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_now = static_cast<std::int64_t>(std::time(nullptr));
        for (const auto& [name, lastUsed] :
             std::vector<std::pair<std::string, std::int64_t>>{{"old", m_now - 86400}, {"new", m_now}, {"recent", m_now - 600}}) {
            Entry e;
            e.key = SimpleCacheWriter::KeyOf("http://127.0.0.1/" + name + ".mp4");
            e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
            e.body = "MP4";
            // Every response as new as the scan, so that any entry opened is kept.
            e.responseTime = m_now;
            e.lastUsed = lastUsed;
            m_writer.Add(e);
        }
        m_writer.WriteTo(m_dir.path());
        m_writer.WriteIndex(m_dir.path());
    }
    std::vector<std::string> Scan(std::int64_t keptFrom) {
        CChromiumCache reader;
        reader.SetCacheFolder(m_dir.wpath());
        reader.SetScanScope({true, keptFrom});
        reader.LoadEntries();
        std::vector<std::string> urls;
        for (const auto& e : reader.GetEntries()) urls.push_back(Narrow(e->m_url).substr(17));
        std::sort(urls.begin(), urls.end());
        return urls;
    }

    TempDir m_dir;
    SimpleCacheWriter m_writer;
    std::int64_t m_now = 0;
};

TEST_F(ChromiumIndexedFolder, AScanOfWhatIsNewLeavesEntriesUnusedSinceLongBeforeUnopened) {
    const std::vector<std::string> every = {"new.mp4", "old.mp4", "recent.mp4"};
    // The last scan was a minute ago: only the entry used a day before is
    // left out; one used ten minutes before is within the margin.
    EXPECT_EQ(Scan(m_now - 60), (std::vector<std::string>{"new.mp4", "recent.mp4"}));
    // A scan of everything opens everything.
    EXPECT_EQ(Scan(0), every);

    // An entry the index does not know is opened.
    SimpleCacheWriter more;
    Entry e;
    e.key = SimpleCacheWriter::KeyOf("http://127.0.0.1/unknown.mp4");
    e.head = "HTTP/1.1 200 OK\nContent-Type: video/mp4";
    e.body = "MP4";
    e.responseTime = m_now;
    more.Add(e);
    more.WriteTo(m_dir.path() + "/more");
    ASSERT_EQ(::rename((m_dir.path() + "/more/" + SimpleCacheWriter::HashName(e.key) + "_0").c_str(),
                       (m_dir.path() + "/" + SimpleCacheWriter::HashName(e.key) + "_0").c_str()),
              0);
    // ... and the folder changed since the index was written (its time set
    // apart, since a file system's clock may not have moved on yet): the
    // index is no longer used at all.
    const timespec later[2] = {{m_now + 5, 0}, {m_now + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, m_dir.path().c_str(), later, 0), 0);
    EXPECT_EQ(Scan(m_now - 60), (std::vector<std::string>{"new.mp4", "old.mp4", "recent.mp4", "unknown.mp4"}));
    // Written again as of the folder's change, the index is used again.
    m_writer.WriteIndex(m_dir.path());
    EXPECT_EQ(Scan(m_now - 60), (std::vector<std::string>{"new.mp4", "recent.mp4", "unknown.mp4"}));
}

TEST_F(ChromiumIndexedFolder, AnIndexWrittenBeforeTheLastScanIsNotUsed) {
    // The browser has run since its index was last written (or ended
    // without writing it): uses since are not in it.
    const std::string index = m_dir.path() + "/index-dir/the-real-index";
    const timespec times[2] = {{m_now - 7200, 0}, {m_now - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), times, 0), 0);
    EXPECT_EQ(Scan(m_now - 60), (std::vector<std::string>{"new.mp4", "old.mp4", "recent.mp4"}));
    // A link in the index's place is not followed (the cache folder itself
    // stays as the index says).
    TempDir other;
    m_writer.WriteIndex(m_dir.path());
    ASSERT_EQ(::rename(index.c_str(), other.Sub("elsewhere").c_str()), 0);
    ASSERT_EQ(::symlink(other.Sub("elsewhere").c_str(), index.c_str()), 0);
    EXPECT_EQ(Scan(m_now - 60), (std::vector<std::string>{"new.mp4", "old.mp4", "recent.mp4"}));
}

}  // namespace
