/*
 * Tests the Chromium cache reader against cache folders that SimpleCacheWriter builds on disk:
 * ordinary entries, sparse ranged entries, damaged files, entries changed between the scan and the
 * save, and cancellation. Most tests write entries into a TempDir and point a CChromiumCache at it
 * with SetCacheFolder. They then call LoadEntries and either check GetEntries or save an entry
 * through SafeCopyEntry, SaveEntryAs or ObtainLocalFile. The fixture keeps one reader, a cache
 * folder and an output folder, so its helpers run in that order: write, scan, save. Standalone
 * tests cover key-to-URL parsing, HTTP head parsing, profile folder discovery and the document's
 * scans.
 */
#include "caches/chromium/ChromiumCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "caches/HttpResponseHead.h"
#include "core/CopyCancel.h"
#include "core/VantrelDoc.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

namespace {

using testing_support::Narrow;
using testing_support::ReadFileBytes;
using testing_support::SimpleCacheWriter;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Entry = SimpleCacheWriter::Entry;
using Element = CChromiumCache::CChromiumCacheElement;

// Bytes that differ at every offset, so a range saved in the wrong place shows.
std::string Pattern(std::size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    // Worked values for seed 7: i=0 gives 7, i=1 gives 138, i=2 gives 269&255=13. The i/251 term
    // grows by one or two across any 256 bytes, so bytes 256 apart always differ even though i*131
    // repeats modulo 256.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
    return bytes;
}

Entry Ordinary(const std::string& url, const std::string& type, const std::string& body, std::int64_t time = 1700000000) {
    Entry e;
    e.key = SimpleCacheWriter::KeyOf(url);
    // The head uses plain newlines, and Content-Length matches the body so the reader sees a
    // complete 200 answer.
    e.head = "HTTP/1.1 200 OK\nContent-Type: " + type + "\nContent-Length: " + std::to_string(body.size());
    e.body = body;
    e.responseTime = time;
    return e;
}

// What a media element's load leaves: the entry file holds only the 206
// head, the sparse file the ranges.
Entry Sparse(const std::string& url, const std::string& type, const std::string& media,
             const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    Entry e;
    e.key = SimpleCacheWriter::KeyOf(url);
    // For a 100000-byte media this gives "bytes 0-99999/100000", which tells the reader the full
    // size while the body itself lives only in the ranges.
    e.head = "HTTP/1.1 206 Partial Content\nContent-Type: " + type + "\nContent-Range: bytes 0-" +
             std::to_string(media.size() - 1) + "/" + std::to_string(media.size());
    // Each (offset, length) pair becomes a range holding exactly the media bytes at that offset,
    // so a correct save reproduces the media at those positions.
    for (auto [from, length] : ranges) e.ranges.push_back({from, media.substr(from, length)});
    e.responseTime = 1700000100;
    return e;
}

// Fixture sharing one reader between a cache folder `dir` and an output folder `out`; both
// temporary folders are created and removed by TempDir.
class ChromiumCacheTest : public ::testing::Test {
protected:
    // Returns a reference into the reader's own list, which stays valid only until the next
    // LoadEntries on this reader.
    const CChromiumCache::Entries& Scan() {
        reader.SetCacheFolder(dir.wpath());
        reader.LoadEntries();
        return reader.GetEntries();
    }
    // Fails the test unless exactly one entry is listed. The static empty Element gives the caller
    // a reference to use even then, and dynamic_cast throws std::bad_cast if the entry is not a
    // Chromium element.
    const Element& Only() {
        const auto& entries = Scan();
        EXPECT_EQ(entries.size(), 1u);
        static Element none;
        return entries.empty() ? none : dynamic_cast<const Element&>(*entries[0]);
    }
    // Numbers each target so that several saves within one test never overwrite each other; the
    // returned bytes let the caller compare the saved body directly.
    std::string Save(const CCacheElement& element) {
        const std::string target = out.Sub("saved" + std::to_string(++saves));
        EXPECT_TRUE(reader.SafeCopyEntry(testing_support::Wide(target), element));
        return ReadFileBytes(target);
    }

