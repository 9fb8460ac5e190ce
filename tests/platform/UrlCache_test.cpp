/*
 * Checks the reader of binary URL-cache indexes against bytes built by IndexDatWriter, or against
 * a folder path for the missing-file case. It also checks the time conversion helpers and how the
 * default cache folder is found in a Wine prefix. Walk is the shared driver. It opens the walk
 * with FindFirstUrlCacheEntryInBytes, follows it with FindNextUrlCacheEntry until the last error
 * says no more items, grows its buffer whenever the error is "insufficient buffer", and then
 * closes the handle. Each record is copied into a Seen right away, because the next call
 * overwrites the record buffer the strings point into.
 */
#include "platform/UrlCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/IndexDatWriter.h"
#include "support/TestSupport.h"

using testing_support::IndexDatWriter;
using testing_support::PutLe32;

namespace {

// Local file names are expected as this folder, then a directory name when the record has one,
// then the file name, joined with '/'.
const std::wstring kFolder = L"/cache/Content.IE5";
const std::string kFlvHeaders = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n";

// What one enumerated record said, copied out of the record buffer.
struct Seen {
    // An empty optional stands for a null pointer in the record, so a missing text can be told
    // apart from an empty one.
    std::optional<std::wstring> url, localFile, headers;
    std::uint32_t type = 0;
    std::uint32_t sizeLow = 0;
    platform::FileTime syncTime;
};

// Maps a null pointer to nullopt instead of building a string, which keeps "not stored" distinct
// from "stored but empty".
std::optional<std::wstring> Text(const wchar_t* s) { return s ? std::optional<std::wstring>(s) : std::nullopt; }

// Walks every record of the bytes with a buffer that is always large
// enough after one "insufficient buffer" answer.
std::vector<Seen> Walk(const std::string& bytes, std::uint32_t* firstError = nullptr) {
    // The cases in this file expect a whole walk to produce only a few records.
    std::vector<Seen> seen;
    // Words of uint64_t keep the buffer 8-byte aligned for the cast below; the capacity in bytes
    // is always storage.size() * 8.
    std::vector<std::uint64_t> storage(512);  // 4096 bytes, aligned for the record
    auto buffer = [&storage] { return reinterpret_cast<platform::UrlCacheEntryInfo*>(storage.data()); };
    auto record = [&] {
        const platform::UrlCacheEntryInfo& r = *buffer();
        seen.push_back({Text(r.lpszSourceUrlName), Text(r.lpszLocalFileName), Text(r.lpHeaderInfo), r.CacheEntryType,
                        r.dwSizeLow, r.LastSyncTime});
    };
    // The call writes the needed size back into size, so size is reset to the full capacity before
    // each attempt.
    std::uint32_t size = static_cast<std::uint32_t>(storage.size() * 8);
    platform::UrlCache* handle = nullptr;
    // Two attempts are enough: a failed first one reports the needed size, and the second one gets
    // a buffer of at least that size.
    for (int attempt = 0; attempt < 2 && !handle; ++attempt) {
        handle = platform::FindFirstUrlCacheEntryInBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kFolder,
                                                         buffer(), &size);
        // size / 8 + 1 rounds up to whole words; for example, 4100 bytes needed gives 513 words,
        // or 4104 bytes.
        if (!handle && platform::GetUrlCacheLastError() == platform::kErrorInsufficientBuffer) storage.resize(size / 8 + 1);
    }
    // This is checked before any other call, because every later call may change the last error.
    if (firstError) *firstError = handle ? platform::kErrorSuccess : platform::GetUrlCacheLastError();
    if (!handle) return seen;
    record();
    // A failure with any error other than "insufficient buffer" ends the walk; the next check
    // requires that error to be "no more items".
    for (;;) {
        size = static_cast<std::uint32_t>(storage.size() * 8);
        if (platform::FindNextUrlCacheEntry(handle, buffer(), &size)) {
            record();
            continue;
        }
        if (platform::GetUrlCacheLastError() != platform::kErrorInsufficientBuffer) break;
        // The handle stays on the record that did not fit, so the retry reads that same record
        // with the larger buffer.
        storage.resize(size / 8 + 1);
    }
    EXPECT_EQ(platform::GetUrlCacheLastError(), platform::kErrorNoMoreItems);
    EXPECT_TRUE(platform::FindCloseUrlCache(handle));
    return seen;
}

