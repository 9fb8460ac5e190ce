// The document's results per browser: kept across other browsers' scans,
// counted as new against each browser's own scan before, cleared on request,
// and explained when a scan lists nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "core/VantrelDoc.h"
#include "platform/FileSystem.h"
#include "support/ScanDoc.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

// Tests of a document that scans browser caches through fake readers and keeps each browser's
// results apart. Each test builds a document over an in-memory profile, sets a fake reader's
// entries (URL, MIME type, content type, cache time in seconds), starts a scan, waits for it to
// end, and then checks the kept lists, the report of the last scan and the page it writes. Cache
// times are set against the wall clock. A time of 100 lies before any scan, and times of `Now()`
// or later come after the scan before them.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Adds up a browser's kept lists over categories 0, 1 and 2, so that a test can count its files
// whatever their kind.
std::size_t Kept(CVantrelDoc& doc, CacheId id) {
    std::size_t n = 0;
    for (int c = 0; c < 3; ++c) n += doc.KeptList(id, c).Size();
    return n;
}

class VantrelDocResultsTest : public ::testing::Test {
protected:
    FakeHome home;
    MemoryProfile profile;
};

TEST_F(VantrelDocResultsTest, TwoBrowsersScannedOneAfterTheOtherKeepBothBrowsersFiles) {
    ScanDoc doc(profile);
    doc.mozilla.entries = {{L"http://a/1.flv", L"video/x-flv", CT_UNKNOWN, 100},
                           {L"http://a/2.mp3", L"audio/mpeg", CT_UNKNOWN, 100}};
    // Five seconds ahead, so this entry is cached after any scan the test makes.
    doc.chromium.entries = {{L"http://b/3.mp4", L"video/mp4", CT_UNKNOWN, Now() + 5}};
    doc.StartOrQueueScan(CacheId::Mozilla, false);
    doc.WaitForScan();
    doc.StartOrQueueScan(CacheId::Chromium, false);
    doc.WaitForScan();
    // The Mozilla lists still hold the flv and the mp3 after Chromium's scan: a scan replaces only
    // its own browser's kept lists.
    EXPECT_EQ(doc.KeptList(CacheId::Mozilla, kVideoCategory).Size(), 1u);
    EXPECT_EQ(doc.KeptList(CacheId::Mozilla, kSoundCategory).Size(), 1u);
    EXPECT_EQ(doc.KeptList(CacheId::Chromium, kVideoCategory).Size(), 1u);
    // Each kept file knows the reader it came from, for its preview and save.
    EXPECT_EQ(doc.KeptList(CacheId::Mozilla, kVideoCategory).Items()[0]->GetReader(), &doc.mozilla);
    EXPECT_EQ(doc.KeptList(CacheId::Chromium, kVideoCategory).Items()[0]->GetReader(), &doc.chromium);
    // The last scan's own lists are Chromium's alone, as before.
    EXPECT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_EQ(doc.m_soundList.Size(), 0u);
}

