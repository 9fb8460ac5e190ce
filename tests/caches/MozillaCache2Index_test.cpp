#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "caches/firefox/MozillaCache2.h"
#include "caches/firefox/MozillaCache2Index.h"
#include "platform/CacheFiles.h"
#include "support/FirefoxCache2Writer.h"
#include "support/TestSupport.h"

using namespace testing_support;
using Writer = FirefoxCache2Writer;
using Class = CMozillaCache2Index::ContentClass;

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool Parse(CMozillaCache2Index& index, const std::string& file, const std::string* journal = nullptr) {
    return index.Parse(Bytes(file), file.size(), journal ? Bytes(*journal) : nullptr, journal ? journal->size() : 0);
}

const std::string kImage = "1111111111111111111111111111111111111111";
const std::string kMedia = "2222222222222222222222222222222222222222";
const std::string kScript = "3333333333333333333333333333333333333333";

// Firefox 153 (firefox-esr) closed after a session that fetched 420
// resources of six types from a local site: the index it wrote while
// running and the journal of the changes since, written at its close.
TEST(MozillaCache2Index, ReadsTheIndexAndJournalFirefoxWrote) {
    const std::string folder = std::string(VANTREL_TEST_DATA) + "/firefox153-cache2";
    CMozillaCache2Index index;
    ASSERT_TRUE(index.Load(platform::HeldFolder(Wide(folder))));
    // 961 records in the index, 213 more in the journal; Firefox left one
    // entry file for each.
    EXPECT_EQ(index.RecordCount(), 1174u);
    // The classes its entries' Content-Type lines gave: octet-stream, SWF
    // and HTML are "other", MP4 and MP3 "media".
    struct Known {
        const char* name;
        Class contentClass;
        const char* servedAs;
    };
    const Known known[] = {
        {"E09E0C6A5D88927539D423011198FBC84BC0DED8", Class::kWasm, "application/wasm"},
        {"49F9E3EEBF72B6D10CCF189B7299E77DACBE8BA9", Class::kStylesheet, "text/css"},
        {"750389C028373AD4E6A0F5A3FCEE7CD28BE9186D", Class::kJavascript, "application/javascript (journal)"},
        {"e09e0c6a5d88927539d423011198fbc84bc0ded8", Class::kWasm, "the same name in lower case"},
    };
    for (const Known& k : known) {
        const auto found = index.ClassOf(std::string_view(k.name));
        ASSERT_TRUE(found.has_value()) << k.servedAs;
        EXPECT_EQ(*found, k.contentClass) << k.servedAs;
    }
    EXPECT_FALSE(index.ClassOf(std::string_view("0000000000000000000000000000000000000000")).has_value());
    EXPECT_FALSE(index.ClassOf(std::string_view("E09E0C6A5D88927539D423011198FBC84BC0DED")).has_value());
    EXPECT_FALSE(index.ClassOf(std::wstring_view(L"E09E0C6A5D88927539D423011198FBC84BC0DEDG")).has_value());

    // The index alone, as Firefox leaves it when nothing changed after it
    // was written.
    const std::string indexBytes = ReadFileBytes(folder + "/index");
    ASSERT_TRUE(Parse(index, indexBytes));
    EXPECT_EQ(index.RecordCount(), 961u);
}

TEST(MozillaCache2Index, TheJournalReplacesAndRemovesRecords) {
    const std::string file = Writer::IndexFile({{kImage, 3}, {kMedia, 1}, {kScript, 2}});
    const std::string journal = Writer::JournalFile({{kMedia, 4}, {kScript, 2, true}, {"44" + kImage.substr(2), 5}});
    CMozillaCache2Index index;
    ASSERT_TRUE(Parse(index, file, &journal));
    EXPECT_EQ(index.ClassOf(std::string_view(kImage)), Class::kImage);
    EXPECT_EQ(index.ClassOf(std::string_view(kMedia)), Class::kMedia);
    EXPECT_FALSE(index.ClassOf(std::string_view(kScript)).has_value());
    EXPECT_EQ(index.ClassOf(std::string_view("44" + kImage.substr(2))), Class::kStylesheet);
    EXPECT_EQ(index.RecordCount(), 3u);
}

TEST(MozillaCache2Index, AnIndexThatCannotBeTrustedIsNotUsed) {
    const std::vector<Writer::IndexRecord> records = {{kImage, 3}, {kMedia, 4}};
    const std::string good = Writer::IndexFile(records);
    const std::string goodJournal = Writer::JournalFile({{kScript, 2}});
    std::string badHash = good;
    badHash[20] ^= 1;
    std::string badClass = Writer::IndexFile({{kImage, 7}});
    struct Case {
        const char* what;
        std::string index;
        std::optional<std::string> journal;
    };
    const Case cases[] = {
        {"dirty: Firefox runs or did not close", Writer::IndexFile(records, true), std::nullopt},
        {"an older version", Writer::IndexFile(records, false, 0xB), std::nullopt},
        {"a newer version", Writer::IndexFile(records, false, 0xD), std::nullopt},
        {"empty", "", std::nullopt},
        {"a header only", good.substr(0, 20), std::nullopt},
        {"cut inside a record", good.substr(0, good.size() - 10), std::nullopt},
        {"a byte more", good + "x", std::nullopt},
        {"a record that fails the hash", badHash, std::nullopt},
        {"a class no version knows", badClass, std::nullopt},
        {"an empty journal", good, std::string()},
        {"a journal cut short", good, goodJournal.substr(0, goodJournal.size() - 1)},
        {"a journal failing its hash", good, "x" + goodJournal.substr(1)},
    };
    for (const Case& c : cases) {
        CMozillaCache2Index index;
        EXPECT_FALSE(Parse(index, c.index, c.journal ? &*c.journal : nullptr)) << c.what;
        EXPECT_FALSE(index.IsLoaded()) << c.what;
        EXPECT_FALSE(index.ClassOf(std::string_view(kImage)).has_value()) << c.what;
    }
    // An index without records, and one with an empty list of changes, are
    // sound.
    CMozillaCache2Index index;
    const std::string noChanges = Writer::JournalFile({});
    EXPECT_TRUE(Parse(index, Writer::IndexFile({})));
    EXPECT_TRUE(Parse(index, good, &noChanges));
    EXPECT_EQ(index.RecordCount(), 2u);
}