    TempDir dir, out;
    CChromiumCache reader;
    int saves = 0;
};

TEST_F(ChromiumCacheTest, AnOrdinaryEntryListsItsUrlTypeSizeAndTimeAndSavesItsBody) {
    SimpleCacheWriter w;
    const std::string body = Pattern(5000);
    w.Add(Ordinary("http://127.0.0.1:8000/media/clip.flv", "video/x-flv", body));
    // The returned names are the files written, so names[0] is the entry file the listing should
    // point at.
    const auto names = w.WriteTo(dir.path());

    const Element& e = Only();
    EXPECT_EQ(e.m_url, L"http://127.0.0.1:8000/media/clip.flv");
    EXPECT_EQ(e.m_contentType, L"video/x-flv");
    EXPECT_EQ(e.m_type, CT_FLV);
    EXPECT_EQ(e.m_size, 5000);
    EXPECT_FALSE(e.m_partial);
    EXPECT_EQ(e.m_time, 1700000000);
    // The local path is the entry file inside the cache folder, joined with a forward slash.
    EXPECT_EQ(reader.GetLocalPath(e), dir.wpath() + L"/" + testing_support::Wide(names[0]));
    // The cache file cannot be used as is; the body has to be copied out, and Save then checks
    // that copy byte for byte.
    EXPECT_TRUE(reader.NeedsExtraction(e));
    EXPECT_EQ(Save(e), body);
}

// Each case writes one entry into its own folder and uses its own reader, so a failure in one
// variant cannot leak entries into another.
TEST_F(ChromiumCacheTest, EntryFileVariantsAllRead) {
    // Digest present or not, an extra flags word with its extra time, a
    // key longer than the first read, a head longer than the last read,
    // an empty body.
    struct Case {
        const char* name;
        bool sha;
        bool extra;
        std::size_t keyPad;
        std::size_t headPad;
        std::size_t bodySize;
    } cases[] = {
        {"plain", true, false, 0, 0, 100},  {"no digest", false, false, 0, 0, 100},
        {"extra flags", true, true, 0, 0, 100}, {"long key", true, false, 9000, 0, 100},
        {"long head", true, false, 0, 9000, 100}, {"long key and head", false, true, 5000, 6000, 20000},
        {"empty body", true, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        // keyPad lengthens the URL and so the key, making the key run past the reader's first read
        // in the "long key" cases.
        const std::string url = "http://h.example/a.mp3?q=" + std::string(c.keyPad, 'k');
        Entry e = Ordinary(url, "audio/mpeg", Pattern(c.bodySize));
        e.keySha256 = c.sha;
        e.extraFlags = c.extra;
        // The X-Pad header inflates the head by headPad bytes for the long-head cases.
        if (c.headPad) e.head += "\nX-Pad: " + std::string(c.headPad, 'p');
        SimpleCacheWriter w;
        w.Add(e);
        w.WriteTo(folder.path());
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 1u);
        const CCacheElement& got = *r.GetEntries()[0];
        EXPECT_EQ(got.m_url, testing_support::Wide(url));
        EXPECT_EQ(got.m_type, CT_MP3);
        EXPECT_EQ(got.m_size, static_cast<std::int32_t>(c.bodySize));
        EXPECT_EQ(got.m_time, 1700000000);
        // `&c - cases` is the case's index, giving each saved file a distinct name such as "v3".
        const std::string target = out.Sub(std::string("v") + std::to_string(&c - cases));
        ASSERT_TRUE(r.SafeCopyEntry(testing_support::Wide(target), got));
        EXPECT_EQ(ReadFileBytes(target), e.body);
    }
}

TEST_F(ChromiumCacheTest, RangesThatCoverTheBodySaveAsTheExactFile) {
    const std::string media = Pattern(100000);
    SimpleCacheWriter w;
    // Stored out of order, as a player seeking back would leave them.
    w.Add(Sparse("http://127.0.0.1/v.mp4", "video/mp4", media, {{65536, 34464}, {0, 32768}, {32768, 32768}}));
    w.WriteTo(dir.path());
    const Element& e = Only();
    EXPECT_EQ(e.m_type, CT_MP4);
    EXPECT_EQ(e.m_size, 100000);
    EXPECT_FALSE(e.m_partial);
    EXPECT_EQ(e.m_totalSize, 100000);
    // The time comes from the Sparse helper's response time, not the Ordinary default.
    EXPECT_EQ(e.m_time, 1700000100);
    EXPECT_EQ(Save(e), media);
}

TEST_F(ChromiumCacheTest, AHalfLoadedMediaFileIsPartialAndSavesItsRangesInPlace) {
    // What a load left half-way kept in a real cache.
    const std::string media = Pattern(353668);
    SimpleCacheWriter w;
    // Only 0–32768 and 327680–346112 are stored: 51200 of 353668 bytes.
    w.Add(Sparse("http://127.0.0.1/slow.mp4", "video/mp4", media, {{0, 32768}, {327680, 18432}}));
    w.WriteTo(dir.path());
    const Element& e = Only();
    EXPECT_TRUE(e.m_partial);
    EXPECT_EQ(e.m_size, 32768 + 18432);  // what is stored
    EXPECT_EQ(e.m_totalSize, 353668);

    const std::string saved = Save(e);
    // The saved file keeps the full 353668 bytes, so each stored range sits at its own offset
    // rather than being packed together.
    ASSERT_EQ(saved.size(), media.size());
    EXPECT_EQ(saved.substr(0, 32768), media.substr(0, 32768));
    EXPECT_EQ(saved.substr(327680, 18432), media.substr(327680, 18432));
    // The gap between the two ranges, 294912 bytes, must read back as zeros.
    EXPECT_EQ(saved.substr(32768, 327680 - 32768), std::string(327680 - 32768, '\0'));
    // The tail from 327680+18432=346112 to the end, 7556 bytes, was never stored and reads as
    // zeros.
    EXPECT_EQ(saved.substr(346112), std::string(353668 - 346112, '\0'));
}

TEST_F(ChromiumCacheTest, OverlappingRangesCountOnceAndSaveWhole) {
    const std::string media = Pattern(3000);
    SimpleCacheWriter w;
    // The lengths add up to 4500, but their union is 0–3000, so the stored size must count
    // overlapping bytes once.
    w.Add(Sparse("http://127.0.0.1/o.mp3", "audio/mpeg", media, {{0, 2000}, {500, 1000}, {1500, 1500}}));
    w.WriteTo(dir.path());
    const Element& e = Only();
    EXPECT_FALSE(e.m_partial);
    EXPECT_EQ(e.m_size, 3000);
    EXPECT_EQ(Save(e), media);
}

TEST_F(ChromiumCacheTest, A206EntryWithItsBodyInlineIsPlacedByItsContentRange) {
    Entry e;
    e.key = SimpleCacheWriter::KeyOf("http://127.0.0.1/part.flv");
    // With no sparse file, the inline body's position comes from the Content-Range: its first byte
    // belongs at offset 10 of a 40-byte file.
    e.head = "HTTP/1.1 206 Partial Content\nContent-Type: video/x-flv\nContent-Range: bytes 10-19/40";
    e.body = "0123456789";
    SimpleCacheWriter w;
    w.Add(e);
    w.WriteTo(dir.path());
    const Element& got = Only();
    EXPECT_TRUE(got.m_partial);
    EXPECT_EQ(got.m_size, 10);
    EXPECT_EQ(got.m_totalSize, 40);
    // 10 leading zeros, the 10 body bytes at 10–19, then 40-20=20 trailing zeros.
    EXPECT_EQ(Save(got), std::string(10, '\0') + "0123456789" + std::string(20, '\0'));
}

using SaveResult = CCacheBrowser::SaveResult;

// What the program may leave beside a target while it writes one.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
        const std::string name = f.path().filename().string();
        if (name.rfind(".vantrel-", 0) == 0 || name.find(".part") != std::string::npos) names.push_back(name);
    }
    return names;
}

