/*
 * Tests COperaCache's reader for the index file dcache4.url, a run of tag-length-value records
 * whose tag and length widths come from the 12-byte header. LoadEntries reads the index in the set
 * folder and turns each top-level record with tag 1 and status 2 into an element. Fields inside
 * are taken by number: 3 URL, 9 MIME type, 8 size, 5 time, 13 file name, 7 status. Local file
 * names must stay inside the cache folder, both when listing and again when copying. Some tests
 * feed bytes straight to ReadIndexFrom or ReadUrlRecord to check limits and damaged input.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "caches/opera/OperaCache.h"
#include "support/OperaIndexWriter.h"
#include "support/TestSupport.h"

namespace {

using testing_support::OperaIndexWriter;
using testing_support::TempDir;
using UrlEntry = OperaIndexWriter::UrlEntry;

// Scans an index written into a fresh cache folder.
struct Scanned {
    TempDir dir;
    COperaCache cache;

    // LoadEntries returns nothing; a missing or broken index just leaves the list empty.
    explicit Scanned(const std::string& indexBytes) {
        testing_support::WriteFileBytes(dir.Sub("dcache4.url"), indexBytes);
        cache.SetCacheFolder(dir.wpath());
        cache.LoadEntries();
    }
    std::vector<std::string> Urls() const {
        std::vector<std::string> urls;
        for (const auto& entry : cache.GetEntries()) urls.push_back(testing_support::Narrow(entry->m_url));
        return urls;
    }
};

// The default file name lies inside the folder, so an entry is listed unless a test changes its
// name or status.
UrlEntry Entry(const std::string& url, const std::string& fileName = "g_0001\\opr0001A.tmp") {
    UrlEntry entry;
    entry.url = url;
    entry.fileName = fileName;
    return entry;
}

// Built by hand with 1-byte tags and 2-byte lengths, in a field order of its own. The size bytes
// 00 01 00 00, read big-endian, give 65536, and the first listed entry has index 0.
TEST(OperaCache, OneUrlRecordGivesOneEntryOf65536Bytes) {
    OperaIndexWriter index(1, 2);
    const std::string payload = index.Field(3, OperaIndexWriter::Text("http://v.example/a.flv?x=1")) +
                                index.Field(9, OperaIndexWriter::Text("video/x-flv")) +
                                index.Field(8, std::string("\x00\x01\x00\x00", 4)) +
                                index.Field(5, OperaIndexWriter::Int(1300000123, 4)) +
                                index.Field(13, OperaIndexWriter::Text("g_0001\\opr0001A.tmp")) +
                                index.Field(7, std::string("\x00\x00\x00\x02", 4));
    index.Record(1, payload);
    // The header bytes the format states: sizes 00 01 and 00 02.
    ASSERT_EQ(index.Bytes().substr(8, 4), std::string("\x00\x01\x00\x02", 4));

    Scanned scan(index.Bytes());
    ASSERT_EQ(scan.cache.GetEntries().size(), 1u);
    const CCacheElement& e = *scan.cache.GetEntries()[0];
    EXPECT_EQ(e.m_url, L"http://v.example/a.flv?x=1");
    EXPECT_EQ(e.m_contentType, L"video/x-flv");
    EXPECT_EQ(e.m_type, CT_FLV);
    EXPECT_EQ(e.m_size, 65536);
    EXPECT_EQ(e.m_time, 1300000123);
    EXPECT_EQ(e.m_localFile, L"g_0001\\opr0001A.tmp");
    EXPECT_EQ(e.m_index, 0u);
}

// Only a status of exactly 2 over all four bytes lists an entry. Status 1, 0x01000002 and a
// missing status are all dropped, whatever their place in the file.
TEST(OperaCache, ListsOnlyRecordsWithStatusTwo) {
    UrlEntry loaded = Entry("http://a/loaded.flv");
    UrlEntry pending = Entry("http://a/pending.flv");
    pending.status = 1;
    UrlEntry highByte = Entry("http://a/high.flv");
    highByte.status = 0x01000002;  // all four bytes count
    UrlEntry noStatus = Entry("http://a/nostatus.flv");
    noStatus.withStatus = false;
    OperaIndexWriter index;
    index.Url(pending).Url(noStatus).Url(highByte).Url(loaded);
    EXPECT_EQ(Scanned(index.Bytes()).Urls(), std::vector<std::string>{"http://a/loaded.flv"});
}

// Times are read big-endian at the width they are stored in, from 2 to 8 bytes here.
TEST(OperaCache, TimesOfEightAndFourBytes) {
    UrlEntry eight = Entry("http://a/8");
    eight.time = 0x0000000123456789ULL;
    eight.timeBytes = 8;
    UrlEntry four = Entry("http://a/4");
    four.time = 0xFFFFFFF0u;  // fills the low half only: no sign from bit 31
    four.timeBytes = 4;
    UrlEntry two = Entry("http://a/2");
    two.time = 0x0102;
    two.timeBytes = 2;
    OperaIndexWriter index;
    index.Url(eight).Url(four).Url(two);
    Scanned scan(index.Bytes());
    ASSERT_EQ(scan.cache.GetEntries().size(), 3u);
    EXPECT_EQ(scan.cache.GetEntries()[0]->m_time, 0x0000000123456789LL);
    EXPECT_EQ(scan.cache.GetEntries()[1]->m_time, 0xFFFFFFF0LL);
    EXPECT_EQ(scan.cache.GetEntries()[2]->m_time, 0x0102);
}

// Sizes are unsigned big-endian of 1 to 8 bytes. A value above INT64_MAX comes out as INT64_MAX
// rather than turning negative.
TEST(OperaCache, SizesOfOneToEightBytesAndBeyondFourGiB) {
    const struct {
        std::uint64_t size;
        unsigned bytes;
        std::int64_t expected;
    } cases[] = {
        {5, 1, 5},
        {0xC0000000u, 4, 3221225472LL},                 // 3 GiB: no sign from bit 31
        {5ull << 30, 5, 5368709120LL},                  // 5 GiB needs a fifth byte
        {5, 8, 5},
        {0x8000000000000001ull, 8, INT64_MAX},          // beyond any real size: the largest
    };
    OperaIndexWriter index;
    for (const auto& c : cases) {
        UrlEntry entry = Entry("http://a/" + std::to_string(c.size));
        entry.size = c.size;
        entry.sizeBytes = c.bytes;
        index.Url(entry);
    }
    Scanned scan(index.Bytes());
    ASSERT_EQ(scan.cache.GetEntries().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(scan.cache.GetEntries()[i]->m_size, cases[i].expected) << i;
}

// For each pair of widths, a tag-2 record carrying a full URL payload lies between two URL
// records. Only the tag-1 records are listed, in file order, and the odd width 3 behaves like the
// others.
TEST(OperaCache, SkipsOtherRecordsAndKeepsFileOrderForEveryFieldWidth) {
    struct Widths {
        unsigned tagSize, lengthSize;
    };
    for (const Widths w : {Widths{1, 1}, Widths{1, 2}, Widths{2, 4}, Widths{4, 4}, Widths{3, 3}}) {
        SCOPED_TRACE(testing::Message() << "tag " << w.tagSize << " length " << w.lengthSize);
        OperaIndexWriter index(w.tagSize, w.lengthSize);
        index.Url(Entry("http://a/first.flv"));
        // Another top-level type whose payload looks like a URL record.
        index.Record(2, index.UrlPayload(Entry("http://a/not-a-url-record.flv")));
        index.Url(Entry("http://a/second.mp3"));
        EXPECT_EQ(Scanned(index.Bytes()).Urls(), (std::vector<std::string>{"http://a/first.flv", "http://a/second.mp3"}));
    }
}

// ReadIndex throws CError when the index or the folder is missing; LoadEntries catches that and
// leaves the list empty.
TEST(OperaCache, MissingIndexOrFolderGivesNoEntries) {
    TempDir dir;
    COperaCache cache;
    cache.SetCacheFolder(dir.wpath());
    EXPECT_THROW(cache.ReadIndex(), CError);
    EXPECT_NO_THROW(cache.LoadEntries());
    EXPECT_TRUE(cache.GetEntries().empty());

    COperaCache noFolder;
    EXPECT_THROW(noFolder.ReadIndex(), CError);
    EXPECT_NO_THROW(noFolder.LoadEntries());
    EXPECT_TRUE(noFolder.GetEntries().empty());
}

// Backslashes become slashes and the name is joined to the folder. Absolute names, drive-letter
// names such as c:x, and any name whose ".." climbs above the folder all give an empty path. A
// ".." that stays inside is allowed and kept as written, not folded away.
TEST(OperaCache, GetLocalPathJoinsTheFolderAndKeepsNamesInsideIt) {
    COperaCache cache;
    cache.SetCacheFolder(L"/home/u/.opera/cache");
    struct Case {
        const wchar_t* name;
        const wchar_t* path;  // empty: no usable local file
    };
    const Case cases[] = {
        {L"g_0001\\opr0001A.tmp", L"/home/u/.opera/cache/g_0001/opr0001A.tmp"},
        {L"g_0001/opr0001A.tmp", L"/home/u/.opera/cache/g_0001/opr0001A.tmp"},
        {L"opr00002.tmp", L"/home/u/.opera/cache/opr00002.tmp"},
        {L"g_0001\\..\\opr00003.tmp", L"/home/u/.opera/cache/g_0001/../opr00003.tmp"},  // stays inside
        {L"..\\..\\.ssh\\id_rsa", L""},
        {L"../../.ssh/id_rsa", L""},
        {L"g_0001\\..\\..\\x", L""},
        {L"./../x", L""},
        {L"/etc/passwd", L""},
        {L"\\etc\\passwd", L""},
        {L"C:\\Windows\\win.ini", L""},
        {L"c:x", L""},
        {L"..", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing_support::Narrow(c.name));
        CCacheElement element;
        element.m_localFile = c.name;
        EXPECT_EQ(cache.GetLocalPath(element), c.path);
    }
}

// The same check drops such names while listing, so only the two inside names remain.
TEST(OperaCache, NamesLeavingTheCacheFolderAreNotListed) {
    OperaIndexWriter index;
    index.Url(Entry("http://a/ok.flv", "g_0001\\opr0001A.tmp"));
    index.Url(Entry("http://a/key", "..\\..\\.ssh\\id_rsa"));
    index.Url(Entry("http://a/passwd", "/etc/passwd"));
    index.Url(Entry("http://a/drive", "C:\\boot.ini"));
    index.Url(Entry("http://a/climb", "g_0001/../../x"));
    index.Url(Entry("http://a/ok.mp3", "opr00002.tmp"));
    EXPECT_EQ(Scanned(index.Bytes()).Urls(), (std::vector<std::string>{"http://a/ok.flv", "http://a/ok.mp3"}));
}

// Links inside the cache folder are followed to see where they lead: a
// folder or file that leads out of the cache is not listed, and one that
// has come to lead out since the scan is neither copied nor previewed.
TEST(OperaCache, LinksLeadingOutOfTheCacheAreNotFollowed) {
    // in.tmp, alias.tmp (a link to in.tmp) and later.tmp are listed. g_0002 links to a folder
    // outside and out.tmp to a file outside, so neither of those is listed.
    TempDir dir;
    const std::string cache = dir.Sub("cache");
    testing_support::WriteFileBytes(dir.Sub("secret/passwd"), "root:x:0:0");
    testing_support::WriteFileBytes(cache + "/g_0001/in.tmp", "FLV");
    testing_support::WriteFileBytes(cache + "/g_0001/later.tmp", "FLV later");
    ASSERT_EQ(::symlink("../secret", (cache + "/g_0002").c_str()), 0);
    ASSERT_EQ(::symlink("../../secret/passwd", (cache + "/g_0001/out.tmp").c_str()), 0);
    ASSERT_EQ(::symlink("in.tmp", (cache + "/g_0001/alias.tmp").c_str()), 0);
    OperaIndexWriter index;
    index.Url(Entry("http://a/in.flv", "g_0001\\in.tmp"));
    index.Url(Entry("http://a/folder-out.flv", "g_0002\\passwd"));
    index.Url(Entry("http://a/file-out.flv", "g_0001\\out.tmp"));
    index.Url(Entry("http://a/alias.flv", "g_0001\\alias.tmp"));
    index.Url(Entry("http://a/later.flv", "g_0001\\later.tmp"));
    index.WriteTo(cache);
    COperaCache reader;
    reader.SetCacheFolder(testing_support::Wide(cache));
    reader.LoadEntries();
    std::vector<std::string> urls;
    for (const auto& e : reader.GetEntries()) urls.push_back(testing_support::Narrow(e->m_url));
    EXPECT_EQ(urls, (std::vector<std::string>{"http://a/in.flv", "http://a/alias.flv", "http://a/later.flv"}));

    // Swapped for a link out of the cache after the scan.
    ASSERT_EQ(std::remove((cache + "/g_0001/later.tmp").c_str()), 0);
    ASSERT_EQ(::symlink("../../secret/passwd", (cache + "/g_0001/later.tmp").c_str()), 0);
    // The check runs again at use time: CopyEntry throws and writes no target, and ObtainLocalFile
    // gives an empty path.
    const CCacheElement& later = *reader.GetEntries().at(2);
    EXPECT_THROW(reader.CopyEntry(later, testing_support::Wide(dir.Sub("copy")), false), CError);
    EXPECT_FALSE(testing_support::FileExists(dir.Sub("copy")));
    EXPECT_EQ(reader.ObtainLocalFile(later), L"");
    // The link that stays inside is followed, so the copy holds in.tmp's bytes.
    EXPECT_TRUE(reader.CopyEntry(*reader.GetEntries().at(1), testing_support::Wide(dir.Sub("copy")), false));
    EXPECT_EQ(testing_support::ReadFileBytes(dir.Sub("copy")), "FLV");
}

// With its last argument true, CopyEntry throws rather than replace an existing target, while
// SafeCopyEntry replaces it and reports true. A missing source or a name outside the folder
// throws, and the outside name leaves no target behind.
TEST(OperaCache, CopyEntryCopiesTheDataFileAndRefusesNamesOutside) {
    TempDir dir;
    testing_support::MakeFolders(dir.Sub("cache/g_0001"));
    testing_support::WriteFileBytes(dir.Sub("cache/g_0001/opr0001A.tmp"), "FLV data");
    testing_support::WriteFileBytes(dir.Sub("secret"), "not for the cache");
    COperaCache cache;
    cache.SetCacheFolder(testing_support::Wide(dir.Sub("cache")));

    CCacheElement element;
    element.m_localFile = L"g_0001\\opr0001A.tmp";
    const std::wstring target = testing_support::Wide(dir.Sub("out.flv"));
    EXPECT_TRUE(cache.CopyEntry(element, target, false));
    EXPECT_EQ(testing_support::ReadFileBytes(dir.Sub("out.flv")), "FLV data");
    EXPECT_THROW(cache.CopyEntry(element, target, true), CError);  // target exists
    EXPECT_TRUE(cache.SafeCopyEntry(target, element));                // overwrite allowed

    CCacheElement gone;
    gone.m_localFile = L"g_0001\\missing.tmp";
    EXPECT_THROW(cache.CopyEntry(gone, target, false), CError);

    CCacheElement outside;
    outside.m_localFile = L"..\\secret";
    const std::wstring stolen = testing_support::Wide(dir.Sub("stolen"));
    EXPECT_THROW(cache.CopyEntry(outside, stolen, false), CError);
    EXPECT_FALSE(cache.SafeCopyEntry(stolen, outside));
    EXPECT_FALSE(testing_support::FileExists(dir.Sub("stolen")));
}

// FindDefaultCacheFolder returns home/.opera/cache only when it is a directory; a regular file of
// that name gives an empty string.
TEST(OperaCache, DefaultFolderIsOperasLinuxCacheWhenItIsAFolder) {
    testing_support::FakeHome home;
    const std::string folder = home.dir().Sub(".opera/cache");
    EXPECT_EQ(COperaCache::FindDefaultCacheFolder(), L"");

    testing_support::MakeFolders(home.dir().Sub(".opera"));
    testing_support::WriteFileBytes(folder, "a file, not a folder");
    EXPECT_EQ(COperaCache::FindDefaultCacheFolder(), L"");

    ASSERT_EQ(std::remove(folder.c_str()), 0);
    testing_support::MakeFolders(folder);
    EXPECT_EQ(COperaCache::FindDefaultCacheFolder(), testing_support::Wide(folder));

    COperaCache cache;
    cache.Open();  // an empty folder is discovered
    EXPECT_EQ(cache.GetCacheFolder(), testing_support::Wide(folder));
    cache.SetCacheFolder(L"/elsewhere");
    cache.Open();  // a chosen folder is kept
    EXPECT_EQ(cache.GetCacheFolder(), L"/elsewhere");
    // UseDefaultCacheFolder replaces a chosen folder with the one it finds.
    cache.UseDefaultCacheFolder();
    EXPECT_EQ(cache.GetCacheFolder(), testing_support::Wide(folder));
}

// A tag with its most significant bit set is a flag without length or
// value. Reading a length after it would swallow the next bytes and lose
// every record after it.
TEST(OperaCache, FlagTagsHaveNoLengthAtTopLevelAndInsideUrlRecords) {
    for (unsigned tagSize : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "tag size " << tagSize);
        OperaIndexWriter index(tagSize, 2);
        // The top bit of a tag of tagSize bytes, such as 0x8000 for two bytes.
        const std::uint64_t flag = std::uint64_t{1} << (8 * tagSize - 1);
        index.Raw(index.FlagField(flag));
        index.Url(Entry("http://a/first.flv"));
        index.Raw(index.FlagField(flag | 0x22)).Raw(index.FlagField(flag | 1));
        // Flags before, between and after the sub-records of a record.
        std::string payload = index.FlagField(flag | 0x03) + index.UrlPayload(Entry("http://a/second.swf"));
        // find("g_0001") lands on the file-name text. Stepping back over tagSize tag bytes and the
        // 2 length bytes puts the flag just before that whole field.
        payload.insert(payload.find("g_0001") - tagSize - 2, index.FlagField(flag | 0x0D));
        payload += index.FlagField(flag | 0x7F);
        index.Record(1, payload);
        index.Raw(index.FlagField(flag));
        index.Url(Entry("http://a/third.mp3"));
        index.Raw(index.FlagField(flag));  // a flag may end the file
        EXPECT_EQ(Scanned(index.Bytes()).Urls(),
                  (std::vector<std::string>{"http://a/first.flv", "http://a/second.swf", "http://a/third.mp3"}));
    }
}

// 0x7F lacks the flag bit, so its value bytes, which begin with 0x80 or 0x81, must be skipped by
// its length rather than read as flags.
TEST(OperaCache, TagsBelowTheFlagBitStillCarryALength) {
    // 0x7F is the largest ordinary 1-byte tag: its length and value must be
    // stepped over, not read as tags.
    OperaIndexWriter index(1, 2);
    index.Record(0x7F, std::string("\x80\x01\x80", 3));
    index.Url(Entry("http://a/one.flv"));
    std::string payload = index.Field(0x7F, std::string("\x81\x00\x01", 3)) + index.UrlPayload(Entry("http://a/two.flv"));
    index.Record(1, payload);
    EXPECT_EQ(Scanned(index.Bytes()).Urls(), (std::vector<std::string>{"http://a/one.flv", "http://a/two.flv"}));
}

// The URL has no NUL and ends where its field ends. The MIME type ends at its first NUL, so "junk"
// is dropped and video/mp4 gives CT_MP4.
TEST(OperaCache, TextsEndAtTheirFirstNulOrAtTheirValue) {
    OperaIndexWriter index;
    const std::string payload = index.Field(3, "http://a/no-nul.flv") + index.Field(9, std::string("video/mp4\0junk", 14)) +
                                index.Field(13, "opr00001.tmp") + index.Field(7, OperaIndexWriter::Int(2, 4));
    index.Record(1, payload);
    Scanned scan(index.Bytes());
    ASSERT_EQ(scan.cache.GetEntries().size(), 1u);
    const CCacheElement& e = *scan.cache.GetEntries()[0];
    EXPECT_EQ(e.m_url, L"http://a/no-nul.flv");
    EXPECT_EQ(e.m_contentType, L"video/mp4");
    EXPECT_EQ(e.m_type, CT_MP4);
    EXPECT_EQ(e.m_localFile, L"opr00001.tmp");
}

TEST(OperaCache, TextsOutsideAsciiGoThroughTheLocaleConversion) {
    OperaIndexWriter index;
    index.Url(Entry("http://a/caf\xE9.flv", "g_0001\\caf\xE9.tmp"));
    Scanned scan(index.Bytes());
    ASSERT_EQ(scan.cache.GetEntries().size(), 1u);
    // A byte the locale cannot decode is kept as its Latin-1 character.
    EXPECT_EQ(scan.cache.GetEntries()[0]->m_url, L"http://a/caf\u00E9.flv");
    EXPECT_EQ(scan.cache.GetEntries()[0]->m_localFile, L"g_0001\\caf\u00E9.tmp");
}

// Forty-four MIME types, forty of them unknown, are taken with step 7 over three rounds. Entry k
// uses type (k mod 44 × 7 + k / 44) mod 44: entry 45 is round 1, position 1, and so type 8. Each
// element must carry its own MIME text and type.
TEST(OperaCache, EveryRecordGetsTheTypeOfItsOwnMimeType) {
    // More distinct MIME types than the reader remembers, interleaved and
    // repeated, so that a remembered type never leaks into another record.
    std::vector<std::pair<std::string, ContentType>> types = {
        {"video/x-flv", CT_FLV}, {"audio/mpeg", CT_MP3}, {"application/x-shockwave-flash", CT_SWF}, {"video/mp4", CT_MP4}};
    for (int i = 0; i < 40; ++i) types.push_back({"x-test/type-" + std::to_string(i), CT_UNKNOWN});
    OperaIndexWriter index;
    std::vector<ContentType> expected;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            const auto& [mime, type] = types[(i * 7 + round) % types.size()];
            UrlEntry e = Entry("http://a/" + std::to_string(round) + "/" + std::to_string(i));
            e.mimeType = mime;
            index.Url(e);
            expected.push_back(type);
        }
    }
    Scanned scan(index.Bytes());
    ASSERT_EQ(scan.cache.GetEntries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scan.cache.GetEntries()[i]->m_type, expected[i]);
        EXPECT_EQ(testing_support::Narrow(scan.cache.GetEntries()[i]->m_contentType), types[(i % types.size() * 7 + i / types.size()) % types.size()].first);
    }
}

// The second record has only a file name and a status: every other field must stay empty or zero
// instead of carrying over from the first.
TEST(OperaCache, AnElementHoldsOnlyItsOwnRecordsBytes) {
    OperaIndexWriter index;
    index.Url(Entry("http://a/full-record.flv"));
    // A long record with text and a short one without: nothing of the first
    // may show through in the second.
    index.Record(1, index.Field(13, OperaIndexWriter::Text("opr00009.tmp")) + index.Field(7, OperaIndexWriter::Int(2, 1)));
    Scanned scan(index.Bytes());
    ASSERT_EQ(scan.cache.GetEntries().size(), 2u);
    const CCacheElement& e = *scan.cache.GetEntries()[1];
    EXPECT_EQ(e.m_url, L"");
    EXPECT_EQ(e.m_contentType, L"");
    EXPECT_EQ(e.m_type, CT_UNKNOWN);
    EXPECT_EQ(e.m_size, 0);
    EXPECT_EQ(e.m_time, 0);
    EXPECT_EQ(e.m_localFile, L"opr00009.tmp");
}

// Broken or hostile indexes: the reader keeps every sound record it met
// before (and, where the framing still holds, after) the damage.
TEST(OperaCache, BadInputKeepsWhatCouldBeRead) {
    using Bytes = std::string;
    const OperaIndexWriter w(1, 2);
    const OperaIndexWriter w2(2, 2);  // for damage inside a 2-byte tag
    const Bytes header = w.Bytes();
    const Bytes header2 = w2.Bytes();
    const Bytes good1 = w.Field(1, w.UrlPayload(Entry("http://a/1.flv")));
    const Bytes good2 = w.Field(1, w.UrlPayload(Entry("http://a/2.flv")));
    const Bytes good1w2 = w2.Field(1, w2.UrlPayload(Entry("http://a/1.flv")));
    const Bytes good2w2 = w2.Field(1, w2.UrlPayload(Entry("http://a/2.flv")));
    auto headerOf = [](unsigned tagSize, unsigned lengthSize) { return OperaIndexWriter(tagSize, lengthSize).Bytes(); };
    // A URL record with status 2 followed by the given sub-record bytes.
    auto url = [](const OperaIndexWriter& writer, const Bytes& subRecords) {
        return writer.Field(1, writer.Field(3, "http://a/bad") + writer.Field(7, OperaIndexWriter::Int(2, 4)) + subRecords);
    };

    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> urls;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> first{"http://a/1.flv"};
    const std::vector<std::string> both{"http://a/1.flv", "http://a/2.flv"};
    // Header widths of 0 or of more than 4 bytes give no entries. Damage at the end keeps the
    // records before it, and a bad sub-record or an empty record drops only its own record. In the
    // 07 01 FF 02 header only the low byte of each width field counts, giving 1-byte tags and
    // 2-byte lengths.
    const Case cases[] = {
        {"empty file", "", none},
        {"header cut short", header.substr(0, 11), none},
        {"header only", header, none},
        {"zero-width tags", headerOf(0, 2) + good1, none},
        {"zero-width lengths", headerOf(1, 0) + good1, none},
        {"tags wider than 4 bytes", headerOf(5, 2) + good1, none},
        {"lengths wider than 4 bytes", headerOf(1, 8) + good1, none},
        {"size fields' high bytes are ignored", Bytes("\0\0\0\0\0\0\0\0\x07\x01\xFF\x02", 12) + good1, first},
        {"tag cut short", header2 + good1w2 + Bytes("\x00", 1), first},
        {"length cut short", header + good1 + Bytes("\x01\x00", 2), first},
        {"payload cut short by the end of the file", header + good1 + good2.substr(0, good2.size() - 3), first},
        {"other record running past the end", header + good1 + "\x02\xFF\xFF" + "abc", first},
        {"sub-record running past its record", header + good1 + w.Field(1, w.Field(3, "x") + Bytes("\x07\x00\x09\x00", 4)) + good2, both},
        {"record ending inside a sub-record tag", header2 + good1w2 + url(w2, Bytes("\x00", 1)) + good2w2, both},
        {"record ending inside a sub-record length", header + good1 + url(w, Bytes("\x05\x00", 2)) + good2, both},
        {"status wider than 4 bytes", header + good1 + w.Field(1, w.Field(3, "x") + w.Field(7, OperaIndexWriter::Int(2, 5))) + good2, both},
        {"size wider than 8 bytes", header + good1 + url(w, w.Field(8, OperaIndexWriter::Int(7, 9))) + good2, both},
        {"time wider than 8 bytes", header + good1 + url(w, w.Field(5, OperaIndexWriter::Int(7, 9))) + good2, both},
        {"empty URL record", header + good1 + w.Field(1, "") + good2, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scanned(c.bytes).Urls(), c.urls);
    }
}

// The index is read no further than the size it had when it was opened.
TEST(OperaCache, TheIndexIsReadNoFurtherThanItsSizeWhenOpened) {
    OperaIndexWriter index;
    index.Url(Entry("http://a/1.flv"));
    const std::size_t first = index.Bytes().size();
    index.Url(Entry("http://a/2.flv"));
    std::string bytes = index.Bytes();
    // The limits are the end of the first record, five bytes into the second, and the end of the
    // whole index; only the last reaches the second record.
    for (std::uint64_t limit : {std::uint64_t{first}, std::uint64_t{first + 5}, std::uint64_t{bytes.size()}}) {
        SCOPED_TRACE(limit);
        // The whole index is readable in memory, so only the limit given to ReadIndexFrom bounds
        // the read.
        std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        COperaCache cache;
        cache.SetCacheFolder(L"/nonexistent/vantrel-cache");
        cache.ReadIndexFrom(file, limit);
        std::fclose(file);
        EXPECT_EQ(cache.GetEntries().size(), limit == bytes.size() ? 2u : 1u);
    }
}

TEST(OperaCache, RecordsLongerThanTheReaderTakesAreSteppedOver) {
    OperaIndexWriter index(1, 4);
    index.Url(Entry("http://a/1.flv"));
    // A URL record of 65536 bytes: one past the largest the reader takes.
    std::string big = index.UrlPayload(Entry("http://a/big.flv"));
    // 5 is the 1-byte tag plus the 4-byte length of the padding field itself, so the payload comes
    // to exactly 65536 bytes.
    big += index.Field(4, std::string(65536 - big.size() - 5, 'x'));
    ASSERT_EQ(big.size(), 65536u);
    index.Record(1, big);
    // The largest it takes is read.
    std::string largest = index.UrlPayload(Entry("http://a/largest.flv"));
    largest += index.Field(4, std::string(65535 - largest.size() - 5, 'y'));
    ASSERT_EQ(largest.size(), 65535u);
    index.Record(1, largest);
    index.Url(Entry("http://a/2.flv"));
    // A record claiming 4 GiB at the end of the file.
    index.Raw(OperaIndexWriter::Int(1, 1) + OperaIndexWriter::Int(0xFFFFFFFF, 4) + "tail");
    EXPECT_EQ(Scanned(index.Bytes()).Urls(),
              (std::vector<std::string>{"http://a/1.flv", "http://a/largest.flv", "http://a/2.flv"}));
}

TEST(OperaCache, ReadUrlRecordStaysInsideTheGivenPayload) {
    // The payload lies at the very end of an allocation, so that a read past
    // it is caught by the address sanitizer.
    OperaIndexWriter w(2, 2);
    // The cases are a whole payload, its first 20 bytes, a URL with no status, a lone byte of a
    // 2-byte tag, a tag with half its length, and tag 7 claiming 4 bytes with 2 present. Only the
    // whole payload gives an entry.
    const std::string cases[] = {
        w.UrlPayload(Entry("http://a/whole.flv")),
        w.UrlPayload(Entry("http://a/whole.flv")).substr(0, 20),
        w.Field(3, "http://a/no-nul"),
        std::string("\x00", 1),
        std::string("\x00\x07\x00", 3),
        std::string("\x00\x07\x00\x04\x00\x00", 6),
    };
    COperaCache cache;
    cache.SetCacheFolder(L"/nonexistent/vantrel-cache");  // names are checked against a folder
    for (const std::string& bytes : cases) {
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        cache.ReadUrlRecord(exact.data(), exact.size(), 2, 2);
    }
    ASSERT_EQ(cache.GetEntries().size(), 1u);
    EXPECT_EQ(cache.GetEntries()[0]->m_url, L"http://a/whole.flv");
    // Unusable field widths read nothing.
    const std::string whole = w.UrlPayload(Entry("http://a/whole.flv"));
    const std::vector<std::uint8_t> bytes(whole.begin(), whole.end());
    // Tag width 0 and length width 5 lie outside 1 to 4 bytes, so neither call reads anything.
    cache.ReadUrlRecord(bytes.data(), bytes.size(), 0, 2);
    cache.ReadUrlRecord(bytes.data(), bytes.size(), 2, 5);
    EXPECT_EQ(cache.GetEntries().size(), 1u);
}

}  // namespace