TEST(MozillaCache2Index, OnlyImagesScriptsStyleSheetsAndWasmAreNeverMedia) {
    const std::map<Class, bool> expected = {
        {Class::kUnknown, false}, {Class::kOther, false},     {Class::kJavascript, true}, {Class::kImage, true},
        {Class::kMedia, false},   {Class::kStylesheet, true}, {Class::kWasm, true},
    };
    for (const auto& [c, never] : expected)
        EXPECT_EQ(CMozillaCache2Index::IsNeverMedia(c), never) << static_cast<int>(c);
}

// A cache2 folder whose entries all hold MP4 data, so that any entry the
// scan opens is listed, and an index that classes them variously.
class MozillaCache2IndexedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, contentClass] : std::vector<std::pair<std::string, std::uint8_t>>{
                 {"image", 3}, {"script", 2}, {"style", 5}, {"wasm", 6}, {"media", 4}, {"other", 1}, {"unknown", 0},
                 {"unindexed", 255}}) {
            const std::string entryName =
                m_writer.Add({.url = "http://v.example/" + name + ".mp4", .mime = "video/mp4", .data = name});
            if (contentClass != 255) m_records.push_back({entryName, contentClass});
        }
        m_writer.WriteTo(Cache2());
    }
    std::string Cache2() const { return m_dir.Sub("cache2"); }
    void WriteIndex(const std::string& bytes) { WriteFileBytes(Cache2() + "/index", bytes); }

    // The names of what a scan listed, sorted.
    std::vector<std::string> Scan(bool mediaOnly) {
        CMozillaCache2 cache;
        cache.SetCacheFolder(Wide(Cache2()));
        cache.SetScanScope({mediaOnly, 0});
        EXPECT_TRUE(cache.SafeOpen());
        cache.LoadEntries();
        cache.Close();
        std::vector<std::string> names;
        for (const auto& e : cache.GetEntries()) {
            std::string url = Narrow(e->m_url);
            names.push_back(url.substr(17, url.size() - 17 - 4));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    Writer m_writer;
    std::vector<Writer::IndexRecord> m_records;
};

const std::vector<std::string> kEvery = {"image", "media", "other", "script", "style", "unindexed", "unknown", "wasm"};
const std::vector<std::string> kMayBeMedia = {"media", "other", "unindexed", "unknown"};

TEST_F(MozillaCache2IndexedFolder, AMediaOnlyScanLeavesWhatTheIndexClassesAsNoMediaUnopened) {
    WriteIndex(Writer::IndexFile(m_records));
    EXPECT_EQ(Scan(true), kMayBeMedia);
    // A scan of every type opens every entry.
    EXPECT_EQ(Scan(false), kEvery);
}

TEST_F(MozillaCache2IndexedFolder, WithoutATrustedIndexEveryEntryIsOpened) {
    // Writer's own index is none Firefox would write.
    EXPECT_EQ(Scan(true), kEvery);
    WriteIndex(Writer::IndexFile(m_records, true));
    EXPECT_EQ(Scan(true), kEvery) << "dirty";
    // A journal that cannot be read: what it would change is not known.
    WriteIndex(Writer::IndexFile(m_records));
    ASSERT_EQ(::mkfifo((Cache2() + "/index.log").c_str(), 0600), 0);
    EXPECT_EQ(Scan(true), kEvery) << "a FIFO for a journal";
    ASSERT_EQ(::unlink((Cache2() + "/index.log").c_str()), 0);
    // An index that is a link to one elsewhere is not followed.
    WriteFileBytes(m_dir.Sub("elsewhere"), Writer::IndexFile(m_records));
    ASSERT_EQ(::unlink((Cache2() + "/index").c_str()), 0);
    ASSERT_EQ(::symlink(m_dir.Sub("elsewhere").c_str(), (Cache2() + "/index").c_str()), 0);
    EXPECT_EQ(Scan(true), kEvery) << "a link";
}

TEST_F(MozillaCache2IndexedFolder, TheJournalOfTheCloseCounts) {
    // The index was written before the image entry was replaced by a video
    // (as a URL may answer otherwise on another day); the journal tells.
    std::vector<Writer::IndexRecord> before = m_records;
    before.front().contentClass = 3;
    WriteIndex(Writer::IndexFile(before));
    WriteFileBytes(Cache2() + "/index.log", Writer::JournalFile({{m_records.front().name, 4}}));
    std::vector<std::string> expected = kMayBeMedia;
    expected.insert(expected.begin(), "image");
    EXPECT_EQ(Scan(true), expected);
}

}  // namespace