std::vector<std::wstring> Urls(const std::vector<Seen>& seen) {
    std::vector<std::wstring> urls;
    // A null URL appears as "<null>", so the list keeps one entry per record in walk order and can
    // be compared whole.
    for (const Seen& s : seen) urls.push_back(s.url.value_or(L"<null>"));
    return urls;
}

IndexDatWriter::Url Flv(const std::string& url, const std::string& file) {
    // The fields are the URL, the file, directory index 0, the flv headers, a normal entry, a size
    // of 1000 and a zero date.
    return {url, file, 0, kFlvHeaders, IndexDatWriter::kNormalEntry, 1000, 0};
}

}  // namespace

// The fields of URL records, across a chain of hash tables, for both index
// signatures; records of other kinds and free hash entries are passed over.
class UrlCacheSignatureTest : public ::testing::TestWithParam<const char*> {};

// Two entries per table spread five records over a chain of hash tables. Only the three URL
// records should come back, in the order they were added.
TEST_P(UrlCacheSignatureTest, ReportsEveryUrlRecordOfTheChainWithItsFields) {
    IndexDatWriter writer(GetParam(), /*entriesPerTable=*/2);
    writer.AddDirectory("ABCD1234");
    writer.AddDirectory("WXYZ0000");
    // The third field picks the directory: 0 gives ABCD1234 and 1 gives WXYZ0000, as the checks on
    // localFile below show.
    writer.AddUrl({"http://a.example/v.flv", "v[1].flv", 0, kFlvHeaders, IndexDatWriter::kNormalEntry,
                   0x1'0000'0005ull, IndexDatWriter::DosDateTime(2010, 5, 6, 7, 8, 10)});
    writer.AddOtherRecord("REDR", 1);
    writer.AddUrl({"Cookie:me@example.com/", "me@example[1].txt", 1, std::nullopt, IndexDatWriter::kCookieEntry, 10, 0});
    writer.AddOtherRecord("LEAK", 2);
    // kInCacheFolder puts the file directly in kFolder, and std::string("") stores empty headers
    // rather than none.
    writer.AddUrl({"http://b.example/s.swf", "s[1].swf", IndexDatWriter::kInCacheFolder, std::string(""), 1, 7, 0});

    const std::vector<Seen> seen = Walk(writer.Build());
    ASSERT_EQ(seen.size(), 3u);

    EXPECT_EQ(seen[0].url, L"http://a.example/v.flv");
    EXPECT_EQ(seen[0].localFile, kFolder + L"/ABCD1234/v[1].flv");
    EXPECT_EQ(seen[0].headers, testing_support::Wide(kFlvHeaders));
    // Only the low 32 bits of the 64-bit size 0x1'0000'0005 reach sizeLow, which gives 5.
    EXPECT_EQ(seen[0].sizeLow, 5u);
    EXPECT_EQ(seen[0].type, IndexDatWriter::kNormalEntry);
    // 2010-05-06 07:08:10 UTC in ticks since 1601.
    const std::uint64_t ticks = (1273129690ull + 11644473600ull) * 10000000ull;
    // Ticks are 100 ns units: seconds since 1970, plus the seconds from 1601 to 1970, times 10^7.
    EXPECT_EQ(seen[0].syncTime.dwLowDateTime, static_cast<std::uint32_t>(ticks));
    EXPECT_EQ(seen[0].syncTime.dwHighDateTime, static_cast<std::uint32_t>(ticks >> 32));

    EXPECT_EQ(seen[1].url, L"Cookie:me@example.com/");
    EXPECT_EQ(seen[1].localFile, kFolder + L"/WXYZ0000/me@example[1].txt");
    EXPECT_EQ(seen[1].headers, std::nullopt);
    EXPECT_EQ(seen[1].type, IndexDatWriter::kCookieEntry);
    // A zero date in the record must give a FileTime of all zeros, not some converted date.
    EXPECT_EQ(seen[1].syncTime.dwLowDateTime | seen[1].syncTime.dwHighDateTime, 0u);  // zero date: no time

    EXPECT_EQ(seen[2].localFile, kFolder + L"/s[1].swf");  // a file in the cache folder itself
    EXPECT_EQ(seen[2].headers, L"");                        // stored, but empty: not null
}

