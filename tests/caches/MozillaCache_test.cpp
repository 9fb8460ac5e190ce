/*
 * Exercises CMozillaCache against cache folders built by FirefoxCacheWriter. In these folders a
 * map of fixed-size records points either into three block files or into separate files, and each
 * test checks what the scan lists and where each entry's bytes are found. Scans run in the fixed
 * order: set folder, SafeOpen, LoadEntries, Close. Copies then run on the closed reader, which
 * must be closed again afterwards. Entry records are also decoded alone through the static
 * ReadEntryRecord, and the open tests count process descriptors to see that every opened file is
 * released.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "caches/firefox/MozillaCache.h"
#include "platform/FileSystem.h"
#include "support/FirefoxCacheWriter.h"
#include "support/TestSupport.h"

using namespace std::string_literals;
using testing_support::FirefoxCacheWriter;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::Wide;
using testing_support::WriteFileBytes;
using Element = CMozillaCache::CMozillaCacheElement;

namespace {

// A reader over a cache folder after a scan as the document runs it.
struct Scanned {
    // LoadEntries reads nothing on a reader that is not open, so a failed SafeOpen would look like
    // an empty map; opened keeps the result so a test can tell the two apart. Close runs before
    // any test copies, so each copy starts from a closed reader.
    explicit Scanned(const TempDir& dir, const std::string& sub = "cache") {
        cache.SetCacheFolder(Wide(dir.Sub(sub)));
        opened = cache.SafeOpen();
        cache.LoadEntries();
        cache.Close();
    }
    // The dynamic_cast to a reference throws std::bad_cast if the stored entry is not a
    // CMozillaCacheElement, and at() throws std::out_of_range past the end, so a wrong count or
    // kind fails the test instead of reading a stray element.
    const Element& at(std::size_t i) const { return dynamic_cast<const Element&>(*cache.GetEntries().at(i)); }
    std::size_t size() const { return cache.GetEntries().size(); }
    CMozillaCache cache;
    bool opened = false;
};

// An empty head means no metadata text at all, not an empty HTTP head; every record gets the same
// time word, 1300000000, which later expectations compare against.
std::string Record(const std::string& key, std::uint32_t size, const std::string& head = "") {
    return FirefoxCacheWriter::EntryRecord(key, head.empty() ? "" : FirefoxCacheWriter::HttpMetadata(head), size,
                                           1300000000);
}

// Decodes raw bytes with no cache folder at all; only bytes.size() bytes are offered to the
// decoder.
Element Decode(const std::string& bytes) {
    Element element;
    CMozillaCache::ReadEntryRecord(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), element);
    return element;
}

// Counts the names listed under /proc/self/fd, which include ".", ".." and the descriptor of this
// listing itself; tests compare only differences between two counts, so those extra names cancel.
// If the folder cannot be opened the count is 0.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// Three used records surround one with key 0, and ten bytes too few for a whole record follow
// them. Only the three used records are listed, in file order. m_index counts listed entries
// rather than map slots, so the third listed entry has index 2 although it is the fourth record.
TEST(MozillaCacheMap, WalksUsedRecordsInFileOrderAndIgnoresATrailingPiece) {
    TempDir dir;
    FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://a/1.flv", .mime = "video/x-flv", .data = "one"});
    w.AddMapRecord(0, w.BlockLocation(1, 40, 1), w.BlockLocation(1, 0, 1));  // empty record, key 0
    w.Add({.hash = 0x22222222, .url = "http://a/2.mp3", .mime = "audio/mpeg", .data = "two"});
    w.Add({.hash = 0x33333333, .url = "http://a/3.swf", .mime = "application/x-shockwave-flash", .data = "three"});
    w.Map() += std::string(10, '\x7F');  // a half-written record
    w.WriteTo(dir.Sub("cache"));

    Scanned s(dir);
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s.at(0).m_url, L"http://a/1.flv");
    EXPECT_EQ(s.at(1).m_url, L"http://a/2.mp3");
    EXPECT_EQ(s.at(2).m_url, L"http://a/3.swf");
    // The type comes from the audio/mpeg MIME type in the response head.
    EXPECT_EQ(s.at(1).m_type, CT_MP3);
    EXPECT_EQ(s.at(2).m_index, 2u);
    // The size is the record's data size, here 5, the length of "three".
    EXPECT_EQ(s.at(2).m_size, 5);
    EXPECT_EQ(s.at(0).m_time, 1300000000);
}

// The map is cut to each of these lengths, from an empty file up to 291 bytes; none yields an
// entry, yet SafeOpen still succeeds on every one.
TEST(MozillaCacheMap, AMapOfOnlyAHeaderOrShorterGivesNoEntries) {
    for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{275}, std::size_t{276}, std::size_t{291}}) {
        TempDir dir;
        FirefoxCacheWriter w;
        w.Add({.hash = 1, .url = "http://a/1.flv", .mime = "video/x-flv", .data = "x"});
        w.Map().resize(size);
        w.WriteTo(dir.Sub("cache"));
        Scanned s(dir);
        EXPECT_TRUE(s.opened);
        EXPECT_EQ(s.size(), 0u) << size;
    }
}

// A data location packs the block file number, the first block and the block count. The reader
// turns them into offset = header size + first block × block size and length = blocks × block
// size. Under the early layout, file 2 from block 5 for two blocks gives 4096 + 5 × 1024 = 9216
// and 2 × 1024 = 2048. The later layout gives file 1 a 16384-byte header, so block 3 starts at
// 16384 + 3 × 256 = 17152.
TEST(MozillaCacheMap, DecodesBlockLocationsUnderBothLayouts) {
    struct Case {
        std::uint32_t version;
        int file;
        std::uint32_t firstBlock, blocks;
        const wchar_t* name;
        std::uint32_t offset, length;
    };
    const Case cases[] = {
        {FirefoxCacheWriter::kEarlyVersion, 2, 5, 2, L"_CACHE_002_", 5 * 1024 + 4096, 2048},
        {FirefoxCacheWriter::kEarlyVersion, 1, 0, 1, L"_CACHE_001_", 4096, 256},
        {FirefoxCacheWriter::kEarlyVersion, 3, 0x10, 4, L"_CACHE_003_", 16 * 4096 + 4096, 16384},
        {FirefoxCacheWriter::kLaterVersion, 1, 3, 1, L"_CACHE_001_", 3 * 256 + 16384, 256},
        {FirefoxCacheWriter::kLaterVersion, 2, 5, 2, L"_CACHE_002_", 5 * 1024 + 4096, 2048},
        {FirefoxCacheWriter::kLaterVersion, 3, 1, 3, L"_CACHE_003_", 4096 + 1024, 12288},
    };
    for (const Case& c : cases) {
        TempDir dir;
        FirefoxCacheWriter w(c.version);
        // The metadata sits at block 100 of file 1, clear of the data spans the cases place, so
        // only the data location changes from case to case.
        const std::uint32_t meta = w.PutInBlocks(1, 100, Record("HTTP:http://x/v.flv", 10));
        // Bits 26-27 and 30-31 carry nothing for the reader.
        const std::uint32_t data = FirefoxCacheWriter::BlockLocation(c.file, c.firstBlock, c.blocks) | 0x4C000000;
        // Extra high bits are set in the data location; the expected file, offset and length must
        // come out the same as without them.
        w.AddMapRecord(0x0A1B2C3D, data, meta);
        w.WriteTo(dir.Sub("cache"));
        Scanned s(dir);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s.at(0).m_localFile, c.name);
        EXPECT_EQ(s.at(0).m_dataFile, static_cast<std::uint32_t>(c.file));
        EXPECT_EQ(s.at(0).m_dataOffset, c.offset) << c.version << " file " << c.file;
        EXPECT_EQ(s.at(0).m_dataLength, c.length);
        // Block data has no file of its own, so every one of these spans needs extraction.
        EXPECT_TRUE(s.cache.NeedsExtraction(s.at(0)));
    }
}

// A separate file's name is the hash as eight upper-case hex digits, then 'd', then the generation
// as two hex digits, so 0x0A1B2C3D with generation 12 gives 0A1B2C3Dd0C. The hashed form splits
// the hash after its first and third digits into folders, so 0x01234567 gives 0/12/34567d01.
TEST(MozillaCacheMap, NamesSeparateFilesWithAHexadecimalGeneration) {
    EXPECT_EQ(CMozillaCache::SeparateFileName(0x0A1B2C3D, 1), L"0A1B2C3Dd01");
    EXPECT_EQ(CMozillaCache::SeparateFileName(0x0A1B2C3D, 12), L"0A1B2C3Dd0C");
    EXPECT_EQ(CMozillaCache::SeparateFileName(0x0A1B2C3D, 0xFF), L"0A1B2C3DdFF");
    EXPECT_EQ(CMozillaCache::HashedSeparateFileName(0x01234567, 1), L"0/12/34567d01");
    EXPECT_EQ(CMozillaCache::HashedSeparateFileName(0xFEDCBA98, 0x1A), L"F/ED/CBA98d1A");

    // Through the walk: generation 12 names a file that exists and can be
    // copied, and is not mistaken for block data.
    TempDir dir;
    FirefoxCacheWriter w;
    // As the expectations below show, dataFile 0 puts the data in a separate file whose name
    // carries generation 12.
    w.Add({.hash = 0x0A1B2C3D, .url = "http://a/big.flv", .mime = "video/x-flv", .data = "separate bytes",
           .dataFile = 0, .generation = 12});
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.at(0).m_localFile, L"0A1B2C3Dd0C");
    // The separate file already exists on disk, so it needs no extraction and GetLocalPath points
    // straight at it inside the cache folder.
    EXPECT_FALSE(s.cache.NeedsExtraction(s.at(0)));
    EXPECT_EQ(s.cache.GetLocalPath(s.at(0)), Wide(dir.Sub("cache/0A1B2C3Dd0C")));
    // The copy opens whatever it needs by itself, and the reader is closed again when it returns.
    EXPECT_TRUE(s.cache.SafeCopyEntry(Wide(dir.Sub("out.flv")), s.at(0)));
    EXPECT_EQ(ReadFileBytes(dir.Sub("out.flv")), "separate bytes");
    EXPECT_FALSE(s.cache.IsOpen());
}

// Under the later layout the flat name is tried first, then the hashed folders, and the flat name
// is kept when neither file exists. Under the early layout only the flat name is used, even when a
// hashed file is present.
TEST(MozillaCacheMap, FindsSeparateFilesInHashedFoldersOfLaterCaches) {
    struct Case {
        std::uint32_t version;
        bool writeFlat, writeHashed;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {FirefoxCacheWriter::kLaterVersion, false, true, L"0/12/34567d01"},
        {FirefoxCacheWriter::kLaterVersion, true, true, L"01234567d01"},   // the flat name wins when there
        {FirefoxCacheWriter::kLaterVersion, false, false, L"01234567d01"},
        {FirefoxCacheWriter::kEarlyVersion, false, true, L"01234567d01"},  // early caches are flat
    };
    for (const Case& c : cases) {
        TempDir dir;
        FirefoxCacheWriter w(c.version);
        // The data location names a separate file of generation 1, and the metadata is appended to
        // block file 1 with a data size of 1.
        w.AddMapRecord(0x01234567, w.SeparateLocation(1), w.AppendToBlocks(1, Record("HTTP:http://a/v.flv", 1)));
        if (c.writeFlat) w.AddFile(FirefoxCacheWriter::FlatName(0x01234567, 1), "d");
        if (c.writeHashed) w.AddFile(FirefoxCacheWriter::HashedName(0x01234567, 1), "d");
        w.WriteTo(dir.Sub("cache"));
        Scanned s(dir);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s.at(0).m_localFile, c.expected) << c.version << c.writeFlat << c.writeHashed;
    }
}

// Separate files, flat or in hashed folders, that are links leading out of
// the cache are not listed; links that stay inside are.
TEST(MozillaCacheMap, SeparateFilesLeadingOutOfTheCacheAreNotListed) {
    TempDir dir;
    WriteFileBytes(dir.Sub("secret/passwd"), "root:x:0:0");
    WriteFileBytes(dir.Sub("secret/2/34/56789d01"), "root:x:0:0");
    FirefoxCacheWriter w(FirefoxCacheWriter::kLaterVersion);
    // Each of the four hashes has separate data of generation 1. 0x11111111 has a real file;
    // 0x12345678 has a flat link to a file outside; 0x23456789 has a hashed name whose folder 2
    // links outside; 0x34567890 has a flat link to the first file. Only the first and the last are
    // listed.
    const std::uint32_t hashes[] = {0x11111111, 0x12345678, 0x23456789, 0x34567890};
    for (std::uint32_t hash : hashes)
        w.AddMapRecord(hash, w.SeparateLocation(1), w.AppendToBlocks(1, Record("HTTP:http://a/" + std::to_string(hash), 1)));
    w.AddFile(FirefoxCacheWriter::FlatName(0x11111111, 1), "inside");
    w.WriteTo(dir.Sub("cache"));
    const std::string cache = dir.Sub("cache/");
    ASSERT_EQ(::symlink("../secret/passwd", (cache + FirefoxCacheWriter::FlatName(0x12345678, 1)).c_str()), 0);
    ASSERT_EQ(::symlink("../secret/2", (cache + "2").c_str()), 0);  // hashed folder 2 leads out
    ASSERT_EQ(::symlink(FirefoxCacheWriter::FlatName(0x11111111, 1).c_str(),
                        (cache + FirefoxCacheWriter::FlatName(0x34567890, 1)).c_str()), 0);
    Scanned s(dir);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at(0).m_url, L"http://a/" + std::to_wstring(0x11111111));
    EXPECT_EQ(s.at(1).m_url, L"http://a/" + std::to_wstring(0x34567890));
    // The copy follows the inside link and yields the first file's bytes.
    EXPECT_TRUE(s.cache.SafeCopyEntry(Wide(dir.Sub("out")), s.at(1)));
    EXPECT_EQ(ReadFileBytes(dir.Sub("out")), "inside");
}

// Records another program appends to the map after the cache was opened
// are not read: the walk ends at the size the map had then.
TEST(MozillaCacheMap, TheWalkEndsAtTheMapsSizeWhenItWasOpened) {
    // The map is opened first and only then grows by one record; LoadEntries must stop at the size
    // SafeOpen saw, so the list keeps one entry.
    TempDir dir;
    FirefoxCacheWriter w;
    w.Add({.hash = 0x11111111, .url = "http://a/1.flv", .mime = "video/x-flv", .data = "1"});
    w.WriteTo(dir.Sub("cache"));
    CMozillaCache cache;
    cache.SetCacheFolder(Wide(dir.Sub("cache")));
    ASSERT_TRUE(cache.SafeOpen());
    // A record naming the same entry again under another hash: read, it
    // would be listed.
    std::string added = w.Map().substr(w.Map().size() - 16);
    added[0] = '\x22';
    std::FILE* map = std::fopen(dir.Sub("cache/_CACHE_MAP_").c_str(), "ab");
    ASSERT_NE(map, nullptr);
    std::fwrite(added.data(), 1, added.size(), map);
    std::fclose(map);
    cache.LoadEntries();
    cache.Close();
    ASSERT_EQ(cache.GetEntries().size(), 1u);
    EXPECT_EQ(cache.GetEntries()[0]->m_url, L"http://a/1.flv");
}

// The separate-metadata record is listed with URL, size and type empty and only its flat local
// name set. Of the block records, the HTTPS key, the FTP key and the zero data size are all
// dropped. That leaves two entries, the second being the HTTP key with size 9.
TEST(MozillaCacheMap, KeepsRecordsWithSeparateMetadataAndDropsUnusableOnes) {
    TempDir dir;
    FirefoxCacheWriter w;
    w.AddMapRecord(0x01010101, w.SeparateLocation(1), w.SeparateLocation(1));  // record in a separate file
    w.AddMapRecord(0x02020202, w.BlockLocation(1, 60, 1), w.AppendToBlocks(1, Record("HTTPS:https://a/v.flv", 9)));
    w.AddMapRecord(0x03030303, w.BlockLocation(1, 60, 1), w.AppendToBlocks(1, Record("FTP:ftp://a/v.flv", 9)));
    w.AddMapRecord(0x04040404, w.BlockLocation(1, 60, 1), w.AppendToBlocks(1, Record("HTTP:http://a/v.flv", 0)));
    w.AddMapRecord(0x05050505, w.BlockLocation(1, 60, 1), w.AppendToBlocks(1, Record("HTTP:http://a/ok.flv", 9)));
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at(0).m_url, L"");
    EXPECT_EQ(s.at(0).m_size, 0);
    EXPECT_EQ(s.at(0).m_type, CT_UNKNOWN);
    EXPECT_EQ(s.at(0).m_localFile, L"01010101d01");
    EXPECT_EQ(s.at(1).m_url, L"http://a/ok.flv");
}

TEST(MozillaCacheMap, SpansPastTheEndNeverReuseAnEarlierRecordsBytes) {
    TempDir dir;
    FirefoxCacheWriter w;
    w.Add({.hash = 1, .url = "http://a/first.flv", .mime = "video/x-flv", .data = "x"});
    // Metadata far past the end of _CACHE_001_, and one that the end cuts
    // inside its header: neither may be decoded from the buffer's leftovers.
    w.AddMapRecord(2, w.BlockLocation(1, 2, 1), w.BlockLocation(1, 5000, 2));
    const std::string cut = Record("HTTP:http://a/cut.flv", 7);
    w.AddMapRecord(3, w.BlockLocation(1, 2, 1), w.PutInBlocks(1, 200, cut));
    // The file keeps its header, 200 full blocks and 20 bytes of block 200. That is fewer than the
    // 36 header bytes an entry record needs, so record 3 cannot be decoded.
    w.Block(1).resize(w.HeaderSize(1) + 200 * 256 + 20);
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.at(0).m_url, L"http://a/first.flv");
}

// The metadata is read in the order of the block files, several records at
// a time; the list keeps the map's order, and each entry its own record,
// wherever the records lie: far apart, next to each other, in another file,
// shared by two map records, or cut by the end of the file.
TEST(MozillaCacheMap, ListsInTheMapsOrderWhereverTheRecordsLie) {
    TempDir dir;
    FirefoxCacheWriter w(FirefoxCacheWriter::kLaterVersion);
    struct Placed {
        std::uint32_t hash;
        int file;
        std::uint32_t block;
    };
    // Blocks of 1 KiB in file 2: 3000 lies past a window of the first read.
    const Placed placed[] = {{0x10, 1, 900}, {0x20, 2, 3000}, {0x30, 1, 3}, {0x40, 1, 4},
                             {0x50, 2, 1},   {0x60, 1, 2},    {0x70, 1, 901}};
    for (const Placed& p : placed) {
        const std::string record = Record("HTTP:http://a/" + std::to_string(p.hash) + ".flv", p.hash);
        // Records in file 1 take two 256-byte blocks and those in file 2 one 1024-byte block. Each
        // record's data size is its hash, so the sizes checked below are 16, 32 and so on.
        w.AddMapRecord(p.hash, w.SeparateLocation(1), w.PutInBlocks(p.file, p.block, record, p.file == 1 ? 2 : 1));
    }
    w.AddMapRecord(0x80, w.SeparateLocation(1), w.BlockLocation(1, 3, 2));  // the record of 0x30 again
    const std::string cut = Record("HTTP:http://a/cut.flv", 5);
    w.AddMapRecord(0x90, w.SeparateLocation(1), w.PutInBlocks(1, 950, cut));
    // Record 0x90's block 950 keeps only 40 bytes, and 0x90 is not among the expected URLs.
    w.Block(1).resize(w.HeaderSize(1) + 950 * 256 + 40);
    w.WriteTo(dir.Sub("cache"));

    Scanned s(dir);
    std::vector<std::wstring> urls;
    for (std::size_t i = 0; i < s.size(); ++i) urls.push_back(s.at(i).m_url.str());
    // The hashes 0x10 to 0x70 appear in decimal in the URLs, then 0x80 repeats 0x30's URL, 48.
    const std::vector<std::wstring> expected = {L"http://a/16.flv", L"http://a/32.flv", L"http://a/48.flv",
                                                L"http://a/64.flv", L"http://a/80.flv", L"http://a/96.flv",
                                                L"http://a/112.flv", L"http://a/48.flv"};
    EXPECT_EQ(urls, expected);
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s.at(i).m_index, i);
        // Entry 7 is 0x80, which decodes 0x30's record and so carries its data size 0x30; every
        // other entry carries its own hash.
        EXPECT_EQ(s.at(i).m_size, i == 7 ? 0x30 : static_cast<std::int64_t>(placed[i].hash)) << i;
    }
}

TEST(MozillaCacheMap, ABlockFileShorterThanItsHeaderGivesNoRecordsFromIt) {
    TempDir dir;
    FirefoxCacheWriter w;
    w.Add({.hash = 1, .url = "http://a/1.flv", .mime = "video/x-flv", .data = "x", .metaFile = 2});
    w.Add({.hash = 2, .url = "http://a/2.flv", .mime = "video/x-flv", .data = "y", .metaFile = 1});
    // File 2 is cut to 100 bytes, less than its 4096-byte header, so the entry whose metadata
    // lives there is dropped while the one in file 1 stays.
    w.Block(2).resize(100);
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.at(0).m_url, L"http://a/2.flv");
}

// Files 1 and 3 get different header sizes, so each file's layout has to be chosen on its own.
// Entry 1's data starts at block 0 of file 3, at 4096 after the early header. Entry 2's data is at
// block 1 of file 1, at 16384 + 256 after the later header, behind entry 1's one-block metadata.
TEST(MozillaCacheMap, PicksTheBlockFileLayoutOfAnInBetweenVersionFromItsFirstRecord) {
    TempDir dir;
    FirefoxCacheWriter w(0x00010010);
    w.SetLaterHeader(1, true);   // records in file 1 follow a 16384-byte header
    w.SetLaterHeader(3, false);  // and in file 3 a 4096-byte one
    // File 2 holds nothing: the nearer end (1.19) decides.
    w.Add({.hash = 1, .url = "http://a/1.flv", .mime = "video/x-flv", .data = std::string(5000, 'a'), .dataFile = 3,
           .metaFile = 1});
    w.Add({.hash = 2, .url = "http://a/2.flv", .mime = "video/x-flv", .data = "b", .dataFile = 1, .metaFile = 3});
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    EXPECT_EQ(s.cache.GetBlockLayout(1), mozilla_cache::BlockLayout::kLater);
    EXPECT_EQ(s.cache.GetBlockLayout(2), mozilla_cache::BlockLayout::kLater);
    EXPECT_EQ(s.cache.GetBlockLayout(3), mozilla_cache::BlockLayout::kEarly);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at(0).m_url, L"http://a/1.flv");
    EXPECT_EQ(s.at(0).m_dataOffset, 4096u);
    EXPECT_EQ(s.at(1).m_url, L"http://a/2.flv");
    EXPECT_EQ(s.at(1).m_dataOffset, 16384u + 256u);

    // The 5000 bytes span two 4096-byte blocks of file 3, yet the copy holds exactly the data
    // size.
    ASSERT_TRUE(s.cache.SafeCopyEntry(Wide(dir.Sub("1.flv")), s.at(0)));
    EXPECT_EQ(ReadFileBytes(dir.Sub("1.flv")), std::string(5000, 'a'));
}

// Each block file holds the metadata and the data of one entry, 100 × file number bytes long.
// Every copy must return that data unchanged.
TEST(MozillaCacheMap, ReadsALaterCacheWithoutProbing) {
    TempDir dir;
    FirefoxCacheWriter w(0x00010016);
    for (int file = 1; file <= 3; ++file)
        w.Add({.hash = static_cast<std::uint32_t>(file), .url = "http://a/" + std::to_string(file) + ".mp3",
               .mime = "audio/mpeg", .data = std::string(100 * file, 'm'), .dataFile = file, .metaFile = file});
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    ASSERT_EQ(s.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string out = dir.Sub("out" + std::to_string(i));
        ASSERT_TRUE(s.cache.SafeCopyEntry(Wide(out), s.at(i)));
        EXPECT_EQ(ReadFileBytes(out), std::string(100 * (i + 1), 'm'));
    }
}

// The record's header is 9 big-endian words. Word 4 holds the time, word 6 the data size and word
// 7 the key length with its NUL: 35 here for the 34-character key.
TEST(MozillaCacheEntryRecord, DecodesHeaderKeyAndResponseHead) {
    const Element e = Decode(Record("HTTP:http://example.com/v.flv?id=3", 3000,
                                    FirefoxCacheWriter::ResponseHead({"Content-Type: video/x-flv"})));
    EXPECT_EQ(e.m_url, L"http://example.com/v.flv?id=3");
    EXPECT_EQ(e.m_size, 3000);
    EXPECT_EQ(e.m_header[6], 3000u);
    EXPECT_EQ(e.m_header[0], 0x0001000Bu);
    EXPECT_EQ(e.m_header[7], 35u);
    EXPECT_EQ(e.m_time, 1300000000);
    EXPECT_EQ(e.m_contentType, L"video/x-flv");
    EXPECT_EQ(e.m_type, CT_FLV);

    // Bytes 00 00 0B B8 are 3000 and the time word is taken unsigned.
    std::string bytes = Record("HTTP:u", 0);
    // Offsets 24 and 16 are header words 6 and 4.
    bytes.replace(24, 4, "\x00\x00\x0B\xB8"s);
    bytes.replace(16, 4, "\xF0\x00\x00\x00"s);
    EXPECT_EQ(Decode(bytes).m_size, 3000);
    EXPECT_EQ(Decode(bytes).m_time, 0xF0000000LL);
    // The data size is unsigned too: 3 GiB is no negative number.
    bytes.replace(24, 4, "\xC0\x00\x00\x00"s);
    EXPECT_EQ(Decode(bytes).m_size, 3221225472LL);
}

// The reader looks for the exact text "Content-Type:" and takes the value from one character after
// the colon up to the next CR. Lower-case names are not found, a value with no CR after it is
// dropped, an empty value gives nothing, and when the line appears twice the later one wins.
TEST(MozillaCacheEntryRecord, ContentTypeLineVariants) {
    struct Case {
        std::string head;
        const wchar_t* mime;
        std::int32_t type;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n", L"video/x-flv", CT_FLV},
        {"HTTP/1.1 200 OK\r\ncontent-type: video/x-flv\r\n", L"", CT_UNKNOWN},
        {"HTTP/1.1 200 OK\r\nContent-Type:video/x-flv\r\n", L"ideo/x-flv", CT_FLV},  // still names FLV to the classifier,
        {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg", L"", CT_UNKNOWN},  // last line without CR LF
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", L"text/html; charset=utf-8", CT_HTML},
        {"HTTP/1.1 200 OK\r\nContent-Type: VIDEO/X-FLV\r\n", L"VIDEO/X-FLV", CT_FLV},  // classified in lower case
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Type: audio/mpeg\r\n", L"audio/mpeg", CT_MP3},
        {"HTTP/1.1 200 OK\r\nContent-Type:\r\n", L"", CT_UNKNOWN},
        {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r", L"audio/mpeg", CT_MP3},  // CR right before the NUL
        {"HTTP/1.1 200 OK Content-Type: audio/mpeg", L"", CT_UNKNOWN},             // no CR at all
    };
    for (const Case& c : cases) {
        const Element e = Decode(Record("HTTP:u", 1, c.head));
        EXPECT_EQ(e.m_contentType, c.mime) << c.head;
        EXPECT_EQ(e.m_type, c.type) << c.head;
    }
}

TEST(MozillaCacheEntryRecord, StaysInsideTheSpan) {
    // A key with no NUL ends at the span's end.
    std::string noNul = Record("HTTP:http://a/x", 5);
    noNul.pop_back();
    EXPECT_EQ(Decode(noNul).m_url, L"http://a/x");

    // The metadata list ends at an empty text; a head after it is not seen.
    const std::string stops = Record("HTTP:u", 1, "") + "a\0b\0\0HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\0"s;
    EXPECT_EQ(Decode(stops).m_type, CT_UNKNOWN);

    // A head cut by the span's end in the middle of its last line, and a
    // list with no terminating empty text: parsed up to the end, no further.
    const std::string head = Record("HTTP:u", 1, "") + "x\0HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nServ"s;
    EXPECT_EQ(Decode(head).m_type, CT_MP3);
    // Every prefix length from 0 to the whole record is tried. Below 36 bytes the header words are
    // not taken and the size stays 0; from 36 bytes on, the size 1 is read whatever follows.
    for (std::size_t cut = 0; cut <= head.size(); ++cut) {
        // Each prefix decoded from its own heap block, so that a read past
        // the end shows under the address sanitizer.
        std::vector<unsigned char> prefix(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(cut));
        Element e;
        CMozillaCache::ReadEntryRecord(prefix.data(), prefix.size(), e);
        EXPECT_EQ(e.m_size, cut < 36 ? 0 : 1) << cut;
    }

    // Header words only: everything else empty, nothing read beyond.
    const Element headerOnly = Decode(Record("HTTP:u", 7).substr(0, 36));
    EXPECT_EQ(headerOnly.m_url, L"");
    EXPECT_EQ(headerOnly.m_size, 7);

    // Fewer bytes than the header: nothing is taken.
    EXPECT_EQ(Decode(Record("HTTP:u", 7).substr(0, 30)).m_header[0], 0u);
}

// The key itself holds a Content-Type line, yet it yields neither a URL nor a type: only metadata
// after the key counts as a response head.
TEST(MozillaCacheEntryRecord, TheKeyIsNeverTakenForAResponseHead) {
    const Element e = Decode(Record("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n", 1));
    EXPECT_EQ(e.m_url, L"");
    EXPECT_EQ(e.m_type, CT_UNKNOWN);
}

TEST(MozillaCacheCopy, ExtractsExactlyTheDataOfABlockSpan) {
    TempDir dir;
    FirefoxCacheWriter w;
    std::string data(3000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
    // The 3000 data bytes and 72 filler bytes, 3072 in all, fill three 1024-byte blocks of file 2
    // from block 7.
    const std::uint32_t location = w.PutInBlocks(2, 7, data + std::string(72, '\xEE'));  // filler after the data
    // The location holds the file in bits 28-29, the block count less one in bits 24-25, and the
    // first block below them: 2 << 28 | 2 << 24 | 7.
    ASSERT_EQ(location & 0x3FFFFFFF, (2u << 28) | (2u << 24) | 7u);
    w.AddMapRecord(0x42, location, w.AppendToBlocks(1, Record("HTTP:http://a/v.flv", 3000)));
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    ASSERT_EQ(s.size(), 1u);
    // 4096 + 7 × 1024 = 11264, and the span is 3 × 1024 = 3072 long; the copy stops at the
    // 3000-byte data size, so the filler is left out.
    EXPECT_EQ(s.at(0).m_dataOffset, 11264u);
    EXPECT_EQ(s.at(0).m_dataLength, 3072u);
    ASSERT_TRUE(s.cache.SafeCopyEntry(Wide(dir.Sub("out.flv")), s.at(0)));
    EXPECT_EQ(ReadFileBytes(dir.Sub("out.flv")), ReadFileBytes(dir.Sub("cache/_CACHE_002_")).substr(11264, 3000));
    EXPECT_EQ(ReadFileBytes(dir.Sub("out.flv")), data);
    EXPECT_FALSE(s.cache.IsOpen());
}

// File 2 gets a span of four 1024-byte blocks at block 0, so the span's offset is 4096 and its
// length 4096. The file is cut to 4096 + 4096 − 500 = 7692 bytes, leaving 3596 bytes of the span.
// Data sizes up to 3596 copy; 3597 or more fail and leave no target file.
TEST(MozillaCacheCopy, ASpanPastTheEndCopiesOnlyWhatIsThere) {
    struct Case {
        std::size_t dataSize;
        bool ok;
    };
    // The span is 4 × 1024 bytes; the file ends 500 bytes before its end.
    for (const Case& c : {Case{3596, true}, Case{100, true}, Case{3597, false}, Case{4096, false}}) {
        TempDir dir;
        FirefoxCacheWriter w;
        const std::string data(c.dataSize, 'q');
        w.AddMapRecord(0x42, w.PutInBlocks(2, 0, data, 4),
                       w.AppendToBlocks(1, Record("HTTP:http://a/v.flv", static_cast<std::uint32_t>(c.dataSize))));
        // Whether the file grows or shrinks, any added bytes are 'q', so the bytes present always
        // match the expected data.
        w.Block(2).resize(4096 + 4096 - 500, 'q');
        w.WriteTo(dir.Sub("cache"));
        Scanned s(dir);
        ASSERT_EQ(s.size(), 1u);
        const std::string out = dir.Sub("out.flv");
        EXPECT_EQ(s.cache.SafeCopyEntry(Wide(out), s.at(0)), c.ok) << c.dataSize;
        if (c.ok) {
            EXPECT_EQ(ReadFileBytes(out), data);
        } else {
            EXPECT_FALSE(testing_support::FileExists(out)) << "no target for a failed extraction";
        }
        EXPECT_FALSE(s.cache.IsOpen());
    }
}

// The four entries are block data, separate data, separate data whose file goes away after the
// scan, and block data at block 90000 of file 3. Each copy fails with false and leaves no target,
// and the reader ends closed.
TEST(MozillaCacheCopy, FailuresReportFalseAndLeaveTheCacheClosed) {
    TempDir dir;
    FirefoxCacheWriter w;
    w.Add({.hash = 1, .url = "http://a/b.flv", .mime = "video/x-flv", .data = "block", .dataFile = 1});
    w.Add({.hash = 2, .url = "http://a/s.flv", .mime = "video/x-flv", .data = "separate", .dataFile = 0});
    w.Add({.hash = 3, .url = "http://a/gone.flv", .mime = "video/x-flv", .data = "gone", .dataFile = 0});
    w.AddMapRecord(4, w.BlockLocation(3, 90000, 1), w.AppendToBlocks(1, Record("HTTP:http://a/far.flv", 9)));
    w.WriteTo(dir.Sub("cache"));
    Scanned s(dir);
    ASSERT_EQ(s.size(), 4u);
    platform::RemoveFile(Wide(dir.Sub("cache/00000003d01")));  // vanished between scan and save

    const std::wstring noFolder = Wide(dir.Sub("missing/out"));
    EXPECT_FALSE(s.cache.SafeCopyEntry(noFolder, s.at(0)));
    EXPECT_FALSE(s.cache.IsOpen());
    EXPECT_FALSE(s.cache.SafeCopyEntry(noFolder, s.at(1)));
    EXPECT_FALSE(s.cache.IsOpen());
    EXPECT_FALSE(s.cache.SafeCopyEntry(Wide(dir.Sub("gone")), s.at(2)));
    EXPECT_FALSE(testing_support::FileExists(dir.Sub("gone")));
    EXPECT_FALSE(s.cache.SafeCopyEntry(Wide(dir.Sub("far")), s.at(3)));
    EXPECT_FALSE(testing_support::FileExists(dir.Sub("far")));

    // Told not to replace a file, neither kind of entry touches it.
    WriteFileBytes(dir.Sub("kept"), "old");
    // With the last argument true an existing target must not be replaced. The block entry reports
    // false and the separate entry throws CError; either way "old" stays.
    EXPECT_FALSE(s.cache.CopyEntry(s.at(0), Wide(dir.Sub("kept")), true));
    EXPECT_THROW(s.cache.CopyEntry(s.at(1), Wide(dir.Sub("kept")), true), CError);
    EXPECT_EQ(ReadFileBytes(dir.Sub("kept")), "old");
    EXPECT_FALSE(s.cache.IsOpen());

    // A cache folder that has gone away: the copy throws, SafeCopyEntry says false.
    s.cache.SetCacheFolder(Wide(dir.Sub("nowhere")));
    EXPECT_THROW(s.cache.CopyEntry(s.at(0), Wide(dir.Sub("x")), false), CError);
    EXPECT_FALSE(s.cache.SafeCopyEntry(Wide(dir.Sub("x")), s.at(0)));
}

// An open cache holds four descriptors. A second Open adds none, and a second Close does nothing.
TEST(MozillaCacheOpen, OpensOnceAndReleasesWhatAFailedOpenLeft) {
    TempDir dir;
    FirefoxCacheWriter w;
    w.WriteTo(dir.Sub("cache"));
    const int before = OpenDescriptors();
    {
        CMozillaCache cache;
        cache.SetCacheFolder(Wide(dir.Sub("cache")));
        cache.Open();
        EXPECT_EQ(OpenDescriptors(), before + 4);
        cache.Open();  // already open: nothing is opened again
        EXPECT_EQ(OpenDescriptors(), before + 4);
        cache.Close();
        EXPECT_EQ(OpenDescriptors(), before);
        cache.Close();  // nothing open: harmless
    }
    // With _CACHE_003_ gone, Open throws CError yet leaves three descriptors open until Close
    // releases them. SafeOpen reports false and keeps none open.
    platform::RemoveFile(Wide(dir.Sub("cache/_CACHE_003_")));
    CMozillaCache cache;
    cache.SetCacheFolder(Wide(dir.Sub("cache")));
    EXPECT_THROW(cache.Open(), CError);
    EXPECT_EQ(OpenDescriptors(), before + 3);
    cache.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(cache.SafeOpen());
    EXPECT_EQ(OpenDescriptors(), before);
    cache.LoadEntries();  // not open: no entries, no failure
    EXPECT_TRUE(cache.GetEntries().empty());
}

// FindDefaultCacheFolder looks under home.cache() plus mozilla/firefox and returns the first
// directory listed there with /Cache appended. Plain files there do not count, and a missing
// folder gives an empty string.
TEST(MozillaCacheOpen, DefaultFolderIsTheFirstProfileDirectoryListed) {
    testing_support::FakeHome home;
    EXPECT_EQ(CMozillaCache::FindDefaultCacheFolder(), L"");  // no Firefox folder

    const std::string profiles = home.cache() + "/mozilla/firefox";
    testing_support::MakeFolders(profiles);
    WriteFileBytes(profiles + "/profiles.ini", "");
    EXPECT_EQ(CMozillaCache::FindDefaultCacheFolder(), L"");  // files are not profiles

    testing_support::MakeFolders(profiles + "/abc.default");
    testing_support::MakeFolders(profiles + "/xyz.work");
    // Which of two profiles comes first is the file system's listing order.
    std::wstring first;
    for (const auto& entry : platform::ListFolder(Wide(profiles)))
        if (entry.isDirectory && first.empty()) first = entry.name;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(CMozillaCache::FindDefaultCacheFolder(), Wide(profiles) + L"/" + first + L"/Cache");

    // Open discovers it when no folder is set.
    FirefoxCacheWriter().WriteTo(testing_support::Narrow(Wide(profiles) + L"/" + first + L"/Cache"));
    CMozillaCache cache;
    EXPECT_TRUE(cache.SafeOpen());
    EXPECT_EQ(cache.GetCacheFolder(), Wide(profiles) + L"/" + first + L"/Cache");
    cache.Close();
}

// In a fake home with no profiles, SafeOpen fails without opening anything and
// UseDefaultCacheFolder leaves the folder empty.
TEST(MozillaCacheOpen, NoCacheFolderMeansNoOpen) {
    testing_support::FakeHome home;
    CMozillaCache cache;
    EXPECT_FALSE(cache.SafeOpen());
    EXPECT_FALSE(cache.IsOpen());
    cache.UseDefaultCacheFolder();
    EXPECT_EQ(cache.GetCacheFolder(), L"");
}

}  // namespace
