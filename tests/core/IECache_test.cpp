/*
 * Checks CIECache against index files that IndexDatWriter builds in a temporary Content.IE5
 * folder. It covers which records are listed, how sizes, sync times and Content-Type headers are
 * read, how the enumerator grows its buffer, and how links out of the cache and failed copies are
 * refused. CacheFixture holds the writer and the reader together. A test adds directories and URLs
 * to the writer, then calls Write, which builds the index and points the reader at it, then calls
 * LoadEntries and reads GetEntries. Write has to come before LoadEntries, because SetCacheFolder
 * is only called inside Write.
 */
#include "core/IECache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <ctime>
#include <string>
#include <vector>

#include "support/IndexDatWriter.h"
#include "support/TestSupport.h"

using testing_support::IndexDatWriter;
using testing_support::Narrow;
using testing_support::Wide;

namespace {

// The smallest response the reader accepts: a status line, the given Content-Type line, a
// Content-Length and the blank line that ends the headers.
std::string Headers(const std::string& contentTypeLine) { return "HTTP/1.1 200 OK\r\n" + contentTypeLine + "\r\nContent-Length: 10\r\n\r\n"; }

// Fills the Url fields in order: url, file name, directory, headers, entry type, file size and
// sync time. The directory is 0, which is the first directory added (ABCD1234 in CacheFixture),
// and the size is 4321, which later checks expect.
IndexDatWriter::Url Entry(const std::string& url, const std::string& file, std::optional<std::string> headers,
                          std::uint32_t type = IndexDatWriter::kNormalEntry, std::uint32_t syncTime = 0) {
    return {url, file, 0, std::move(headers), type, 4321, syncTime};
}

// A cache folder with its index in a temporary folder; the reader points at it.
struct CacheFixture {
    testing_support::TempDir dir;
    // Built from dir, so dir has to stay declared above folder: members are initialised in
    // declaration order.
    std::string folder = dir.Sub("Content.IE5");
    IndexDatWriter writer;
    CIECache reader;

    // Every fixture index starts with ABCD1234 as directory 0, and LocalFile builds its paths on
    // that assumption.
    CacheFixture() { writer.AddDirectory("ABCD1234"); }
    // Takes raw bytes so a test can patch what Build produced before the file is written.
    void Write(const std::string& bytes) {
        testing_support::MakeFolders(folder);
        testing_support::WriteFileBytes(folder + "/index.dat", bytes);
        reader.SetCacheFolder(Wide(folder));
    }
    void Write() { Write(writer.Build()); }
    std::wstring LocalFile(const std::string& name) const { return Wide(folder + "/ABCD1234/" + name); }
    // Gives the URLs in the order the reader listed them, so a test can check both which records
    // were kept and their order.
    std::vector<std::wstring> Urls() const {
        std::vector<std::wstring> urls;
        for (const auto& e : reader.GetEntries()) urls.push_back(e->m_url);
        return urls;
    }
};

}  // namespace

TEST(IECache, ContentTypeFromHeaderTakesTheFieldValueInAnyLetterCase) {
    struct Case {
        std::wstring header;
        std::wstring expected;
    };
    // These cases record how the field is actually cut out: the name matches in any case, the
    // value runs up to the two characters before the line feed, and a header with no line feed
    // after the field gives an empty value.
    const Case cases[] = {
        {L"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n", L"video/x-flv"},
        {L"HTTP/1.1 200 OK\r\ncontent-type: audio/mpeg\r\nX: y\r\n", L"audio/mpeg"},
        {L"HTTP/1.1 200 OK\r\nCONTENT-TYPE: application/x-shockwave-flash\r\n", L"application/x-shockwave-flash"},
        // No blank after the colon: the first character of the value is lost.
        {L"HTTP/1.1 200 OK\r\nContent-Type:video/x-flv\r\n", L"ideo/x-flv"},
        {L"Content-Type: text/html; charset=utf-8\r\n", L"text/html; charset=utf-8"},
        // The first occurrence counts.
        {L"Content-Type: video/mp4\r\nContent-Type: audio/mpeg\r\n", L"video/mp4"},
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", L""},
        {L"Content-Type: video/x-flv", L""},  // no line feed after it
        {L"Content-Type: a\r\n", L"a"},
        {L"Content-Type: a\n", L""},  // the character before the line feed is taken for a carriage return
        {L"Content-Type:\n", L""},    // line feed right after the colon: nothing past it to take
        {L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.header));
        EXPECT_EQ(CIECache::ContentTypeFromHeader(c.header), c.expected);
    }
    // Even the clipped value "ideo/x-flv" still maps to CT_FLV.
    EXPECT_EQ(ContentTypeFromStringW(CIECache::ContentTypeFromHeader(L"Content-Type:video/x-flv\r\n")), CT_FLV);
}