std::uint64_t BytesOnDisk(const std::string& path) {
    struct stat st{};
    // st_blocks counts 512-byte units, so this is the space actually allocated. A failed stat
    // returns UINT64_MAX so that any "less than" check on it fails.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : UINT64_MAX;
}

TEST_F(ChromiumCacheTest, RangesBeyondTheLargestBodyAreRefusedAndGapsTakeNoRoom) {
    // An entry of a few hundred bytes whose ranges the cache places far out
    // would have a save write zeros until the disk is full; it is refused.
    // A real partial film saves at its full size with only its stored
    // bytes on disk: the gaps are holes.
    const std::uint64_t kFourGiB = std::uint64_t{1} << 32;
    Entry farRange = Sparse("http://127.0.0.1/far.mp4", "video/mp4", Pattern(200), {{0, 200}});
    // Replaces the helper's range with a single 200-byte range placed at 2^62.
    farRange.ranges = {{std::uint64_t{1} << 62, Pattern(200)}};
    Entry wrapping = Ordinary("http://127.0.0.1/wrap.flv", "video/x-flv", Pattern(200));
    wrapping.head = "HTTP/1.1 206 Partial Content\nContent-Type: video/x-flv\n"
                    "Content-Range: bytes 18446744073709551500-18446744073709551615/*";
    Entry pastTheEnd = Sparse("http://127.0.0.1/past.mp4", "video/mp4", Pattern(200), {{0, 200}});
    // Starts 100 bytes before kMaxBodySize, so the 200-byte range ends 100 bytes past it.
    pastTheEnd.ranges.push_back({CChromiumCache::kMaxBodySize - 100, Pattern(200)});
    Entry film = Sparse("http://127.0.0.1/film.mp4", "video/mp4", Pattern(1000), {{0, 1000}});
    film.head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\nContent-Range: bytes 0-999/" +
                std::to_string(kFourGiB);
    // The film stores 1000 bytes at the start and 500 bytes ending exactly at 2^32, so the save
    // spans 4 GiB with 1500 bytes of data.
    film.ranges.push_back({kFourGiB - 500, Pattern(500, 3)});
    struct Case {
        const char* what;
        Entry entry;
        SaveResult result;
    } cases[] = {
        {"a sparse range 2^62 out", farRange, SaveResult::kDataOutOfBounds},
        {"a 206 whose first byte wraps past 2^64", wrapping, SaveResult::kDataOutOfBounds},
        {"a range that crosses the largest body", pastTheEnd, SaveResult::kDataOutOfBounds},
        {"1,500 bytes of a 4 GiB film", film, SaveResult::kSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder, target, work;
        SimpleCacheWriter w;
        w.Add(c.entry);
        w.WriteTo(folder.path());
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        // A temp folder of its own lets the test check that a refused extraction leaves it empty.
        r.SetTempFolder(work.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 1u);
        const CCacheElement& e = *r.GetEntries()[0];
        // Even refused entries must be listed with a total size no larger than kMaxBodySize.
        EXPECT_LE(static_cast<std::uint64_t>(e.m_totalSize), CChromiumCache::kMaxBodySize);
        const std::string saved = target.Sub("saved");
        EXPECT_EQ(r.SaveEntryAs(e, testing_support::Wide(saved), false), c.result);
        // Whatever the result, no work file may be left beside the target.
        EXPECT_TRUE(TemporaryFiles(target.path()).empty());
        // The preview's copy into the work folder goes the same way.
        const std::wstring extracted = r.ObtainLocalFile(e);
        // Refused cases must leave no target, no extracted path and nothing in the work folder.
        if (c.result != SaveResult::kSaved) {
            EXPECT_FALSE(testing_support::FileExists(saved));
            EXPECT_TRUE(extracted.empty());
            EXPECT_TRUE(std::filesystem::is_empty(work.path()));
            continue;
        }
        // The saved file and the preview's extracted copy are checked the same way.
        for (const std::string& path : {saved, Narrow(extracted)}) {
            struct stat st{};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kFourGiB);
            // A 4 GiB file using under 1 MiB of space can only mean its gaps are holes, not
            // written zeros.
            EXPECT_LT(BytesOnDisk(path), std::uint64_t{1} << 20) << path;
            std::ifstream in(path, std::ios::binary);
            std::string head(1000, '\0'), tail(500, '\0');
            in.read(head.data(), 1000);
            // Reads the second range back from its offset near the end of the 4 GiB file.
            in.seekg(static_cast<std::streamoff>(kFourGiB - 500));
            in.read(tail.data(), 500);
            EXPECT_EQ(head, Pattern(1000));
            EXPECT_EQ(tail, Pattern(500, 3));
        }
    }
}