TEST_F(VantrelDocResultsTest, ASecondCloseCountsOnlyTheNewFilesAndHowManyWereSeenBefore) {
    ScanDoc doc(profile);
    doc.mozilla.entries = {{L"http://a/1.flv", L"video/x-flv", CT_UNKNOWN, 100},
                           {L"http://a/2.flv", L"video/x-flv", CT_UNKNOWN, 100},
                           {L"http://a/3.swf", L"application/x-shockwave-flash", CT_UNKNOWN, 100}};
    // Firefox never scanned before: every file is new.
    doc.StartOrQueueScan(CacheId::Mozilla, false);
    doc.WaitForScan();
    std::optional<ScanReport> report = doc.LastScanReport();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->manual);
    EXPECT_EQ(report->fresh[kVideoCategory], 2u);
    EXPECT_EQ(report->fresh[kSwfCategory], 1u);
    EXPECT_EQ(report->SeenTotal(), 0u);
    EXPECT_EQ(report->previousScan, 0);
    const std::int64_t firstScan = report->time;

    // Two videos cached after that scan (in a later second: the times are whole seconds).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    doc.mozilla.entries.push_back({L"http://a/4.flv", L"video/x-flv", CT_UNKNOWN, Now()});
    doc.mozilla.entries.push_back({L"http://a/5.mp4", L"video/mp4", CT_UNKNOWN, Now()});
    doc.StartOrQueueScan(CacheId::Mozilla, false);
    doc.WaitForScan();
    report = doc.LastScanReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->FreshTotal(), 2u);
    // The two new entries are fresh. The two older flv files count as seen before under video, and
    // the swf under its own category.
    EXPECT_EQ(report->fresh[kVideoCategory], 2u);
    EXPECT_EQ(report->seenBefore[kVideoCategory], 2u);
    EXPECT_EQ(report->seenBefore[kSwfCategory], 1u);
    EXPECT_EQ(report->previousScan, firstScan);
    // The three files from the first scan plus the two new ones: kept lists keep what was seen
    // before as well as what is new.
    EXPECT_EQ(Kept(doc, CacheId::Mozilla), 5u);
    const std::string page = ReadFileBytes(Narrow(doc.m_previewPath));
    EXPECT_NE(page.find("Video files      - 2, and 2 seen before"), std::string::npos) << page;

    // Nothing new: the page says so, and the files stay listed.
    doc.StartOrQueueScan(CacheId::Mozilla, false);
    doc.WaitForScan();
    report = doc.LastScanReport();
    EXPECT_EQ(report->FreshTotal(), 0u);
    // All five are now seen before and none is fresh, which the page reports as nothing new.
    EXPECT_EQ(report->SeenTotal(), 5u);
    EXPECT_EQ(Kept(doc, CacheId::Mozilla), 5u);
    EXPECT_NE(ReadFileBytes(Narrow(doc.m_previewPath)).find("Nothing new since "), std::string::npos);

    // A file the cache no longer holds leaves the list.
    doc.mozilla.entries.erase(doc.mozilla.entries.begin());
    // `StartMozillaScan` is the user's own scan, so the report is marked manual, while the
    // automatic `StartOrQueueScan` calls above gave `manual == false`.
    doc.StartMozillaScan();
    doc.WaitForScan();
    EXPECT_EQ(Kept(doc, CacheId::Mozilla), 4u);
    EXPECT_TRUE(doc.LastScanReport()->manual);
}

TEST_F(VantrelDocResultsTest, ClearListEmptiesEveryBrowserAndLaterScansKeepOnlyWhatIsCachedAfterIt) {
    ScanDoc doc(profile);
    doc.mozilla.entries = {{L"http://a/old.flv", L"video/x-flv", CT_UNKNOWN, 100}};
    doc.StartMozillaScan();
    doc.WaitForScan();
    ASSERT_EQ(Kept(doc, CacheId::Mozilla), 1u);
    // After clearing, `old.flv` is still in the cache but is not listed again, because its time of
    // 100 is before the clear. Only `new.flv`, ten seconds ahead, comes back.
    ASSERT_TRUE(doc.ClearKeptResults());
    EXPECT_EQ(Kept(doc, CacheId::Mozilla), 0u);
    doc.mozilla.entries.push_back({L"http://a/new.flv", L"video/x-flv", CT_UNKNOWN, Now() + 10});
    doc.StartMozillaScan();
    doc.WaitForScan();
    ASSERT_EQ(Kept(doc, CacheId::Mozilla), 1u);
    EXPECT_EQ(doc.KeptList(CacheId::Mozilla, kVideoCategory).Items()[0]->GetEntry()->m_url, L"http://a/new.flv");
}