INSTANTIATE_TEST_SUITE_P(BothVersions, UrlCacheSignatureTest,
                         ::testing::Values(IndexDatWriter::kIE5Signature, IndexDatWriter::kWineSignature));

// Only the first record is sized exactly; the middle one has a 3000-character URL that a 4096-byte
// buffer cannot hold.
TEST(UrlCache, TooSmallBufferGetsTheNeededSizeAndTheSameRecordAgain) {
    IndexDatWriter writer;
    writer.AddDirectory("ABCD1234");
    writer.AddUrl(Flv("http://a.example/1.flv", "1.flv"));
    writer.AddUrl(Flv("http://a.example/" + std::string(3000, 'x') + ".flv", "2.flv"));
    writer.AddUrl(Flv("http://a.example/3.flv", "3.flv"));
    const std::string bytes = writer.Build();

    // The first call: no handle, and the size the record needs.
    std::vector<std::uint64_t> storage(4);
    // The buffer here is 32 bytes, far less than the first record needs.
    auto* buffer = reinterpret_cast<platform::UrlCacheEntryInfo*>(storage.data());
    std::uint32_t size = 32;
    EXPECT_EQ(platform::FindFirstUrlCacheEntryInBytes({bytes.begin(), bytes.end()}, kFolder, buffer, &size), nullptr);
    EXPECT_EQ(platform::GetUrlCacheLastError(), platform::kErrorInsufficientBuffer);
    const std::uint32_t needed = size;
    // The size needed is the fixed struct plus the three texts as wide strings, each with its NUL:
    // URL, full local path and headers.
    const std::size_t strings = (std::wstring(L"http://a.example/1.flv").size() + 1 + (kFolder + L"/ABCD1234/1.flv").size() + 1 +
                                 kFlvHeaders.size() + 1) * sizeof(wchar_t);
    EXPECT_EQ(needed, sizeof(platform::UrlCacheEntryInfo) + strings);

    storage.resize(needed / 8 + 1);
    buffer = reinterpret_cast<platform::UrlCacheEntryInfo*>(storage.data());
    // Passing exactly the reported size must succeed, so the estimate has no slack hidden in it.
    size = needed;  // exactly the size asked for is enough
    platform::UrlCache* handle = platform::FindFirstUrlCacheEntryInBytes({bytes.begin(), bytes.end()}, kFolder, buffer, &size);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(buffer->lpszSourceUrlName, L"http://a.example/1.flv");

    // The long record does not fit; the walk stays on it until it does.
    size = needed;
    // A wide character takes at least two bytes, so the 3000 x's alone need more than 4096 bytes.
    EXPECT_FALSE(platform::FindNextUrlCacheEntry(handle, buffer, &size));
    EXPECT_EQ(platform::GetUrlCacheLastError(), platform::kErrorInsufficientBuffer);
    EXPECT_GT(size, 4096u);
    storage.resize(size / 8 + 1);
    buffer = reinterpret_cast<platform::UrlCacheEntryInfo*>(storage.data());
    // This call reads record 2, not record 3, which shows that the failed call did not move the
    // walk forward.
    ASSERT_TRUE(platform::FindNextUrlCacheEntry(handle, buffer, &size));
    EXPECT_EQ(std::wstring(buffer->lpszLocalFileName), kFolder + L"/ABCD1234/2.flv");
    ASSERT_TRUE(platform::FindNextUrlCacheEntry(handle, buffer, &size));
    EXPECT_STREQ(buffer->lpszSourceUrlName, L"http://a.example/3.flv");
    // After the last record the call fails with "no more items", and the handle must still close
    // normally.
    EXPECT_FALSE(platform::FindNextUrlCacheEntry(handle, buffer, &size));
    EXPECT_EQ(platform::GetUrlCacheLastError(), platform::kErrorNoMoreItems);
    EXPECT_TRUE(platform::FindCloseUrlCache(handle));
}