TEST(IECache, ListsDownloadedEntriesWithHeadersAndNothingElse) {
    CacheFixture cache;
    IndexDatWriter& w = cache.writer;
    w.AddUrl(Entry("http://a.example/v.flv", "v[1].flv", Headers("Content-Type: video/x-flv")));
    w.AddUrl(Entry("http://a.example/cookie.flv", "c[1].txt", Headers("Content-Type: video/x-flv"), IndexDatWriter::kCookieEntry));
    w.AddUrl(Entry("http://a.example/history.flv", "h[1].flv", Headers("Content-Type: video/x-flv"), IndexDatWriter::kHistoryEntry));
    w.AddUrl(Entry("http://a.example/bare.flv", "b[1].flv", std::nullopt));
    w.AddUrl(Entry("http://a.example/game.swf", "game[1].swf", Headers("Content-Type: application/octet-stream")));
    w.AddUrl(Entry("http://a.example/same.mp3", "same[1].mp3", Headers("content-type: audio/mpeg")));
    w.AddUrl(Entry("http://a.example/same.mp3", "same[2].mp3", Headers("content-type: audio/mpeg")));
    // The record's position is kept so its bytes can be found again with RecordOffset after Build.
    const std::size_t noUrl = w.AddUrl(Entry("http://a.example/nourl.flv", "n[1].flv", Headers("Content-Type: video/x-flv")));
    w.AddUrl(Entry("http://a.example/nofile.flv", "", Headers("Content-Type: video/x-flv")));
    w.AddUrl(Entry("http://a.example/last.html", "last[1].htm", Headers("Content-Type: text/html; charset=utf-8")));
    std::string bytes = w.Build();
    testing_support::PutLe32(bytes, w.RecordOffset(noUrl) + 52, 0);  // the record names no URL
    cache.Write(bytes);

    // The reader is opened, loaded and closed in that order; the checks below show that Close
    // keeps the loaded entries.
    ASSERT_TRUE(cache.reader.SafeOpen());
    cache.reader.LoadEntries();
    cache.reader.Close();

    // Five of the ten records remain. The cookie, history, headerless, URL-less and file-less
    // records are dropped, while both records with the same URL are kept.
    EXPECT_EQ(cache.Urls(), (std::vector<std::wstring>{L"http://a.example/v.flv", L"http://a.example/game.swf",
                                                       L"http://a.example/same.mp3", L"http://a.example/same.mp3",
                                                       L"http://a.example/last.html"}));
    const auto& entries = cache.reader.GetEntries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0]->m_contentType, L"video/x-flv");
    EXPECT_EQ(entries[0]->m_type, CT_FLV);
    EXPECT_EQ(entries[0]->m_size, 4321);
    EXPECT_EQ(entries[0]->m_localFile, cache.LocalFile("v[1].flv"));
    EXPECT_EQ(cache.reader.GetLocalPath(*entries[0]), cache.LocalFile("v[1].flv"));
    EXPECT_EQ(entries[1]->m_contentType, L"application/octet-stream");
    EXPECT_EQ(entries[1]->m_type, CT_SWF);  // typed by its URL after LoadEntries
    EXPECT_EQ(entries[2]->m_localFile, cache.LocalFile("same[1].mp3"));
    EXPECT_EQ(entries[3]->m_localFile, cache.LocalFile("same[2].mp3"));
    EXPECT_EQ(entries[3]->m_type, CT_MP3);
    EXPECT_EQ(entries[4]->m_contentType, L"text/html; charset=utf-8");
    // m_index counts positions in the listing, so the dropped records leave no gaps: 0 to 4.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->m_index, i);
}