TEST_F(ChromiumCacheTest, AnEntryTheBrowserRewroteAfterTheScanIsNotSaved) {
    // Between the scan and the save the browser evicted the entry and
    // stored another answer under its file's name, or rewrote its ranges.
    // The save refuses: never the new answer's bytes, its end records and
    // headers, or another entry's body.
    const std::string url = "http://127.0.0.1/a.flv";
    const Entry scanned = Ordinary(url, "video/x-flv", Pattern(5000));
    // The entry file's name is the key's hash name plus "_0"; each change below overwrites or
    // removes that file.
    const std::string name = SimpleCacheWriter::HashName(scanned.key) + "_0";
    Entry otherKey = Ordinary("http://127.0.0.1/other.flv", "video/x-flv", Pattern(5000, 9));
    Entry longer = Ordinary(url, "video/x-flv", Pattern(9000, 9));
    Entry sameSize = Ordinary(url, "video/x-flv", Pattern(5000, 9));
    std::string torn = SimpleCacheWriter::EntryFileBytes(scanned);
    // Flips one body byte in the middle of the stored body without updating the checksum stored
    // with it.
    torn[torn.find(Pattern(5000)) + 2500] ^= 0x55;  // a byte of the body, its checksum unchanged
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> change;
        SaveResult result;
    } cases[] = {
        {"unchanged", [](const TempDir&) {}, SaveResult::kSaved},
        {"another key under its name",
         [&](const TempDir& d) { WriteFileBytes(d.Sub(name), SimpleCacheWriter::EntryFileBytes(otherKey)); },
         SaveResult::kEntryChanged},
        {"a longer body", [&](const TempDir& d) { WriteFileBytes(d.Sub(name), SimpleCacheWriter::EntryFileBytes(longer)); },
         SaveResult::kEntryChanged},
        {"a body of the same size",
         [&](const TempDir& d) { WriteFileBytes(d.Sub(name), SimpleCacheWriter::EntryFileBytes(sameSize)); },
         SaveResult::kEntryChanged},
        {"bytes that no longer match the checksum", [&](const TempDir& d) { WriteFileBytes(d.Sub(name), torn); },
         SaveResult::kEntryChanged},
        {"removed", [&](const TempDir& d) { std::remove(d.Sub(name).c_str()); }, SaveResult::kEntryChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder, target;
        SimpleCacheWriter w;
        w.Add(scanned);
        w.WriteTo(folder.path());
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 1u);
        // The change happens after LoadEntries and before SaveEntryAs, so the reader holds a
        // listing that no longer matches the disk.
        c.change(folder);
        const std::string saved = target.Sub("a.flv");
        EXPECT_EQ(r.SaveEntryAs(*r.GetEntries()[0], testing_support::Wide(saved), false), c.result);
        // A refused save must leave no target at all, not a partial or foreign body.
        if (c.result == SaveResult::kSaved) EXPECT_EQ(ReadFileBytes(saved), Pattern(5000));
        else EXPECT_FALSE(testing_support::FileExists(saved));
        EXPECT_TRUE(TemporaryFiles(target.path()).empty());
    }
}