// A hostile record whose URL, file name and headers all point into one long
// run of bytes without a NUL: each text is taken only so far, the record
// needs a small buffer, and the record after it is still read.
TEST(UrlCache, TextsOfARecordAreCappedWhereverItsOffsetsPoint) {
    // The run is far longer than the 64 Ki-character cap checked below.
    constexpr std::size_t kRun = 300000;
    IndexDatWriter writer;
    writer.AddDirectory("ABCD1234");
    const std::size_t hostile = writer.AddUrl(Flv("http://a.example/" + std::string(kRun, 'x'), "1.flv"));
    writer.AddUrl(Flv("http://a.example/good.flv", "good.flv"));
    std::string bytes = writer.Build();
    const std::uint32_t record = writer.RecordOffset(hostile);
    const std::uint32_t run = 0x68 + 17;  // the x's after "http://a.example/"
    // The record's block count is read as a 24-bit little-endian value at offset 4. Blocks are 128
    // bytes each, as the loop below uses.
    const std::uint32_t blocks = static_cast<unsigned char>(bytes[record + 4]) | static_cast<unsigned char>(bytes[record + 5]) << 8 |
                                 static_cast<unsigned char>(bytes[record + 6]) << 16;
    // The rest of the record is filled with x, so none of the three texts meets a NUL before the
    // record ends.
    for (std::size_t i = record + run; i < record + blocks * 128u; ++i) bytes[i] = 'x';
    PutLe32(bytes, record + 52, run);  // URL
    PutLe32(bytes, record + 60, run);  // file name
    PutLe32(bytes, record + 68, run);  // headers
    // The header size field is set to its largest value, so only the reader's own limits can bound
    // the headers.
    PutLe32(bytes, record + 72, 0xFFFFFFFF);

    std::vector<std::uint64_t> storage(1);
    // An 8-byte buffer forces the "insufficient buffer" answer, which reports the size the record
    // needs.
    std::uint32_t size = 8;
    EXPECT_EQ(platform::FindFirstUrlCacheEntryInBytes({bytes.begin(), bytes.end()}, kFolder,
                                                      reinterpret_cast<platform::UrlCacheEntryInfo*>(storage.data()), &size),
              nullptr);
    // If each of the three texts is capped, the needed size stays small even though all three
    // point into the same long run.
    EXPECT_LT(size, 1024u * 1024u);  // what the record needs, not a multiple of the run

    const std::vector<Seen> seen = Walk(bytes);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen[0].url && seen[0].headers);
    EXPECT_EQ(seen[0].url->size(), 64u * 1024u);
    EXPECT_EQ(seen[0].url->find_first_not_of(L'x'), std::wstring::npos);
    EXPECT_EQ(seen[0].headers->size(), 64u * 1024u);
    // The same run is given as the file name, and the reader turns it into no file at all, not a
    // capped one.
    EXPECT_FALSE(seen[0].localFile.has_value());  // longer than any file name can be
    EXPECT_EQ(seen[1].url, L"http://a.example/good.flv");
}

// The empty-index case checks that an index with no records gives "no more items", while bytes
// that are not an index give "invalid data".
TEST(UrlCache, FilesThatAreNoIndexOrHoldNoRecordsGiveNoHandle) {
    IndexDatWriter empty;
    std::uint32_t error = 0;
    EXPECT_TRUE(Walk(empty.Build(), &error).empty());
    EXPECT_EQ(error, platform::kErrorNoMoreItems);

    std::string foreign = empty.Build();
    // Replacing the start of the signature and one version digit makes a header that the reader
    // must reject outright.
    foreign.replace(0, 6, "Client");
    foreign[24] = '4';  // "Ver 4.7": a version this reader does not know
    EXPECT_TRUE(Walk(foreign, &error).empty());
    EXPECT_EQ(error, platform::kErrorInvalidData);

    // Zero bytes must also give "invalid data", not a read past the end.
    EXPECT_TRUE(Walk("", &error).empty());
    EXPECT_EQ(error, platform::kErrorInvalidData);

    std::vector<std::uint64_t> storage(512);
    std::uint32_t size = 4096;
    EXPECT_EQ(platform::FindFirstUrlCacheEntry(L"/nonexistent/Content.IE5", reinterpret_cast<platform::UrlCacheEntryInfo*>(storage.data()), &size),
              nullptr);
    // A folder that does not exist reports "file not found" instead of the errors for damaged
    // bytes.
    EXPECT_EQ(platform::GetUrlCacheLastError(), platform::kErrorFileNotFound);
}

