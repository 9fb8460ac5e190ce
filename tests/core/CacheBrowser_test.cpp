/*
 * Exercises the cache-reading base through the test FakeReader. The areas covered are
 * classification during LoadEntries, SafeOpen's handling of a failed open, file names derived from
 * URLs, unique path choice, extraction and copying of entries, and copies from several threads
 * taking turns. Each test makes its own reader and temporary folders, so nothing is shared between
 * tests. Entries are reached through GetEntries only after LoadEntries has built them from
 * reader.entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/CacheBrowser.h"
#include "core/ThumbnailPool.h"
#include "support/TestSupport.h"

using testing_support::FakeReader;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// The expected types show the rule. A MIME type naming a known type is kept, so "text/html" stays
// HTML and "video/x-flv" stays FLV even on an .mp3 URL. For "text/plain" or
// "application/octet-stream" the URL's extension decides, and "file.bin" stays CT_PLAIN because
// bin names nothing.
TEST(CacheBrowser, LoadEntriesClassifiesByUrlWhenTheMimeTypeSaysNothingAndNumbers) {
    FakeReader reader;
    reader.entries = {
        {L"http://h/clip.flv", L"text/plain"},               // plain: the URL decides
        {L"http://h/page.mp3", L"video/x-flv"},              // a media MIME type wins
        {L"http://h/a.swf", L"application/octet-stream"},    // unknown: the URL decides
        {L"http://h/file.bin", L"text/plain"},               // URL names nothing: stays plain
        {L"http://h/b.flv", L"text/html"},                   // a known type is kept
    };
    reader.LoadEntries();
    const auto& entries = reader.GetEntries();
    ASSERT_EQ(entries.size(), 5u);
    const std::int32_t expected[] = {CT_FLV, CT_FLV, CT_SWF, CT_PLAIN, CT_HTML};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->m_type, expected[i]) << i;
        // m_index follows the order of reader.entries, counting from zero.
        EXPECT_EQ(entries[i]->m_index, i);
    }
    // A second load replaces, not appends.
    reader.entries.resize(2);
    reader.LoadEntries();
    EXPECT_EQ(reader.GetEntries().size(), 2u);
}

TEST(CacheBrowser, SafeOpenTurnsAFailedOpenIntoFalseAndCloses) {
    FakeReader reader;
    // On success SafeOpen returns true without closing. When Open throws, the error becomes false
    // and Close is called exactly once.
    EXPECT_TRUE(reader.SafeOpen());
    EXPECT_EQ(reader.closeCount, 0);
    reader.openThrows = true;
    EXPECT_FALSE(reader.SafeOpen());
    EXPECT_EQ(reader.closeCount, 1);
}

TEST(CacheBrowser, FileNameFromUrl) {
    struct Case {
        const wchar_t* url;
        ContentType type;
        const wchar_t* expected;
    };
    // The name is the URL's last segment with '?', '=', '&' and ':' dropped, so "x?a=1&b=2:3"
    // gives "xa1b23". A trailing slash takes the segment before it and always adds the extension.
    // Otherwise the type's extension is added unless the name already ends with it: "a.mpeg" under
    // CT_MPEG becomes "a.mpeg.mpg" since MPEG's extension is mpg, and CT_UNKNOWN adds "all".
    const Case cases[] = {
        {L"http://h/video.flv", CT_FLV, L"video.flv"},
        {L"http://h/get_video?id=123", CT_FLV, L"get_videoid123.flv"},
        {L"http://h/dir/", CT_MP3, L"dir.mp3"},
        {L"http://h/a.mpeg", CT_MPEG, L"a.mpeg.mpg"},
        {L"http://h/x?a=1&b=2:3", CT_UNKNOWN, L"xa1b23.all"},
        {L"video.flv", CT_FLV, L"video.flv"},  // no slash at all: the whole URL
        {L"http://h/a.flv/", CT_FLV, L"a.flv.flv"},  // ended with a slash: extension added
        {L"http://h/clip.webm", CT_WEBM, L"clip.webm"},  // the type's own extension is not doubled
        {L"http://h/song.flac", CT_FLAC, L"song.flac"},
        {L"http://h/clip.webm", CT_MP4, L"clip.webm.mp4"},
        {L"http://h/a.mpg/", CT_MPEG, L"a.mpg.mpg"},
    };
    FakeReader reader;
    for (const Case& c : cases) {
        CCacheElement element;
        element.m_url = c.url;
        element.m_type = c.type;
        EXPECT_EQ(reader.FileNameFromUrl(element), c.expected) << testing_support::Narrow(c.url);
    }
    // A 70-character last segment keeps its last 50 characters.
    CCacheElement element;
    // The segment is 20 + 46 + 4 = 70 characters. Keeping the last 50 drops exactly the 20 'a's,
    // and ".flv" is not appended again.
    const std::wstring segment = std::wstring(20, L'a') + std::wstring(46, L'b') + L".flv";
    element.m_url = L"http://h/" + segment;
    EXPECT_EQ(reader.FileNameFromUrl(element), segment.substr(20));
}

TEST(CacheBrowser, MakeUniquePathCountsUpFromTheDigitsBeforeTheExtension) {
    TempDir dir;
    auto touch = [&](const char* name) { WriteFileBytes(dir.Sub(name), "x"); };
    auto unique = [&](const char* name) {
        return testing_support::Narrow(CCacheBrowser::MakeUniquePath(dir.wpath() + L"/" + testing_support::Wide(name)));
    };
    // A path where nothing exists comes back unchanged.
    EXPECT_EQ(unique("free.flv"), dir.Sub("free.flv"));
    touch("1.flv");
    // Digits just before the extension are read as a counter and raised by one, so "1.flv" gives
    // "2.flv" and "clip007" gives "clip8", losing the leading zeros. A name without digits gets 1,
    // then 2 once that exists.
    EXPECT_EQ(unique("1.flv"), dir.Sub("2.flv"));
    touch("video.flv");
    EXPECT_EQ(unique("video.flv"), dir.Sub("video1.flv"));
    touch("video1.flv");
    EXPECT_EQ(unique("video.flv"), dir.Sub("video2.flv"));
    touch("clip007.mp3");
    EXPECT_EQ(unique("clip007.mp3"), dir.Sub("clip8.mp3"));
    touch("data.torrent");
    // Here the counter goes after the whole name, not before ".torrent".
    EXPECT_EQ(unique("data.torrent"), dir.Sub("data.torrent1"));
    // A run of digits too long for any integer still counts up.
    touch("n99999999999999999999999.mp3");
    // The count is carried digit by digit: 23 nines become a 1 followed by 23 zeros.
    EXPECT_EQ(unique("n99999999999999999999999.mp3"), dir.Sub("n100000000000000000000000.mp3"));
    // A dot in a folder name is not an extension.
    testing_support::MakeFolders(dir.Sub("a.b"));
    touch("a.b/x");
    EXPECT_EQ(unique("a.b/x"), dir.Sub("a.b/x1"));
}

// ObtainLocalFile returns the data file's own path when no extraction is needed. Otherwise it
// copies into the temp folder.
TEST(CacheBrowser, ObtainLocalFileExtractsIntoTheWorkFolderUnderUniqueNames) {
    TempDir cache, work;
    WriteFileBytes(cache.Sub("data"), "FLVDATA");
    FakeReader reader;
    reader.SetCacheFolder(cache.wpath());
    reader.SetTempFolder(work.wpath());
    reader.entries = {{L"http://h/v.flv", L"video/x-flv", CT_UNKNOWN, 0, L"data", 7}};
    reader.LoadEntries();
    const CCacheElement& entry = *reader.GetEntries()[0];

    // Data that is a file of its own is used in place.
    EXPECT_EQ(reader.ObtainLocalFile(entry), cache.wpath() + L"/data");
    EXPECT_EQ(reader.copyCount, 0);

    // With extraction, each call makes a fresh copy named by a counter from 1 with the type's
    // extension. It closes the reader afterwards, hence closeCount 2 after two calls.
    reader.needsExtraction = true;
    const std::wstring first = reader.ObtainLocalFile(entry);
    const std::wstring second = reader.ObtainLocalFile(entry);
    EXPECT_EQ(first, work.wpath() + L"/1.flv");
    EXPECT_EQ(second, work.wpath() + L"/2.flv");
    EXPECT_EQ(ReadFileBytes(testing_support::Narrow(second)), "FLVDATA");
    EXPECT_EQ(reader.closeCount, 2);

    // A failed extraction gives an empty path, not a path to nothing.
    reader.entries[0].localFile = L"gone";
    // The entry now points at a cache file that does not exist, so the copy fails.
    reader.LoadEntries();
    EXPECT_EQ(reader.ObtainLocalFile(*reader.GetEntries()[0]), L"");
}

// SafeCopyEntry replaces an existing target's contents. A target inside a missing folder yields
// false instead of an error escaping.
TEST(CacheBrowser, SafeCopyEntryOverwritesAndTurnsErrorsIntoFalse) {
    TempDir cache, out;
    WriteFileBytes(cache.Sub("data"), "NEW");
    WriteFileBytes(out.Sub("target.flv"), "OLD CONTENT");
    FakeReader reader;
    reader.SetCacheFolder(cache.wpath());
    reader.entries = {{L"http://h/v.flv", L"video/x-flv", CT_UNKNOWN, 0, L"data", 3}};
    reader.LoadEntries();
    const CCacheElement& entry = *reader.GetEntries()[0];
    EXPECT_TRUE(reader.SafeCopyEntry(out.wpath() + L"/target.flv", entry));
    EXPECT_EQ(ReadFileBytes(out.Sub("target.flv")), "NEW");
    EXPECT_FALSE(reader.SafeCopyEntry(out.wpath() + L"/missing/target.flv", entry));
}

// A reader may share its open cache files between copies (the block-file
// caches open them once and close them at Close), so copies made on
// several threads at once must take turns: the thumbnails' copies, the
// preview's extraction and a save.
TEST(CacheBrowser, CopiesFromSeveralThreadsTakeTurns) {
    // inside counts CopyEntry calls running now. The compare-exchange loop raises most to that
    // count only when higher, retrying if another thread changed it first. The 20 ms sleep widens
    // the window so any overlap would be recorded.
    struct SharedFilesReader : FakeReader {
        std::atomic<int> inside{0}, most{0};
        bool CopyEntry(const CCacheElement& element, const std::wstring& target, bool failIfExists) override {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const bool copied = FakeReader::CopyEntry(element, target, failIfExists);
            --inside;
            return copied;
        }
    };
    TempDir cache, work, out;
    WriteFileBytes(cache.Sub("data"), "FLVDATA");
    SharedFilesReader reader;
    reader.needsExtraction = true;
    reader.SetCacheFolder(cache.wpath());
    reader.SetTempFolder(work.wpath());
    reader.entries = {{L"http://h/v.flv", L"video/x-flv", CT_UNKNOWN, 0, L"data", 7}};
    reader.LoadEntries();
    const CCacheElement& entry = *reader.GetEntries()[0];

    // The thumbnail source is a callable; each call copies the entry and counts as one CopyEntry.
    const auto source = CThumbnailPool::SourceOf(reader, entry, work.wpath());
    std::vector<std::jthread> copies;
    // Three threads, one each for extraction, saving and thumbnails, run three rounds each: 3 × 3
    // = 9 copies.
    for (int i = 0; i < 3; ++i) {
        copies.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                if (i == 0) {
                    EXPECT_FALSE(reader.ObtainLocalFile(entry).empty());
                } else if (i == 1) {
                    EXPECT_TRUE(reader.SafeCopyEntry(out.wpath() + L"/saved.flv", entry));
                } else {
                    ThumbnailSource got;
                    EXPECT_TRUE(source(got));
                }
            }
        });
    }
    // Clearing the vector joins every jthread before the counts are read.
    copies.clear();
    EXPECT_EQ(reader.copyCount, 9);
    // A peak of 1 shows no two CopyEntry calls ever overlapped.
    EXPECT_EQ(reader.most.load(), 1);
    EXPECT_EQ(ReadFileBytes(out.Sub("saved.flv")), "FLVDATA");
}

}  // namespace