TEST_F(ChromiumCacheTest, RangesTheBrowserRewroteAfterTheScanAreNotSaved) {
    const std::string media = Pattern(40000);
    const Entry scanned = Sparse("http://127.0.0.1/v.mp4", "video/mp4", media, {{0, 10000}, {20000, 10000}});
    // Same key and head as the scanned entry, but the second range moved from 20000 to 25000.
    Entry moved = Sparse("http://127.0.0.1/v.mp4", "video/mp4", media, {{0, 10000}, {25000, 10000}});
    Entry otherKey = Sparse("http://127.0.0.1/w.mp4", "video/mp4", media, {{0, 10000}, {20000, 10000}});
    // Both of an entry's files share this stem: "_0" for the entry file and "_s" for its ranges.
    const std::string stem = SimpleCacheWriter::HashName(scanned.key);
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> change;
        SaveResult result;
    } cases[] = {
        {"unchanged", [](const TempDir&) {}, SaveResult::kSaved},
        {"a range moved",
         [&](const TempDir& d) { WriteFileBytes(d.Sub(stem + "_s"), SimpleCacheWriter::SparseFileBytes(moved)); },
         SaveResult::kEntryChanged},
        {"another key's ranges",
         [&](const TempDir& d) { WriteFileBytes(d.Sub(stem + "_s"), SimpleCacheWriter::SparseFileBytes(otherKey)); },
         SaveResult::kEntryChanged},
        {"another key's entry file",
         [&](const TempDir& d) { WriteFileBytes(d.Sub(stem + "_0"), SimpleCacheWriter::EntryFileBytes(otherKey)); },
         SaveResult::kEntryChanged},
        {"the ranges gone", [&](const TempDir& d) { std::remove(d.Sub(stem + "_s").c_str()); }, SaveResult::kEntryChanged},
        {"a range's bytes no longer matching its checksum",
         [&](const TempDir& d) {
             std::string bytes = ReadFileBytes(d.Sub(stem + "_s"));
             // Finds the second range's stored bytes in the sparse file and flips the byte 5000
             // into them.
             bytes[bytes.find(media.substr(20000, 10000)) + 5000] ^= 0x55;
             WriteFileBytes(d.Sub(stem + "_s"), bytes);
         },
         SaveResult::kEntryChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder, target;
        SimpleCacheWriter w;
        w.Add(scanned);
        w.WriteTo(folder.path());
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 1u);
        c.change(folder);
        const std::string saved = target.Sub("v.mp4");
        EXPECT_EQ(r.SaveEntryAs(*r.GetEntries()[0], testing_support::Wide(saved), false), c.result);
        // Expected: media 0–10000, 10000 zeros, media 20000–30000, and 10000 zeros to the 40000
        // total.
        if (c.result == SaveResult::kSaved)
            EXPECT_EQ(ReadFileBytes(saved), media.substr(0, 10000) + std::string(10000, '\0') + media.substr(20000, 10000) +
                                                std::string(10000, '\0'));
        else EXPECT_FALSE(testing_support::FileExists(saved));
        EXPECT_TRUE(TemporaryFiles(target.path()).empty());
    }
}

TEST_F(ChromiumCacheTest, ACopyCalledOffStopsAndLeavesNothing) {
    SimpleCacheWriter w;
    w.Add(Ordinary("http://127.0.0.1/a.flv", "video/x-flv", Pattern(300000)));
    w.WriteTo(dir.path());
    TempDir work;
    reader.SetTempFolder(work.wpath());
    const Element& e = Only();
    // The flag is already set, so any copy under this scope is called off at once.
    std::atomic<bool> cancelled{true};
    // The scope makes copy_cancel see this flag for the copies started while it lives.
    const copy_cancel::Scope scope(&cancelled);
    // A 300000-byte body saved under a set flag must report kCancelled and leave the out folder
    // empty.
    EXPECT_EQ(reader.SaveEntryAs(e, testing_support::Wide(out.Sub("a.flv")), false), SaveResult::kCancelled);
    // The preview's extraction is called off the same way and leaves the work folder empty.
    EXPECT_TRUE(reader.ObtainLocalFile(e).empty());
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

TEST_F(ChromiumCacheTest, HostileOrUnfinishedFilesCostOnlyTheirEntry) {
    const std::string media = Pattern(4096);
    const Entry good = Ordinary("http://127.0.0.1/good.swf", "application/x-shockwave-flash", "FWS-good");
    const std::string whole = SimpleCacheWriter::EntryFileBytes(good);
    // Returns the good entry file with a little-endian 32-bit value written at offset `at`.
    auto withWord = [&](std::size_t at, std::uint32_t value) {
        std::string bytes = whole;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    // Start of the last 24 bytes, which the "no final record" case cuts off; the stream-size cases
    // patch the word 16 bytes into them.
    const std::size_t eof0 = whole.size() - 24;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"being written: no final record", whole.substr(0, whole.size() - 24)},
        {"cut inside the header", whole.substr(0, 10)},
        {"key length that wraps", withWord(12, 0xFFFFFFF0u)},
        {"key length past the file", withWord(12, static_cast<std::uint32_t>(whole.size()))},
        {"stream size larger than the file", withWord(eof0 + 16, static_cast<std::uint32_t>(whole.size() + 5))},
        {"stream size of the whole file", withWord(eof0 + 16, static_cast<std::uint32_t>(whole.size() - 24))},
        {"stream size one short", withWord(eof0 + 16, static_cast<std::uint32_t>(whole.size()))},
        {"unknown version", withWord(8, 99)},
        {"wrong magic", withWord(0, 0)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        SimpleCacheWriter w;
        w.Add(good);
        w.WriteTo(folder.path());
        // Each damaged file sits under an entry name beside the good entry; only it may be lost,
        // and the scan must not fail as a whole.
        WriteFileBytes(folder.Sub("00000000000000aa_0"), c.bytes);
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 1u);
        EXPECT_EQ(r.GetEntries()[0]->m_url, L"http://127.0.0.1/good.swf");
    }
}