// Damaged and hostile indexes. Each case damages a valid three-record file
// (one directory, hash tables of two entries, so the chain has two tables)
// and says which URLs are still reported and how.
TEST(UrlCache, DamagedIndexesNeverLeadOutsideTheFileOrTheRecord) {
    // urls lists the exact walk result. check runs only when the count matches, so it can index
    // seen without a bounds test.
    struct Case {
        const char* name;
        std::function<void(IndexDatWriter&, std::string&)> damage;
        std::vector<std::wstring> urls;
        std::function<void(const std::vector<Seen>&)> check = nullptr;
    };
    const std::vector<std::wstring> all = {L"http://a.example/0.flv", L"http://a.example/1.flv", L"http://a.example/2.flv"};
    const std::vector<std::wstring> onlyFirstTable = {all[0], all[1]};
    // Writes a 32-bit little-endian value at a field offset inside one record of the built file.
    auto recordField = [](IndexDatWriter& w, std::string& b, std::size_t record, std::size_t field, std::uint32_t value) {
        PutLe32(b, w.RecordOffset(record) + field, value);
    };
    const std::vector<Case> cases = {
        {"chain loops back to its first table", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.TableOffset(1) + 8, w.TableOffset(0)); }, all},
        {"chain loops onto itself", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.TableOffset(0) + 8, w.TableOffset(0)); }, onlyFirstTable},
        {"chain points past the file", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.TableOffset(0) + 8, 0x7FFFFF80); }, onlyFirstTable},
        {"chain points between blocks", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.TableOffset(0) + 8, w.TableOffset(1) + 8); }, onlyFirstTable},
        {"chain points at a URL record", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.TableOffset(0) + 8, w.RecordOffset(0)); }, onlyFirstTable},
        {"first table offset past the file", [](IndexDatWriter&, std::string& b) { PutLe32(b, 32, 0xFFFFFF80); }, {}},
        {"first table inside the header", [](IndexDatWriter&, std::string& b) { PutLe32(b, 32, 0x80); }, {}},
        {"table claims more blocks than the file has", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.TableOffset(0) + 4, 0xFFFFFFFF); }, {}},
        {"record offset not a multiple of 128", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.HashEntryOffset(1) + 4, w.RecordOffset(1) + 64); }, {all[0], all[2]}},
        {"record offset past the file", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.HashEntryOffset(1) + 4, 0x40000000); }, {all[0], all[2]}},
        {"record runs past the file", [&](IndexDatWriter& w, std::string& b) { recordField(w, b, 1, 4, 0x10000000); }, {all[0], all[2]}},
        {"record of zero blocks", [&](IndexDatWriter& w, std::string& b) { recordField(w, b, 1, 4, 0); }, {all[0], all[2]}},
        {"deleted, free and unused hash entries", [](IndexDatWriter& w, std::string& b) {
             // Three special values in the hash-entry flag word, and one entry pointing at a
             // record of the next table, must together report nothing.
             PutLe32(b, w.HashEntryOffset(0), 1);
             PutLe32(b, w.HashEntryOffset(1), 3);
             PutLe32(b, w.HashEntryOffset(2), w.RecordOffset(2));
         }, {}},
        {"fill patterns of a fresh table", [](IndexDatWriter& w, std::string& b) {
             // A fresh-table fill pattern in the flag of entry 0 or in the offset of entry 1 drops
             // those entries. Record 2, in the next table, is still read.
             PutLe32(b, w.HashEntryOffset(0), 0x0BADF00D);
             PutLe32(b, w.HashEntryOffset(1) + 4, 0xDEADBEEF);
         }, {all[2]}},
        {"two hash entries naming one record", [](IndexDatWriter& w, std::string& b) { PutLe32(b, w.HashEntryOffset(2) + 4, w.RecordOffset(0)); }, {all[0], all[1]}},
        // Records never overlap; one that claims the next record's blocks
        // keeps its own bytes, and the record it swallowed is not read twice.
        {"record claims the blocks of the next one", [&](IndexDatWriter& w, std::string& b) { recordField(w, b, 0, 4, 4); }, {all[0], all[2]}},
        {"file cut in the middle of the last record", [](IndexDatWriter& w, std::string& b) { b.resize(w.RecordOffset(2) + 64); }, {all[0], all[1]}},
        {"file cut inside the header", [](IndexDatWriter&, std::string& b) { b.resize(100); }, {}},
        {"header file size lies", [](IndexDatWriter&, std::string& b) { PutLe32(b, 28, 0xFFFFFFFF); }, all},
        {"directory count lies", [](IndexDatWriter&, std::string& b) { PutLe32(b, 72, 0xFFFFFFFF); }, all},
        {"URL without a NUL stops at the record's end", [&](IndexDatWriter& w, std::string& b) {
             // Each record of this file is two blocks long.
             const std::uint32_t at = w.RecordOffset(1);
             // Each record is 256 bytes, so the URL may run from 0x68 up to the record's end and
             // no further.
             for (std::size_t i = at + 0x68; i < at + 256; ++i) b[i] = 'u';
             // Offset 0 for the file name and the headers makes both point at the record's own
             // start.
             recordField(w, b, 1, 60, 0);
             recordField(w, b, 1, 68, 0);
         }, {all[0], std::wstring(256 - 0x68, L'u'), all[2]}},
        {"header size larger than the record", [&](IndexDatWriter& w, std::string& b) {
             // The header size claims far more than the record holds, so only the record boundary
             // can stop the headers.
             recordField(w, b, 0, 72, 0x7FFFFFFF);
             // No NUL at the headers' end: they would run into record 1 if not cut.
             const std::uint32_t end = w.RecordOffset(1);
             // Trailing NULs are overwritten backward from the record's last byte, so the headers
             // have no terminator before record 1.
             for (std::size_t i = end - 1; b[i] == '\0'; --i) b[i] = 'h';
         }, all, [](const std::vector<Seen>& seen) {
             ASSERT_TRUE(seen[0].headers);
             EXPECT_EQ(seen[0].headers->find(L"URL "), std::wstring::npos);
             EXPECT_EQ(seen[0].headers->find(L"http://a.example/1.flv"), std::wstring::npos);
             EXPECT_EQ(seen[0].headers->back(), L'h');
         }},
        {"offsets past the record's blocks", [&](IndexDatWriter& w, std::string& b) {
             // Offsets at or past the 256-byte record must not read the next record's bytes, so
             // the URL comes back null.
             recordField(w, b, 0, 52, 256);   // URL: would be the next record's signature
             recordField(w, b, 0, 60, 4096);  // file name
             recordField(w, b, 0, 68, 300);   // headers
         }, {L"<null>", all[1], all[2]}, [](const std::vector<Seen>& seen) {
             EXPECT_EQ(seen[0].localFile, std::nullopt);
             EXPECT_EQ(seen[0].headers, std::nullopt);
         }},
        {"directory index beyond the table", [&](IndexDatWriter& w, std::string& b) { b[w.RecordOffset(0) + 56] = 5; }, all,
         [](const std::vector<Seen>& seen) { EXPECT_EQ(seen[0].localFile, std::nullopt); }},
        {"file and directory names that climb out of the cache", [&](IndexDatWriter& w, std::string& b) {
             // The first directory name becomes "..", which must not be joined into a path.
             b.replace(76 + 4, 8, std::string("..\0\0\0\0\0\0", 8));
             const std::string climb = "..\\..\\x";
             // The name is placed at offset 200 inside record 2, and its file-name offset is
             // pointed there.
             b.replace(w.RecordOffset(2) + 200, climb.size() + 1, climb + '\0');
             recordField(w, b, 2, 60, 200);
             // kInCacheFolder makes the name join kFolder directly, so only the separators in the
             // name can make it climb.
             b[w.RecordOffset(2) + 56] = static_cast<char>(IndexDatWriter::kInCacheFolder);
         }, all, [](const std::vector<Seen>& seen) {
             EXPECT_EQ(seen[0].localFile, std::nullopt);  // directory ".."
             EXPECT_EQ(seen[2].localFile, std::nullopt);  // name with separators
         }},
    };
    // Every case starts from a newly built file, so one case's damage cannot carry over to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexDatWriter writer(IndexDatWriter::kIE5Signature, 2);
        writer.AddDirectory("ABCD1234");
        for (int i = 0; i < 3; ++i) writer.AddUrl(Flv("http://a.example/" + std::to_string(i) + ".flv", std::to_string(i) + ".flv"));
        std::string bytes = writer.Build();
        c.damage(writer, bytes);
        const std::vector<Seen> seen = Walk(bytes);
        EXPECT_EQ(Urls(seen), c.urls);
        if (c.check && seen.size() == c.urls.size()) c.check(seen);
    }
}