TEST(IECache, SizesTakeBothHalvesOfTheStoredSize) {
    // 3 << 30 is 3221225472, which is above INT32_MAX. (5 << 30) + 7 needs the upper 32 bits. All
    // ones would be -1 as a signed value, so the reader caps it at INT64_MAX.
    const std::uint64_t sizes[] = {3ull << 30, (5ull << 30) + 7, 0xFFFFFFFFFFFFFFFFull};
    const std::int64_t expected[] = {3221225472LL, 5368709127LL, INT64_MAX};
    CacheFixture cache;
    for (std::uint64_t size : sizes) {
        IndexDatWriter::Url url = Entry("http://a.example/" + std::to_string(size) + ".flv", std::to_string(size) + ".flv",
                                        Headers("Content-Type: video/x-flv"));
        url.fileSize = size;
        cache.writer.AddUrl(url);
    }
    cache.Write();
    cache.reader.LoadEntries();
    ASSERT_EQ(cache.reader.GetEntries().size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(cache.reader.GetEntries()[i]->m_size, expected[i]) << i;
}

TEST(IECache, RecordsLargerThanTheFirstBufferAreReadAfterItGrows) {
    CacheFixture cache;
    // 17 + 2500 + 4 = 2521 characters, well past the first 4096-byte buffer.
    const std::string longUrl = "http://a.example/" + std::string(2500, 'p') + ".flv";  // 10 KB as wide text
    const std::string longerHeaders = Headers("Content-Type: video/x-flv") + "X-Pad: " + std::string(3000, 'h') + "\r\n";
    cache.writer.AddUrl(Entry("http://a.example/small.flv", "s[1].flv", Headers("Content-Type: video/x-flv")));
    cache.writer.AddUrl(Entry(longUrl, "l[1].flv", Headers("Content-Type: video/x-flv")));
    cache.writer.AddUrl(Entry("http://a.example/after.flv", "a[1].flv", Headers("Content-Type: video/x-flv")));
    cache.writer.AddUrl(Entry("http://a.example/headers.flv", "h[1].flv", longerHeaders));
    cache.writer.AddUrl(Entry("http://a.example/end.flv", "e[1].flv", Headers("Content-Type: video/x-flv")));
    cache.Write();

    CIECache::UrlCacheEnumerator walk(Wide(cache.folder));
    const platform::UrlCacheEntryInfo* record = walk.First();
    ASSERT_NE(record, nullptr);
    // First always starts with a 4096-byte buffer, even though the first record is small.
    EXPECT_EQ(walk.BufferSize(), 4096u);
    std::vector<std::uint32_t> sizes;
    // The first URL comes from First and the rest from Next until it returns null, so urls ends
    // with five entries and sizes with four.
    std::vector<std::wstring> urls{record->lpszSourceUrlName};
    while ((record = walk.Next())) {
        urls.push_back(record->lpszSourceUrlName);
        sizes.push_back(walk.BufferSize());
    }
    EXPECT_EQ(urls, (std::vector<std::wstring>{L"http://a.example/small.flv", Wide(longUrl), L"http://a.example/after.flv",
                                               L"http://a.example/headers.flv", L"http://a.example/end.flv"}));
    // Grown to the size the long record needed, then kept; grown again only
    // for a record that needs more still.
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_GT(sizes[0], 4096u);
    EXPECT_EQ(sizes[1], sizes[0]);
    EXPECT_GT(sizes[2], sizes[1]);
    EXPECT_EQ(sizes[3], sizes[2]);
    // Release frees the buffer; after that Next yields nothing rather than reading the freed
    // memory.
    walk.Release();
    EXPECT_EQ(walk.BufferSize(), 0u);
    EXPECT_EQ(walk.Next(), nullptr);

    // A long first record: the first call is simply made again.
    CacheFixture first;
    // The long record comes first, so even the very first read has to retry with a larger buffer.
    first.writer.AddUrl(Entry(longUrl, "l[1].flv", Headers("Content-Type: video/x-flv")));
    first.writer.AddUrl(Entry("http://a.example/after.flv", "a[1].flv", Headers("Content-Type: video/x-flv")));
    first.Write();
    first.reader.LoadEntries();
    EXPECT_EQ(first.Urls(), (std::vector<std::wstring>{Wide(longUrl), L"http://a.example/after.flv"}));
}

TEST(IECache, SyncTimeIsReadAsTheLocalCalendarTimeItWas) {
    // The expected seconds are the same in every zone below, so the DOS calendar fields give one
    // result whatever TZ says.
    const std::uint32_t may2010 = IndexDatWriter::DosDateTime(2010, 5, 6, 7, 8, 10);  // 1273129690 UTC
    const std::uint32_t jan2000 = IndexDatWriter::DosDateTime(2000, 1, 1, 0, 0, 0);   // 946684800 UTC
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        SCOPED_TRACE(zone);
        // TZ is changed for this pass, and tzset makes the C library reread it before any time
        // conversion.
        testing_support::EnvOverride tz("TZ", zone);
        ::tzset();
        CacheFixture cache;
        cache.writer.AddUrl(Entry("http://a.example/1.flv", "1.flv", Headers("Content-Type: video/x-flv"), 1, may2010));
        cache.writer.AddUrl(Entry("http://a.example/2.flv", "2.flv", Headers("Content-Type: video/x-flv"), 1, jan2000));
        // No time at all (a zero date is 1601): listed, with time 0.
        cache.writer.AddUrl(Entry("http://a.example/3.flv", "3.flv", Headers("Content-Type: video/x-flv"), 1, 0));
        // A date with out-of-range fields is no time either.
        cache.writer.AddUrl(Entry("http://a.example/4.flv", "4.flv", Headers("Content-Type: video/x-flv"), 1, 0xFFFFFFFF));
        cache.Write();
        cache.reader.LoadEntries();
        const auto& entries = cache.reader.GetEntries();
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0]->m_time, 1273129690);
        EXPECT_EQ(entries[1]->m_time, 946684800);
        EXPECT_EQ(entries[2]->m_time, 0);
        EXPECT_EQ(entries[3]->m_time, 0);
    }
    ::tzset();

    // Unix seconds to a FILETIME: add the 11644473600 seconds from 1601 to 1970, then multiply by
    // 10,000,000 ticks of 100 ns each. The result is split into low and high 32-bit halves. For
    // example, -2208988800 becomes 9435484800 s, which is 94354848000000000 ticks.
    auto fileTime = [](std::int64_t unixSeconds) {
        const std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ull;
        return platform::FileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
    };
    testing_support::EnvOverride tz("TZ", "UTC0");
    ::tzset();
    // One second earlier than the case below already gives 0, so -2208988800 is the earliest time
    // returned.
    EXPECT_EQ(CIECache::TimeFromSyncTime(fileTime(-2208988801LL)), 0);  // 1899-12-31 23:59:59
    EXPECT_EQ(CIECache::TimeFromSyncTime(fileTime(-2208988800LL)), -2208988800LL);  // 1900-01-01 00:00:00
    EXPECT_EQ(CIECache::TimeFromSyncTime(platform::FileTime{0xFFFFFFFF, 0xFFFFFFFF}), 0);  // beyond the conversions
}