TEST_F(ChromiumCacheTest, ABadSparseFileKeepsTheRangesBeforeTheFault) {
    const std::string media = Pattern(30000);
    Entry e = Sparse("http://127.0.0.1/s.mp4", "video/mp4", media, {{0, 10000}, {10000, 10000}, {20000, 10000}});
    const std::string sparse = SimpleCacheWriter::SparseFileBytes(e);
    // Offset of the second range record: the leading 24 bytes and the key, then the first record's
    // 32 bytes before its 10000 data bytes.
    const std::size_t second = 24 + e.key.size() + 32 + 10000;  // the second range record
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t stored;
    } cases[] = {
        {"last range cut short (being written)", sparse.substr(0, sparse.size() - 1), 20000},
        {"second record's length past the file", [&] { std::string b = sparse; b[second + 16 + 6] = 0x7F; return b; }(), 10000},
        {"negative offset", [&] { std::string b = sparse; b[second + 8 + 7] = '\x80'; return b; }(), 10000},
        {"bad magic", [&] { std::string b = sparse; b[second] ^= 1; return b; }(), 10000},
        {"another entry's key", [&] { std::string b = sparse; b[24 + 5] ^= 1; return b; }(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        SimpleCacheWriter w;
        w.Add(e);
        const auto names = w.WriteTo(folder.path());
        std::string sparseName = names[0];
        // The sparse file is named like the entry file with its last character, '0', replaced by
        // 's'.
        sparseName.back() = 's';
        WriteFileBytes(folder.Sub(sparseName), c.bytes);
        CChromiumCache r;
        r.SetCacheFolder(folder.wpath());
        r.LoadEntries();
        ASSERT_EQ(r.GetEntries().size(), 1u);
        const CCacheElement& got = *r.GetEntries()[0];
        EXPECT_EQ(got.m_size, c.stored);
        // The total still comes from the head's Content-Range, so the entry is partial whatever
        // the sparse file holds.
        EXPECT_EQ(got.m_totalSize, 30000);
        EXPECT_TRUE(got.m_partial);
        const std::string target = out.Sub(std::string("b") + std::to_string(&c - cases));
        ASSERT_TRUE(r.SafeCopyEntry(testing_support::Wide(target), got));
        const std::string saved = ReadFileBytes(target);
        // The save keeps the full 30000 bytes, and only the stored prefix is compared with the
        // media.
        ASSERT_EQ(saved.size(), 30000u);
        EXPECT_EQ(saved.substr(0, static_cast<std::size_t>(c.stored)), media.substr(0, static_cast<std::size_t>(c.stored)));
    }
}

TEST_F(ChromiumCacheTest, OnlyTwoHundredAnswersAreListedAndOtherFilesAreLeftAlone) {
    SimpleCacheWriter w;
    w.Add(Ordinary("http://127.0.0.1/a.flv", "video/x-flv", "FLV"));
    // A 301 with an empty body and a 404 with an HTML body are written beside one 200 answer; only
    // the 200 may be listed.
    Entry redirect = Ordinary("http://127.0.0.1/moved.flv", "text/html", "");
    redirect.head = "HTTP/1.1 301 Moved Permanently\nLocation: /a.flv";
    w.Add(redirect);
    Entry missing = Ordinary("http://127.0.0.1/gone.mp4", "text/html", "<html>not found</html>");
    missing.head = "HTTP/1.1 404 Not Found\nContent-Type: text/html";
    w.Add(missing);
    w.WriteTo(dir.path());
    // A FIFO, a folder and a link under entry names are no entries; a scan
    // must neither hang on them nor follow the link out of the cache.
    ASSERT_EQ(::mkfifo(dir.Sub("00000000000000f1_0").c_str(), 0600), 0);
    testing_support::MakeFolders(dir.Sub("00000000000000f2_0"));
    TempDir elsewhere;
    SimpleCacheWriter other;
    other.Add(Ordinary("http://127.0.0.1/outside.flv", "video/x-flv", "FLV"));
    const auto otherNames = other.WriteTo(elsewhere.path());
    // The link points at a valid entry file in another folder, so following it would add an entry
    // from outside the cache.
    ASSERT_EQ(::symlink(elsewhere.Sub(otherNames[0]).c_str(), dir.Sub("00000000000000f3_0").c_str()), 0);

    const auto& entries = Scan();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->m_url, L"http://127.0.0.1/a.flv");
}

