/*
 * Tests the WebKit disk-cache reader (CWebKitCache and CWebKitRecord) against caches that
 * WebKitCacheWriter builds in temporary folders, plus one stored sample folder. Each test writes
 * records, scans the folder through the Scanned helper, and checks the listed URLs, types, sizes,
 * times, the notes, and the bytes a save produces. Hostile cases change one written record, blob
 * or link after writing. They expect that only that record is dropped and named in the notes,
 * while a good neighbour still saves byte for byte. Save tests change the cache between the scan
 * and the save, and expect a refusal code with nothing written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "caches/webkit/WebKitCache.h"
#include "caches/webkit/WebKitRecord.h"
#include "support/TestSupport.h"
#include "support/WebKitCacheWriter.h"

using namespace testing_support;
using Writer = WebKitCacheWriter;
using Response = WebKitCacheWriter::Response;
using SaveResult = CCacheBrowser::SaveResult;
using Element = CWebKitCache::CWebKitCacheElement;

namespace {

// Prefix of every synthetic URL, so Find and Urls compare whole strings built the same way on both
// sides.
const std::string kSite = "http://127.0.0.1:8765/";

// Deterministic filler, so a test can call it again with the same length and seed to get the
// expected saved bytes. Each byte is seed + 7i + i/251, wrapped to a char. For example, with seed
// 'a' (97), byte 1 is 104 and byte 251 is 97 + 1757 + 1 = 1855, which wraps to 63. The i/251 term
// shifts the pattern, so it does not repeat every 256 bytes.
std::string Bytes(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
    return s;
}

// Wraps one reader that has already scanned: the folder is set first and entries are loaded right
// after, so every query below works on one finished scan.
struct Scanned {
    CWebKitCache reader;
    explicit Scanned(const std::string& folder) {
        reader.SetCacheFolder(Wide(folder));
        reader.LoadEntries();
    }
    // Linear search returning the first entry whose URL equals the given one, or nullptr when none
    // does.
    const CCacheElement* Find(const std::string& url) const {
        for (const auto& e : reader.GetEntries()) {
            if (e->m_url == Wide(url)) return e.get();
        }
        return nullptr;
    }
    // Sorted, so tests compare the set of listed URLs regardless of the order the reader lists
    // them in.
    std::vector<std::string> Urls() const {
        std::vector<std::string> urls;
        for (const auto& e : reader.GetEntries()) urls.push_back(Narrow(e->m_url.str()));
        std::sort(urls.begin(), urls.end());
        return urls;
    }
    // Each note ends with a newline. An empty result means the scan produced no notes at all,
    // which several tests check with an exact comparison.
    std::string Notes() const {
        std::string all;
        for (const auto& n : reader.Notes()) all += Narrow(n) + "\n";
        return all;
    }
    // The saved bytes, or nothing with the reason in *result.
    std::optional<std::string> Save(const CCacheElement& e, const TempDir& out, SaveResult* result = nullptr) {
        // The file name carries the entry's index, so saves of several entries into one output
        // folder do not overwrite each other.
        const std::string target = out.Sub("saved-" + std::to_string(e.m_index));
        const SaveResult r = reader.SaveEntryAs(e, Wide(target), true);
        if (result) *result = r;
        // On refusal the target is not read. Callers see nullopt, and the code is available
        // through result.
        if (r != SaveResult::kSaved) return std::nullopt;
        return ReadFileBytes(target);
    }
};

// Reads a real browser-written sample rather than writer output, covering one inline body and one
// blob.
TEST(WebKitCache, ReadsTheCacheGnomeWebWrote) {
    // Two records GNOME Web 43.1 (WebKitGTK 2.50) wrote for a page that
    // fetched a 21-byte SWF (kept inline) and a 16 KiB MP3 (kept as a blob).
    const std::string folder = std::string(VANTREL_TEST_DATA) + "/epiphany43-webkit";
    Scanned s(folder);
    EXPECT_FALSE(s.reader.CacheUnreadable());
    EXPECT_EQ(s.Notes(), "");
    ASSERT_EQ(s.reader.GetEntries().size(), 2u);
    // The parent folder was given, yet the reader reports the WebKitCache folder inside it as the
    // one in use.
    EXPECT_EQ(Narrow(s.reader.CacheFolderInUse()), folder + "/WebKitCache");

    const CCacheElement* swf = s.Find("http://127.0.0.1:39359/game.swf");
    ASSERT_NE(swf, nullptr);
    EXPECT_EQ(swf->m_type, CT_SWF);
    EXPECT_EQ(swf->m_contentType, L"application/x-shockwave-flash");
    EXPECT_EQ(swf->m_size, 21);
    EXPECT_FALSE(swf->m_partial);
    EXPECT_TRUE(s.reader.NeedsExtraction(*swf));  // inline: shares its record
    EXPECT_EQ(swf->m_time, 1797149906);           // 2026-12-13 08:18:26 UTC, when it was stored
    TempDir out;
    // Built with an explicit length because the expected bytes contain NULs that a plain literal
    // would cut short.
    EXPECT_EQ(s.Save(*swf, out), std::string("FWS\x0a\x15\x00\x00\x00\x78\x00\x05\x5f\x00\x00\x0f\xa0\x00\x00\x18\x01\x00", 21));

    const CCacheElement* mp3 = s.Find("http://127.0.0.1:39359/song.mp3");
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->m_type, CT_MP3);
    EXPECT_EQ(mp3->m_size, 16527);
    EXPECT_FALSE(s.reader.NeedsExtraction(*mp3));  // the blob is the file as sent
    // The blob on disk, read directly, must match both the stated size and the bytes a save
    // yields.
    const std::string blob = ReadFileBytes(Narrow(s.reader.GetLocalPath(*mp3)));
    EXPECT_EQ(blob.size(), 16527u);
    EXPECT_EQ(blob.substr(0, 3), "ID3");
    EXPECT_EQ(s.Save(*mp3, out), blob);
}

// Covers every combination of inline and blob bodies, across the default partition and two named
// ones.
TEST(WebKitCache, ListsInlineAndBlobBodiesOfEveryPartitionWithTheirTypes) {
    TempDir dir;
    Writer w(dir.Sub("WebKitCache"));
    // In these cases bodies of 9000 bytes or fewer are expected inline and bodies of 17000 or more
    // in blobs, whatever the partition.
    struct Case {
        std::string name, mime;
        std::size_t size;
        std::string partition;
        ContentType type;
        bool inlined;
    } cases[] = {
        {"clip.mp4", "video/mp4", 40000, "", CT_MP4, false},
        {"clip.webm", "video/webm", 17000, "", CT_WEBM, false},
        {"song.mp3", "audio/mpeg", 9000, "http://other.example", CT_MP3, true},
        {"game.swf", "application/x-shockwave-flash", 36, "http://other.example", CT_SWF, true},
        {"movie.flv", "VIDEO/X-FLV", 20000, "http://third.example", CT_FLV, false},
        {"page.html", "text/html", 500, "", CT_HTML, true},
        {"noise", "application/octet-stream", 100, "", CT_UNKNOWN, true},
    };
    // Each body is seeded with the first character of its name, so the check at the end can
    // rebuild it.
    for (const Case& c : cases) w.Add({.url = kSite + c.name, .mimeType = c.mime, .body = Bytes(c.size, c.name[0]), .partition = c.partition});
    // A redirect and an empty answer hold nothing to recover.
    w.Add({.url = kSite + "moved.mp4", .mimeType = "video/mp4", .body = "x", .status = 301, .statusText = "Moved"});
    // An empty body; the count check below expects neither this nor the 301 answer to be listed.
    w.Add({.url = kSite + "empty.mp4", .mimeType = "video/mp4", .body = ""});

    // Only the parent of WebKitCache is passed, so the reader must find the cache folder inside
    // it.
    Scanned s(dir.path());  // the folder holding WebKitCache will do
    EXPECT_EQ(s.Notes(), "");
    ASSERT_EQ(s.reader.GetEntries().size(), std::size(cases));
    TempDir out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CCacheElement* e = s.Find(kSite + c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_type, c.type);
        EXPECT_EQ(e->m_size, static_cast<std::int64_t>(c.size));
        // Every record this writer produced carries this same stored time.
        EXPECT_EQ(e->m_time, 1797149753);
        EXPECT_EQ(s.reader.NeedsExtraction(*e), c.inlined);
        // Inline entries point into a Resource folder, and blob entries point at their record path
        // with "-blob" appended.
        EXPECT_NE(Narrow(e->m_localFile.str()).find(c.inlined ? "/Resource/" : "-blob"), std::string::npos);
        EXPECT_EQ(s.Save(*e, out), Bytes(c.size, c.name[0]));
    }
}

TEST(WebKitCache, EqualBodiesShareOneBlobAndALostLinkFallsBackToIt) {
    TempDir dir;
    Writer w(dir.Sub("WebKitCache"));
    const std::string body = Bytes(30000, 'v');
    // Add returns the record's path, and the blob link sits beside it at that path plus "-blob".
    const std::string a = w.Add({.url = kSite + "a.mp4", .mimeType = "video/mp4", .body = body});
    const std::string b = w.Add({.url = kSite + "b.mp4", .mimeType = "video/mp4", .body = body});
    struct stat st{};
    ASSERT_EQ(::stat((a + "-blob").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 3u);  // Blobs/<digest> and both records' links
    // Removing b's link leaves the body reachable only through the shared copy under Blobs.
    ASSERT_EQ(::unlink((b + "-blob").c_str()), 0);

    Scanned s(dir.Sub("WebKitCache"));
    EXPECT_EQ(s.Notes(), "");
    ASSERT_EQ(s.Urls(), (std::vector<std::string>{kSite + "a.mp4", kSite + "b.mp4"}));
    const CCacheElement* lost = s.Find(kSite + "b.mp4");
    // With its own link gone, the entry's local file falls back to the shared copy in the version
    // folder's Blobs folder.
    EXPECT_NE(Narrow(lost->m_localFile.str()).find("Version 17/Blobs/"), std::string::npos);
    TempDir out;
    EXPECT_EQ(s.Save(*lost, out), body);
    EXPECT_EQ(s.Save(*s.Find(kSite + "a.mp4"), out), body);
}

TEST(WebKitCache, ReadsSixteenBitTextAndMarksAShortBodyPartial) {
    TempDir dir;
    Writer w(dir.Sub("WebKitCache"));
    w.Add({.url = kSite + "wide.webm", .mimeType = "video/webm", .body = Bytes(100, 'w'), .sixteenBitUrl = true});
    // The record states 5000 bytes but holds 1000, so the entry is partial: m_size is 1000 and
    // m_totalSize is 5000.
    w.Add({.url = kSite + "cut.mp4", .mimeType = "video/mp4", .body = Bytes(1000, 'c'), .contentLength = 5000});
    Scanned s(dir.Sub("WebKitCache"));
    ASSERT_NE(s.Find(kSite + "wide.webm"), nullptr);
    const CCacheElement* cut = s.Find(kSite + "cut.mp4");
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->m_partial);
    EXPECT_EQ(cut->m_size, 1000);
    EXPECT_EQ(cut->m_totalSize, 5000);
}

TEST(WebKitCache, EveryCutOfARecordIsRefusedWithoutHarm) {
    // Builds one record's bytes in memory, for storage version 17 with a fixed salt, along with
    // where its header starts and how long it is.
    const Writer::Record record = Writer::RecordBytes(
        {.url = kSite + "a.swf", .mimeType = "application/x-shockwave-flash", .body = Bytes(36, 's')}, 17, "saltsalt");
    const auto* p = reinterpret_cast<const unsigned char*>(record.bytes.data());
    CWebKitRecord whole;
    ASSERT_EQ(whole.DecodeMetadata(p, record.bytes.size()), CWebKitRecord::Result::kOk);
    EXPECT_EQ(whole.headerOffset, record.headerOffset);
    ASSERT_EQ(whole.DecodeHeader(p + record.headerOffset, record.headerSize), CWebKitRecord::Result::kOk);
    EXPECT_EQ(whole.status, 200);
    EXPECT_NE(whole.head.find("Content-Type: application/x-shockwave-flash\r\n"), std::string::npos);
    // Every prefix shorter than the header offset must be reported as truncated, from zero bytes
    // up to one byte short.
    for (std::size_t n = 0; n < record.headerOffset; ++n) {
        CWebKitRecord r;
        EXPECT_EQ(r.DecodeMetadata(p, n), CWebKitRecord::Result::kTruncated) << n;
    }
    // The reader stops after the status code; what follows (and the whole
    // header) the salted digest in the metadata vouches for.
    const std::size_t statusEnd = record.headerSize - 24 - 20;
    for (std::size_t n = 0; n < statusEnd; ++n) {
        CWebKitRecord r;
        // Any result other than kOk is accepted here, not only kTruncated.
        EXPECT_NE(r.DecodeHeader(p + record.headerOffset, n), CWebKitRecord::Result::kOk) << n;
    }
}

// A cache whose one bad record is changed by change; the good record beside
// it must still be listed, the bad one left out and named in the notes.
struct Hostile {
    // Label for SCOPED_TRACE.
    const char* name;
    // The response written as the bad record before change runs.
    Response bad;
    // Runs on the bad record's path after writing. The temporary folder is passed so it can place
    // files outside the cache.
    std::function<void(const std::string& record, const TempDir& dir)> change;
    const char* note;  // a part of the note expected
};

// Each case gets a fresh cache holding the good record and one bad one.
TEST(WebKitCache, LeavesOutHostileRecordsWithANoteAndReadsTheRest) {
    const std::string bigBody = Bytes(20000, 'b');
    // Both bodies are 20000 bytes, so they are kept as blobs. Only good.mp4 gets bigBody, which
    // the final save is compared against.
    const auto mp4 = [&](std::string name) {
        return Response{.url = kSite + name, .mimeType = "video/mp4", .body = name == "good.mp4" ? bigBody : Bytes(20000, 'x')};
    };
    const auto swf = [&](std::string name) {
        return Response{.url = kSite + name, .mimeType = "application/x-shockwave-flash", .body = Bytes(36, 's')};
    };
    const auto nothing = [](const std::string&, const TempDir&) {};
    // Writes 20000 bytes at the temporary root, outside WebKitCache. That matches the stated blob
    // size, so a size check alone does not reject it.
    const auto secretFile = [](const TempDir& dir) {
        const std::string secret = dir.Sub("secret.mp4");
        WriteFileBytes(secret, std::string(20000, 'S'));
        return secret;
    };
    // Two stated header sizes and two stated body sizes hit different limits. 2^40 and 2^62 exceed
    // any record, 100000 runs past the file, and 2^33 exceeds the file.
    const Hostile cases[] = {
        {"absurd header length", [&] { auto r = swf("a.swf"); r.statedHeaderSize = std::uint64_t{1} << 40; return r; }(),
         nothing, "size larger than any record"},
        {"header beyond the file", [&] { auto r = swf("a.swf"); r.statedHeaderSize = 100000; return r; }(), nothing,
         "head reaches past the end of their file"},
        {"absurd inline body", [&] { auto r = swf("a.swf"); r.statedBodySize = std::uint64_t{1} << 33; return r; }(),
         nothing, "body larger than their file"},
        {"absurd body beyond any", [&] { auto r = swf("a.swf"); r.statedBodySize = std::uint64_t{1} << 62; return r; }(),
         nothing, "size larger than any record"},
        {"truncated record", swf("a.swf"),
         [](const std::string& record, const TempDir&) { ::truncate(record.c_str(), 100); }, "cut short"},
        {"spoilt checksum", swf("a.swf"),
         [](const std::string& record, const TempDir&) {
             std::string bytes = ReadFileBytes(record);
             // Flipping one bit inside the record must break its checksum.
             bytes[40] ^= 1;
             WriteFileBytes(record, bytes);
         },
         "checksum does not match"},
        {"record is a FIFO", swf("a.swf"),
         [](const std::string& record, const TempDir&) {
             ::unlink(record.c_str());
             ::mkfifo(record.c_str(), 0600);
         },
         "FIFOs"},
        {"blob link is a FIFO", mp4("a.mp4"),
         [](const std::string& record, const TempDir&) {
             ::unlink((record + "-blob").c_str());
             ::mkfifo((record + "-blob").c_str(), 0600);
         },
         "link (which may lead out of the cache), a FIFO"},
        {"blob link leads out of the cache", mp4("a.mp4"),
         [&](const std::string& record, const TempDir& dir) {
             ::unlink((record + "-blob").c_str());
             // An absolute link from the blob's place to the file outside the cache.
             ASSERT_EQ(::symlink(secretFile(dir).c_str(), (record + "-blob").c_str()), 0);
         },
         "link (which may lead out of the cache)"},
        {"blob link climbs out with ..", mp4("a.mp4"),
         [&](const std::string& record, const TempDir& dir) {
             secretFile(dir);
             ::unlink((record + "-blob").c_str());
             // A relative link whose ".." steps climb from the record's folder up to the file at
             // the temporary root.
             ASSERT_EQ(::symlink("../../../../../secret.mp4", (record + "-blob").c_str()), 0);
         },
         "link (which may lead out of the cache)"},
        {"blob of another size", mp4("a.mp4"),
         [](const std::string& record, const TempDir&) { ::truncate((record + "-blob").c_str(), 10); },
         "not of the size their record states"},
        {"record under another key's name", swf("a.swf"),
         [](const std::string& record, const TempDir&) {
             ::rename(record.c_str(), (record.substr(0, record.size() - 40) + std::string(40, 'A')).c_str());
         },
         "checksum does not match or that are not records"},
    };
    // A fresh folder per case, so one case's changes cannot affect the next.
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Writer w(dir.Sub("WebKitCache"));
        w.Add(mp4("good.mp4"));
        const std::string bad = w.Add(c.bad);
        c.change(bad, dir);
        Scanned s(dir.Sub("WebKitCache"));
        // One bad record never makes the whole cache unreadable.
        EXPECT_FALSE(s.reader.CacheUnreadable());
        EXPECT_EQ(s.Urls(), std::vector<std::string>{kSite + "good.mp4"});
        EXPECT_NE(s.Notes().find(c.note), std::string::npos) << s.Notes();
        TempDir out;
        // The good entry must still save byte for byte beside the bad one.
        EXPECT_EQ(s.Save(*s.Find(kSite + "good.mp4"), out), bigBody);
    }
}

TEST(WebKitCache, APartitionFolderThatIsALinkIsNotFollowed) {
    TempDir dir, elsewhere;
    Writer w(dir.Sub("WebKitCache"));
    w.Add({.url = kSite + "good.mp4", .mimeType = "video/mp4", .body = "good", .partition = "a"});
    // A whole partition elsewhere, linked in.
    Writer other(elsewhere.Sub("WebKitCache"), 17, w.Salt());
    const std::string record = other.Add({.url = kSite + "far.mp4", .mimeType = "video/mp4", .body = "far", .partition = "b"});
    // Two parent steps go from the record file up to its partition folder.
    const std::string partition = std::filesystem::path(record).parent_path().parent_path().string();
    const std::string name = std::filesystem::path(partition).filename().string();
    // The link takes the partition's own name inside w's Records folder, where a real partition
    // would sit.
    ASSERT_EQ(::symlink(partition.c_str(), (w.VersionFolder() + "/Records/" + name).c_str()), 0);
    Scanned s(dir.Sub("WebKitCache"));
    EXPECT_EQ(s.Urls(), std::vector<std::string>{kSite + "good.mp4"});
    EXPECT_NE(s.Notes().find("is a link"), std::string::npos) << s.Notes();
}

TEST(WebKitCache, AnUnknownVersionIsNamedAndAloneMakesTheCacheUnreadable) {
    TempDir dir;
    Writer old(dir.Sub("WebKitCache"), 16);
    old.Add({.url = kSite + "old.mp4", .mimeType = "video/mp4", .body = "old"});
    {
        Scanned s(dir.Sub("WebKitCache"));
        // With only an unknown version present, the cache is unreadable and nothing is listed.
        EXPECT_TRUE(s.reader.CacheUnreadable());
        EXPECT_TRUE(s.reader.GetEntries().empty());
        EXPECT_NE(s.Notes().find("/WebKitCache/Version 16: a storage version this reader does not know (it reads Version 17)"),
                  std::string::npos)
            << s.Notes();
    }
    Writer current(dir.Sub("WebKitCache"), 17);
    current.Add({.url = kSite + "new.mp4", .mimeType = "video/mp4", .body = "new"});
    Scanned s(dir.Sub("WebKitCache"));
    EXPECT_FALSE(s.reader.CacheUnreadable());
    EXPECT_EQ(s.Urls(), std::vector<std::string>{kSite + "new.mp4"});
    // The unknown version is still named in the notes once a known version is readable.
    EXPECT_NE(s.Notes().find("Version 16"), std::string::npos);
    // A record of version 16 inside the folder of 17 is no record of 17.
    std::filesystem::copy(old.VersionFolder() + "/Records", current.VersionFolder() + "/Records",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    Scanned mixed(dir.Sub("WebKitCache"));
    EXPECT_EQ(mixed.Urls(), std::vector<std::string>{kSite + "new.mp4"});
    EXPECT_NE(mixed.Notes().find("records of another storage version"), std::string::npos) << mixed.Notes();
}

TEST(WebKitCache, WithoutItsSaltTheCacheIsReadButNotChecked) {
    TempDir dir;
    Writer w(dir.Sub("WebKitCache"));
    w.Add({.url = kSite + "a.mp4", .mimeType = "video/mp4", .body = Bytes(20000, 'a')});
    // With the salt file gone, records are still listed and saved, and the notes say no salt file
    // was found.
    ASSERT_EQ(::unlink((w.VersionFolder() + "/salt").c_str()), 0);
    Scanned s(dir.Sub("WebKitCache"));
    EXPECT_EQ(s.Urls(), std::vector<std::string>{kSite + "a.mp4"});
    EXPECT_NE(s.Notes().find("no salt file"), std::string::npos);
    TempDir out;
    EXPECT_EQ(s.Save(*s.Find(kSite + "a.mp4"), out), Bytes(20000, 'a'));
}

TEST(WebKitCache, ASaveRefusesAnEntryTheBrowserChangedSinceTheScan) {
    struct Case {
        const char* name;
        std::function<void(Writer&, const std::string& record)> change;
        SaveResult result;
    } cases[] = {
        {"record stored again with another body",
         [](Writer& w, const std::string&) { w.Add({.url = kSite + "a.mp4", .mimeType = "video/mp4", .body = Bytes(20000, 'z')}); },
         SaveResult::kEntryChanged},
        {"blob's bytes changed in place",
         [](Writer&, const std::string& record) {
             std::string bytes = ReadFileBytes(record + "-blob");
             // Changes one blob byte without changing its size.
             bytes[100] ^= 1;
             WriteFileBytes(record + "-blob", bytes);
         },
         SaveResult::kEntryChanged},
        {"record removed", [](Writer&, const std::string& record) { ::unlink(record.c_str()); }, SaveResult::kEntryChanged},
        {"blob replaced by a link out",
         [](Writer&, const std::string& record) {
             ::unlink((record + "-blob").c_str());
             ::symlink("/dev/zero", (record + "-blob").c_str());
         },
         SaveResult::kSourceLeadsOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Writer w(dir.Sub("WebKitCache"));
        const std::string record = w.Add({.url = kSite + "a.mp4", .mimeType = "video/mp4", .body = Bytes(20000, 'a')});
        Scanned s(dir.Sub("WebKitCache"));
        ASSERT_EQ(s.reader.GetEntries().size(), 1u);
        c.change(w, record);
        TempDir out;
        // Starts as kSaved, so the check below passes only if Save wrote a refusal code into it.
        SaveResult result = SaveResult::kSaved;
        EXPECT_EQ(s.Save(*s.reader.GetEntries()[0], out, &result), std::nullopt);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(std::filesystem::is_empty(out.path()));  // nothing left behind
    }
}

TEST(WebKitCache, NamesTheCacheFolderWithinWhatAUserNames) {
    TempDir dir;
    Writer w(dir.Sub("epiphany/WebKitCache"));
    const std::string cache = dir.Sub("epiphany/WebKitCache");
    // The cache folder itself, the same with a trailing slash, its parent, and its version folder
    // all resolve to the same cache folder.
    for (const std::string& named : {cache, cache + "/", dir.Sub("epiphany"), w.VersionFolder()})
        EXPECT_EQ(Narrow(CWebKitCache::ResolveCacheFolder(Wide(named))), cache) << named;
    EXPECT_TRUE(CWebKitCache::IsCacheFolder(Wide(cache)));
    // The temporary root holds the cache two levels down, not directly, so it is not itself a
    // cache folder.
    EXPECT_FALSE(CWebKitCache::IsCacheFolder(Wide(dir.path())));
    // Under a fake home, the default is the epiphany/WebKitCache folder inside the home's cache
    // folder.
    FakeHome home;
    EXPECT_EQ(Narrow(CWebKitCache::DefaultCacheFolder()), home.cache() + "/epiphany/WebKitCache");
}

}  // namespace