// A cache folder or file of the index that is a link out of the cache
// folder is not listed, and a file that became one is not copied.
TEST(IECache, FilesLeadingOutOfTheCacheAreNotListed) {
    CacheFixture cache;
    cache.writer.AddDirectory("OUTSIDE1");
    testing_support::WriteFileBytes(cache.dir.Sub("secret/passwd"), "root:x:0:0");
    testing_support::WriteFileBytes(cache.folder + "/ABCD1234/in.flv", "FLV");
    testing_support::WriteFileBytes(cache.folder + "/ABCD1234/later.flv", "FLV");
    testing_support::MakeFolders(cache.folder);
    // OUTSIDE1 is directory 1, the second one added, and it is a link that leads out of the cache
    // folder.
    ASSERT_EQ(::symlink("../secret", (cache.folder + "/OUTSIDE1").c_str()), 0);
    ASSERT_EQ(::symlink("../../secret/passwd", (cache.folder + "/ABCD1234/out.flv").c_str()), 0);
    const std::string headers = Headers("Content-Type: video/x-flv");
    cache.writer.AddUrl(Entry("http://a.example/in.flv", "in.flv", headers));
    cache.writer.AddUrl(Entry("http://a.example/out.flv", "out.flv", headers));
    // Directory 1 places passwd under the OUTSIDE1 link, so only the directory, not the file,
    // leads out.
    cache.writer.AddUrl({"http://a.example/passwd", "passwd", 1, headers, IndexDatWriter::kNormalEntry, 10, 0});
    cache.writer.AddUrl(Entry("http://a.example/later.flv", "later.flv", headers));
    cache.Write();
    cache.reader.LoadEntries();
    // in.flv and later.flv are regular files inside the cache. out.flv is a file link out of the
    // cache and passwd sits in a linked directory, so neither is listed.
    EXPECT_EQ(cache.Urls(), (std::vector<std::wstring>{L"http://a.example/in.flv", L"http://a.example/later.flv"}));

    // later.flv was listed as a regular file and becomes a link only after loading, so the refusal
    // shows that the copy checks the file again.
    ASSERT_EQ(std::remove((cache.folder + "/ABCD1234/later.flv").c_str()), 0);
    ASSERT_EQ(::symlink("../../secret/passwd", (cache.folder + "/ABCD1234/later.flv").c_str()), 0);
    EXPECT_FALSE(cache.reader.SafeCopyEntry(Wide(cache.dir.Sub("copy")), *cache.reader.GetEntries().at(1)));
    EXPECT_FALSE(testing_support::FileExists(cache.dir.Sub("copy")));
}