TEST_F(ChromiumCacheTest, AScanOfManyEntriesSharedByReadersListsEachOnceByName) {
    SimpleCacheWriter w;
    for (int i = 0; i < 700; ++i) {
        // Every seventh of the 700 entries (100 in all) is sparse with one range covering all 300
        // bytes, so none is partial.
        if (i % 7 == 0) w.Add(Sparse("http://127.0.0.1/" + std::to_string(i) + ".mp4", "video/mp4", Pattern(300), {{0, 300}}));
        else w.Add(Ordinary("http://127.0.0.1/" + std::to_string(i) + ".mp3", "audio/mpeg", Pattern(1 + i % 50)));
    }
    w.WriteTo(dir.path());
    const auto& entries = Scan();
    ASSERT_EQ(entries.size(), 700u);
    std::set<std::wstring> urls;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = dynamic_cast<const Element&>(*entries[i]);
        urls.insert(e.m_url);
        // m_index must equal the entry's position in the list.
        EXPECT_EQ(e.m_index, i);
        EXPECT_EQ(e.m_type, e.m_url.back() == L'4' ? CT_MP4 : CT_MP3) << e.m_url;
        EXPECT_EQ(e.m_partial, false) << e.m_url;
        if (i > 0) {
            // Strictly increasing local files mean the list is ordered by file name with no file
            // listed twice.
            EXPECT_LT(entries[i - 1]->m_localFile, e.m_localFile);
        }
    }
    EXPECT_EQ(urls.size(), 700u);
}

TEST(ChromiumKeys, TheUrlIsTakenFromEveryKeyShape) {
    const struct {
        const char* key;
        const char* url;
    } cases[] = {
        {"1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1:8000/a/b.mp4", "http://127.0.0.1:8000/a/b.mp4"},
        {"1/0/_dk_s_http://a.test http://b.test https://c.test/x?y=1", "https://c.test/x?y=1"},
        {"1/0/http://old.example/v.flv", "http://old.example/v.flv"},
        {"http://plain.example/v.flv", "http://plain.example/v.flv"},
        {"_dk_http://x.example/", "http://x.example/"},
        {"", ""},
    };
    // From the cases: with "_dk_" prefixes the URL is the last space-separated part, a leading
    // "1/0/" is dropped, a bare URL stays as it is, and an empty key yields an empty URL.
    for (const auto& c : cases) EXPECT_EQ(CChromiumCache::UrlFromKey(c.key), c.url) << c.key;
}

TEST(HttpResponseHeadParse, StatusTypeLengthAndRange) {
    using namespace std::string_literals;
    // The result points into the text it was given, which must outlive it.
    const std::string nulText = "HTTP/1.1 206 Partial Content\0content-type: video/mp4\0"
                                "Content-Range: bytes 327680-346111/353668\0Content-Length: 18432\0\0"s;
    const auto nul = HttpResponseHead::Parse(nulText);
    EXPECT_EQ(nul.status, 206);
    // The header name was lower-case in the text, so name matching ignores case.
    EXPECT_EQ(nul.contentType, "video/mp4");
    EXPECT_EQ(nul.rangeFirst, 327680u);
    EXPECT_EQ(nul.rangeLast, 346111u);
    EXPECT_EQ(nul.rangeTotal, 353668u);
    EXPECT_EQ(nul.contentLength, 18432u);

    const std::string crlfText = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                 "Content-Type:  audio/mpeg \r\nContent-Range: bytes 0-9/*\r\n\r\n";
    const auto crlf = HttpResponseHead::Parse(crlfText);
    EXPECT_EQ(crlf.status, 200);
    EXPECT_EQ(crlf.contentType, "audio/mpeg");  // the last one counts
    // A "*" total leaves rangeTotal unset while first and last are still read.
    EXPECT_EQ(crlf.rangeTotal, std::nullopt);
    EXPECT_EQ(crlf.rangeLast, 9u);

    // Ranges that contradict themselves, and numbers too large, are ignored.
    for (const char* bad : {"bytes 10-5/100", "bytes 0-100/100", "bytes 0-1/99999999999999999999999", "items 0-1/2",
                            "bytes -1/2", "bytes 0-1/2x"}) {
        const std::string text = "HTTP/1.1 206 x\nContent-Range: "s + bad;
        const auto head = HttpResponseHead::Parse(text);
        EXPECT_FALSE(head.rangeTotal.has_value()) << bad;
        EXPECT_FALSE(head.rangeFirst.has_value()) << bad;
    }
    // Text that does not open with a status line gives status 0.
    EXPECT_EQ(HttpResponseHead::Parse("garbage\0Content-Type: a"s).status, 0);
}

TEST(ChromiumFolders, EveryProfileOfChromiumAndChromeIsFound) {
    testing_support::FakeHome home;
    // "System Profile" and "Default2" are given caches too, but only Default and "Profile N"
    // folders are expected back.
    for (const char* profile : {"chromium/Default", "chromium/Profile 2", "google-chrome/Profile 1",
                                "google-chrome/System Profile", "chromium/Default2"}) {
        testing_support::MakeFolders(home.cache() + "/" + profile + "/Cache/Cache_Data");
    }
    testing_support::MakeFolders(home.cache() + "/chromium/Profile 3");  // no cache yet
    const auto folders = CChromiumCache::FindDefaultCacheFolders();
    std::vector<std::string> got;
    for (const auto& f : folders) got.push_back(Narrow(f).substr(home.cache().size()));
    // Results come back ordered by path, and Profile 3, which has no Cache_Data, is left out.
    EXPECT_EQ(got, (std::vector<std::string>{"/chromium/Default/Cache/Cache_Data", "/chromium/Profile 2/Cache/Cache_Data",
                                             "/google-chrome/Profile 1/Cache/Cache_Data"}));

    // A user may name the cache folder, its parent or the user-data folder.
    const std::wstring data = testing_support::Wide(home.cache() + "/chromium/Default/Cache/Cache_Data");
    // Cache_Data gets an index file before it is resolved.
    WriteFileBytes(Narrow(data) + "/index", "x");
    const std::wstring userData = testing_support::Wide(home.cache() + "/chromium");
    // The user-data folder, the Cache folder and Cache_Data itself all resolve to the same
    // Cache_Data.
    EXPECT_EQ(CChromiumCache::ResolveCacheFolder(userData), data);
    EXPECT_EQ(CChromiumCache::ResolveCacheFolder(userData + L"/Default/Cache"), data);
    EXPECT_EQ(CChromiumCache::ResolveCacheFolder(data), data);
}