// 2500000 ticks are 250 ms at 100 ns per tick.
TEST(UrlCache, TimeConversionsGiveTheCalendarFields) {
    // 2010-05-06 07:08:10.250 UTC.
    const std::uint64_t ticks = (1273129690ull + 11644473600ull) * 10000000ull + 2500000;
    platform::SystemTime calendar;
    ASSERT_TRUE(platform::FileTimeToSystemTime({static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)}, calendar));
    EXPECT_EQ(calendar.wYear, 2010);
    EXPECT_EQ(calendar.wMonth, 5);
    EXPECT_EQ(calendar.wDay, 6);
    EXPECT_EQ(calendar.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(calendar.wHour, 7);
    EXPECT_EQ(calendar.wMinute, 8);
    EXPECT_EQ(calendar.wSecond, 10);
    EXPECT_EQ(calendar.wMilliseconds, 250);

    // An all-zero FileTime is the start of the tick scale, 1 January 1601, and is valid.
    ASSERT_TRUE(platform::FileTimeToSystemTime({}, calendar));
    EXPECT_EQ(calendar.wYear, 1601);
    EXPECT_EQ(calendar.wMonth, 1);
    EXPECT_EQ(calendar.wDay, 1);
    // A value with the top bit set in the high word must fail rather than give some date.
    EXPECT_FALSE(platform::FileTimeToSystemTime({0, 0x80000000u}, calendar));

    {
        // EST5 is five hours behind UTC with no daylight time, so 07 UTC becomes 02 local.
        testing_support::EnvOverride tz("TZ", "EST5");
        ::tzset();
        platform::FileTime local;
        ASSERT_TRUE(platform::FileTimeToLocalFileTime({static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)}, local));
        ASSERT_TRUE(platform::FileTimeToSystemTime(local, calendar));
        // tzset is called again after the override ends, so later tests see the restored zone.
        EXPECT_EQ(calendar.wHour, 2);
    }
    ::tzset();
}