TEST(IECache, CopyEntryCopiesTheCacheFileOrThrows) {
    testing_support::TempDir dir;
    testing_support::WriteFileBytes(dir.Sub("cached.flv"), "FLV data");
    CIECache reader;
    reader.SetCacheFolder(dir.wpath());
    // Only m_localFile is needed: CopyEntry reads that path, which lies inside the reader's cache
    // folder.
    CCacheElement element;
    element.m_localFile = Wide(dir.Sub("cached.flv"));

    EXPECT_TRUE(reader.CopyEntry(element, Wide(dir.Sub("out.flv")), true));
    EXPECT_EQ(testing_support::ReadFileBytes(dir.Sub("out.flv")), "FLV data");
    // CopyEntry throws CError when the target already exists, even with the flag true, while
    // SafeCopyEntry below replaces it.
    EXPECT_THROW(reader.CopyEntry(element, Wide(dir.Sub("out.flv")), true), CError);
    testing_support::WriteFileBytes(dir.Sub("cached.flv"), "newer");
    EXPECT_TRUE(reader.SafeCopyEntry(Wide(dir.Sub("out.flv")), element));  // overwrites
    EXPECT_EQ(testing_support::ReadFileBytes(dir.Sub("out.flv")), "newer");

    element.m_localFile = Wide(dir.Sub("gone.flv"));
    // CopyEntry throws when the source is missing; SafeCopyEntry turns the same failure into false
    // and leaves no target behind.
    EXPECT_THROW(reader.CopyEntry(element, Wide(dir.Sub("other.flv")), false), CError);
    EXPECT_FALSE(reader.SafeCopyEntry(Wide(dir.Sub("other.flv")), element));
    EXPECT_FALSE(testing_support::FileExists(dir.Sub("other.flv")));
}

TEST(IECache, WithoutAFolderItReadsTheCacheOfTheWinePrefix) {
    // The user name joe appears in the Wine path below, so the reader has to build the folder from
    // USER.
    testing_support::FakeHome home;
    testing_support::EnvOverride user("USER", "joe");
    CIECache reader;
    // With no WINEPREFIX set, there is no folder to read.
    reader.LoadEntries();  // no prefix at all: nothing, and no failure
    EXPECT_TRUE(reader.GetEntries().empty());

    const std::string prefix = home.dir().Sub("wine");
    // With WINEPREFIX set, the reader finds the index under drive_c/users/<USER>/Local
    // Settings/Temporary Internet Files/Content.IE5.
    testing_support::EnvOverride wine("WINEPREFIX", prefix);
    const std::string folder = prefix + "/drive_c/users/joe/Local Settings/Temporary Internet Files/Content.IE5";
    IndexDatWriter writer(IndexDatWriter::kWineSignature);
    writer.AddDirectory("Q1W2E3R4");
    writer.AddUrl(Entry("http://a.example/w.flv", "w[1].flv", Headers("Content-Type: video/x-flv")));
    writer.WriteTo(folder);

    EXPECT_TRUE(reader.SafeOpen());
    reader.LoadEntries();
    ASSERT_EQ(reader.GetEntries().size(), 1u);
    EXPECT_EQ(reader.GetEntries()[0]->m_localFile, Wide(folder + "/Q1W2E3R4/w[1].flv"));
    // The folder was found without being stored, so the cache folder stays unset.
    EXPECT_EQ(reader.GetCacheFolder(), L"");  // nothing was settled
}