TEST_F(VantrelDocResultsTest, AnEmptyScanSaysWhy) {
    // Root can read a folder with mode 0, so the "locked" case is skipped for root (its `root`
    // field is false).
    if (::geteuid() == 0) std::fprintf(stderr, "running as root: the unreadable-folder case is left out\n");
    TempDir dir;
    WriteFileBytes(dir.Sub("a-file"), "x");
    MakeFolders(dir.Sub("readable"));
    WriteFileBytes(dir.Sub("readable/index"), "not a cache");
    MakeFolders(dir.Sub("locked"));
    // `openThrows` makes the fake reader fail to open, and the document decides why from the
    // folder itself. "readable" appears twice: when open fails it is "not a cache folder", and
    // when open succeeds it is an empty cache with no problem.
    const struct {
        const char* name;
        std::string folder;
        bool openThrows;
        ScanReport::Problem problem;
        bool root;  // the case holds for root too
    } cases[] = {
        {"no such folder", dir.Sub("missing"), true, ScanReport::Problem::NoCacheFound, true},
        {"a file, not a folder", dir.Sub("a-file"), true, ScanReport::Problem::NotACacheFolder, true},
        {"a folder the reader cannot use", dir.Sub("readable"), true, ScanReport::Problem::NotACacheFolder, true},
        {"a folder that cannot be read", dir.Sub("locked"), true, ScanReport::Problem::Unreadable, false},
        {"an empty cache", dir.Sub("readable"), false, ScanReport::Problem::None, true},
    };
    ::chmod(dir.Sub("locked").c_str(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The locked folder was made unreadable by the `chmod` to 0 above, and is opened again
        // with 0700 after the loop so that the temporary folder can be removed.
        if (!c.root && ::geteuid() == 0) continue;
        ScanDoc doc(profile);
        doc.opera.SetCacheFolder(Wide(c.folder));
        doc.opera.openThrows = c.openThrows;
        doc.StartOperaScan(true);
        doc.WaitForScan();
        const std::optional<ScanReport> report = doc.LastScanReport();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->problem, c.problem);
        if (c.problem != ScanReport::Problem::None) {
            EXPECT_EQ(Narrow(report->folder), c.folder);
        }
        if (c.problem == ScanReport::Problem::Unreadable) {
            // "Permission denied" is the system's text for the error that reading a mode-0 folder
            // gives.
            EXPECT_EQ(Narrow(report->reason), "Permission denied");
        }
        const std::string page = ReadFileBytes(Narrow(doc.m_previewPath));
        if (c.problem == ScanReport::Problem::NoCacheFound) {
            EXPECT_NE(page.find("No cache of Opera was found. Vantrel looked in"), std::string::npos) << page;
        }
        if (c.problem == ScanReport::Problem::NotACacheFolder) {
            EXPECT_NE(page.find("is not a cache folder of Opera."), std::string::npos) << page;
        }
    }
    ::chmod(dir.Sub("locked").c_str(), 0700);
}

TEST_F(VantrelDocResultsTest, AFrontEndWithoutWindowWritesNoPages) {
    ScanDoc doc(profile);
    // With pages turned off the scan still fills the lists, but no preview file is written to
    // `m_previewPath`.
    doc.SetWritesPages(false);
    doc.ie.entries = {{L"http://h/a.flv", L"video/x-flv", CT_UNKNOWN, Now()}};
    doc.StartIEScan(true);
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_FALSE(FileExists(Narrow(doc.m_previewPath)));
}

TEST_F(VantrelDocResultsTest, HeldScansKeepABrowsersRequestAndStartItOnRelease) {
    ScanDoc doc(profile);
    doc.ie.entries = {{L"http://h/a.flv", L"video/x-flv", CT_UNKNOWN, Now() + 5}};
    // While scans are held the document reports a scan as running. A user's request made then is
    // dropped, but a browser's queued request is kept and runs once `ReleaseScans` is called. That
    // is why Opera is opened once and IE never.
    ASSERT_TRUE(doc.HoldScans());
    EXPECT_TRUE(doc.IsScanRunning());
    doc.StartIEScan(true);                          // the user's: dropped
    doc.StartOrQueueScan(CacheId::Opera, true);     // a browser's: kept
    EXPECT_EQ(doc.ie.openCount, 0);
    EXPECT_EQ(doc.opera.openCount, 0);
    doc.ReleaseScans();
    doc.WaitForScan();
    EXPECT_EQ(doc.ie.openCount, 0);
    EXPECT_EQ(doc.opera.openCount, 1);
    EXPECT_FALSE(doc.IsScanRunning());
}

}  // namespace