// Each expectation follows a new folder being created, so the search runs again against the
// current tree.
TEST(UrlCache, DefaultFolderIsTheFirstIECacheOfTheWinePrefix) {
    testing_support::FakeHome home;
    testing_support::EnvOverride user("USER", "joe");
    {
        // With WINEPREFIX empty the search uses ~/.wine under the fake home, where no cache folder
        // exists yet.
        testing_support::EnvOverride prefix("WINEPREFIX", "");
        EXPECT_EQ(platform::DefaultUrlCacheFolder(), L"");  // ~/.wine has no cache yet
        const std::string inetCache = home.dir().Sub(".wine/drive_c/users/joe/AppData/Local/Microsoft/Windows/INetCache/Content.IE5");
        testing_support::MakeFolders(inetCache);
        EXPECT_EQ(platform::DefaultUrlCacheFolder(), testing_support::Wide(inetCache));
    }
    const std::string prefix = home.dir().Sub("prefix");
    testing_support::EnvOverride wine("WINEPREFIX", prefix);
    const std::string users = prefix + "/drive_c/users/";
    testing_support::MakeFolders(users + "Public/Local Settings/Temporary Internet Files/Content.IE5");
    // With only the Public profile present under the set prefix, that profile's cache is the
    // answer.
    EXPECT_EQ(platform::DefaultUrlCacheFolder(), testing_support::Wide(users + "Public/Local Settings/Temporary Internet Files/Content.IE5"));
    // The login's own profile comes first, and in it the first usual place.
    testing_support::MakeFolders(users + "joe/Local Settings/Temporary Internet Files/Content.IE5");
    // Both places now exist in joe's profile, and the AppData path is the one that must be chosen
    // over the Local Settings path.
    testing_support::MakeFolders(users + "joe/AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5");
    EXPECT_EQ(platform::DefaultUrlCacheFolder(),
              testing_support::Wide(users + "joe/AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5"));
}