TEST(ChromiumScan, TheDocumentScansEveryProfileAndThenOnlyNewEntries) {
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    // An hour ahead, so these entries are newer than any last-scan time recorded during the test;
    // the others are far in the past.
    const std::int64_t future = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
    SimpleCacheWriter chromium, chrome;
    chromium.Add(Ordinary("http://127.0.0.1/new.flv", "video/x-flv", "FLV", future));
    chromium.Add(Ordinary("http://127.0.0.1/old.mp3", "audio/mpeg", "ID3", 1000));
    // Its type is text/plain, yet it must land in the swf list because its URL ends in .swf.
    chrome.Add(Ordinary("http://127.0.0.1/game.swf", "text/plain", "FWS", future));  // typed by its URL
    chrome.Add(Sparse("http://127.0.0.1/half.mp4", "video/mp4", Pattern(1000), {{0, 100}}));
    chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
    chrome.WriteTo(home.cache() + "/google-chrome/Default/Cache/Cache_Data");

    CVantrelDoc doc(profile);
    EXPECT_TRUE(doc.m_settings.m_useChromium);
    // true asks for a full scan across every profile found.
    doc.StartChromiumScan(true);
    doc.WaitForScan();
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::Chromium);
    // Two videos, new.flv and the partial half.mp4, and one sound, old.mp3.
    EXPECT_EQ(doc.m_videoList.Size(), 2u);
    EXPECT_EQ(doc.m_soundList.Size(), 1u);
    ASSERT_EQ(doc.m_swfList.Size(), 1u);
    EXPECT_EQ(doc.m_swfList.Items()[0]->GetEntry()->m_type, CT_SWF);
    const std::string page = ReadFileBytes(Narrow(doc.m_previewPath));
    EXPECT_NE(page.find("Chromium"), std::string::npos) << page;
    // The full scan records a last-modified time in the profile, which the next partial scan
    // compares against.
    EXPECT_NE(profile.Raw(L"Workspace", L"ChromiumLastModifiedTime"), std::nullopt);

    // Told what the document keeps, the reader may leave out what its index
    // shows it would drop.
    EXPECT_TRUE(doc.Reader(CacheId::Chromium).GetScanScope().mediaOnly);
    EXPECT_EQ(doc.Reader(CacheId::Chromium).GetScanScope().keptFrom, 0);

    // The watcher's scan lists only entries at least as new as the last
    // scan; the reader still reads back as far as the files the window
    // keeps from the scan of everything before (to drop those gone).
    doc.StartChromiumScan(false);
    doc.WaitForScan();
    EXPECT_EQ(doc.Reader(CacheId::Chromium).GetScanScope().keptFrom, 0);
    ASSERT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_EQ(doc.m_videoList.Items()[0]->GetEntry()->m_url, L"http://127.0.0.1/new.flv");
    EXPECT_EQ(doc.m_soundList.Size(), 0u);

    // A configured folder narrows the scan to that cache.
    doc.m_settings.m_chromiumCachePath = testing_support::Wide(home.cache() + "/google-chrome/Default/Cache/Cache_Data");
    // ApplyCacheFolders must run after the setting changes for the reader to use the new path.
    doc.ApplyCacheFolders();
    doc.StartChromiumScan(true);
    doc.WaitForScan();
    // Only the Chrome profile's entries remain: half.mp4 and game.swf.
    EXPECT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_EQ(doc.m_soundList.Size(), 0u);
    EXPECT_EQ(doc.m_swfList.Size(), 1u);

    // A configured folder that is gone settles to the default, every
    // profile, which an empty option stands for.
    doc.m_settings.m_chromiumCachePath = testing_support::Wide(home.cache() + "/gone/Cache_Data");
    doc.ApplyCacheFolders();
    // The gone folder is cleared from both the setting and the reader, so the next scan covers
    // every profile again.
    EXPECT_EQ(doc.m_settings.m_chromiumCachePath, L"");
    EXPECT_EQ(doc.m_chromiumCache.GetCacheFolder(), L"");
    doc.StartChromiumScan(true);
    doc.WaitForScan();
    // The full scan over both profiles brings back all four entries: two videos, one sound and the
    // swf.
    EXPECT_EQ(doc.m_videoList.Size(), 2u);
    EXPECT_EQ(doc.m_soundList.Size(), 1u);
}

}  // namespace
