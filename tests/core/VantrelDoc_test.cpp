#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <set>
#include <thread>

#include "core/CopyCancel.h"
#include "core/VantrelDoc.h"
#include "support/ScanDoc.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

int Stored(MemoryProfile& profile, const wchar_t* name) { return profile.GetInt(name, -12345); }

// Holds a reader inside ReadEntries until released.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_lock);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    void WaitUntilEntered() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

class VantrelDocTest : public ::testing::Test {
protected:
    FakeHome home;
    MemoryProfile profile;
};

TEST_F(VantrelDocTest, FirstStartTakesStartUpAsEveryTimeAndFutureTimesAreReplaced) {
    const std::int64_t past = Now() - 5000;
    profile.WriteInt(L"OperaLastModifiedTime", static_cast<int>(past));
    profile.WriteInt(L"IELastModifiedTime", static_cast<int>(Now() + 100000));
    profile.WriteInt(L"SplitY", 240);
    const std::int64_t before = Now();
    ScanDoc doc(profile);
    const std::int64_t after = Now();
    for (std::int64_t t : {doc.m_maxthonLastModifiedTime, doc.m_mozillaLastModifiedTime, doc.m_ieLastModifiedTime,
                           doc.m_lastModifiedTime}) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
    EXPECT_EQ(doc.m_operaLastModifiedTime, past);
    EXPECT_EQ(doc.m_splitY, 240);
}

// Cleaning removes what the program wrote and nothing else: the folder may
// hold files that are not the program's.
TEST_F(VantrelDocTest, WorkFolderIsMadeAndCleaningRemovesOnlyWhatTheProgramWrote) {
    WriteFileBytes(home.cache() + "/Vantrel/old.flv", "x");
    MakeFolders(home.cache() + "/Vantrel/keep");
    {
        ScanDoc doc(profile);
        EXPECT_EQ(doc.m_tempFolder, Wide(home.cache() + "/Vantrel"));
        EXPECT_EQ(doc.m_previewPath, Wide(home.cache() + "/Vantrel/Preview.html"));
        doc.StartIEScan(true);
        doc.WaitForScan();
        EXPECT_TRUE(FileExists(home.cache() + "/Vantrel/Preview.html"));
        WriteFileBytes(home.cache() + "/Vantrel/noted.txt", "written by another part");
        doc.RecordWorkFile(Wide(home.cache() + "/Vantrel/noted.txt"));
    }
    EXPECT_TRUE(FileExists(home.cache() + "/Vantrel/old.flv"));
    EXPECT_TRUE(FileExists(home.cache() + "/Vantrel/keep"));
    EXPECT_FALSE(FileExists(home.cache() + "/Vantrel/Preview.html"));
    EXPECT_FALSE(FileExists(home.cache() + "/Vantrel/noted.txt"));
}

// Without the usual work folder the program makes a private one of its own,
// never one beside the program, and takes it away at exit.
TEST_F(VantrelDocTest, WithoutTheUsualWorkFolderAPrivateOneIsMadeAndRemoved) {
    WriteFileBytes(home.cache(), "a file where the cache folder belongs");
    TempDir runtime;
    EnvOverride xdgRuntime("XDG_RUNTIME_DIR", runtime.path());
    std::string folder;
    {
        ScanDoc doc(profile);
        folder = Narrow(doc.m_tempFolder);
        EXPECT_EQ(folder.rfind(runtime.path() + "/Vantrel-", 0), 0u) << folder;
        EXPECT_NE(doc.m_tempFolder.rfind(doc.m_programFolder, 0), 0u);
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(doc.WriteBlankPage());
        EXPECT_TRUE(FileExists(folder + "/Preview.html"));
    }
    EXPECT_FALSE(FileExists(folder));
    EXPECT_EQ(ReadFileBytes(home.cache()), "a file where the cache folder belongs");
}

// A link put under the page's name does not make the program write into
// the file it leads to.
TEST_F(VantrelDocTest, ThePreviewPageReplacesALinkInsteadOfWritingThroughIt) {
    WriteFileBytes(home.dir().Sub("precious.txt"), "the user's own text");
    MakeFolders(home.cache() + "/Vantrel");
    ASSERT_EQ(::symlink(home.dir().Sub("precious.txt").c_str(), (home.cache() + "/Vantrel/Preview.html").c_str()), 0);
    ScanDoc doc(profile);
    EXPECT_TRUE(doc.WriteBlankPage());
    EXPECT_EQ(ReadFileBytes(home.dir().Sub("precious.txt")), "the user's own text");
    EXPECT_NE(ReadFileBytes(home.cache() + "/Vantrel/Preview.html").find("<body"), std::string::npos);
}

TEST_F(VantrelDocTest, AutomaticScanListsEntriesAtOrAfterTheThresholdAndIncludeAllListsEvery) {
    const std::int64_t threshold = Now() - 1000;
    profile.WriteInt(L"IELastModifiedTime", static_cast<int>(threshold));
    ScanDoc doc(profile);
    doc.ie.entries = {
        {L"http://h/at.flv", L"video/x-flv", CT_UNKNOWN, threshold},
        {L"http://h/older.flv", L"video/x-flv", CT_UNKNOWN, threshold - 1},
        {L"http://h/s.mp3", L"audio/mpeg", CT_UNKNOWN, threshold + 5},
        {L"http://h/w.wav", L"audio/x-wav", CT_UNKNOWN, threshold + 5},
        {L"http://h/f.swf", L"application/x-shockwave-flash", CT_UNKNOWN, threshold},
        {L"http://h/m.wmv", L"video/x-ms-wmv", CT_UNKNOWN, threshold + 1},
        {L"http://h/p.html", L"text/html", CT_UNKNOWN, threshold + 1},
        {L"http://h/x.mp4", L"", CT_PLAIN, threshold + 1},  // typed by its URL
    };
    doc.StartIEScan(false);
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 3u);  // at.flv, m.wmv, x.mp4
    EXPECT_EQ(doc.m_soundList.Size(), 2u);
    EXPECT_EQ(doc.m_swfList.Size(), 1u);
    EXPECT_EQ(doc.m_videoList.Items()[0]->GetEntry()->m_url, L"http://h/at.flv");  // list order is cache order
    EXPECT_EQ(doc.m_videoList.Items()[2]->GetEntry()->m_url, L"http://h/x.mp4");

    doc.StartIEScan(true);
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 4u);
}

TEST_F(VantrelDocTest, ScanAdvancesAndSavesTheTimesOfItsReaderOnly) {
    const std::int64_t old = Now() - 3000;
    for (const wchar_t* name : {L"MaxthonLastModifiedTime", L"OperaLastModifiedTime", L"MozillaLastModifiedTime",
                                L"IELastModifiedTime", L"LastModifiedTime"})
        profile.WriteInt(name, static_cast<int>(old));
    ScanDoc doc(profile);
    // Entries cached while the scan reads are older than the new threshold.
    const std::int64_t start = Now();
    doc.StartIEScan(false);
    doc.WaitForScan();
    EXPECT_GE(doc.m_ieLastModifiedTime, start);
    EXPECT_EQ(Stored(profile, L"IELastModifiedTime"), Stored(profile, L"MaxthonLastModifiedTime"));
    EXPECT_EQ(Stored(profile, L"IELastModifiedTime"), static_cast<int>(doc.m_ieLastModifiedTime));
    EXPECT_EQ(Stored(profile, L"LastModifiedTime"), static_cast<int>(doc.m_ieLastModifiedTime));
    EXPECT_EQ(Stored(profile, L"OperaLastModifiedTime"), static_cast<int>(old));
    EXPECT_EQ(Stored(profile, L"MozillaLastModifiedTime"), static_cast<int>(old));
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::IE);

    // Firefox scans always take every entry, whatever their time.
    doc.mozilla.entries = {{L"http://h/ancient.flv", L"video/x-flv", CT_UNKNOWN, 1}};
    doc.StartMozillaScan();
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 1u);
    EXPECT_GE(Stored(profile, L"MozillaLastModifiedTime"), static_cast<int>(start));
    EXPECT_EQ(Stored(profile, L"OperaLastModifiedTime"), static_cast<int>(old));
}

TEST_F(VantrelDocTest, StartRequestDuringAScanIsDropped) {
    ScanDoc doc(profile);
    Gate gate;
    doc.ie.onRead = [&] { gate.Wait(); };
    doc.ie.entries = {{L"http://h/a.flv", L"video/x-flv"}};
    doc.StartIEScan(true);
    gate.WaitUntilEntered();
    EXPECT_TRUE(doc.IsScanRunning());
    doc.StartOperaScan(true);
    doc.StartMozillaScan();
    gate.Open();
    doc.WaitForScan();
    EXPECT_FALSE(doc.IsScanRunning());
    EXPECT_EQ(doc.opera.openCount, 0);
    EXPECT_EQ(doc.mozilla.openCount, 0);
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::IE);
    EXPECT_EQ(doc.m_videoList.Size(), 1u);
}

// The watchers' requests made during a scan are kept, one per reader, and
// run on the same worker when the scan ends: never over it.
TEST_F(VantrelDocTest, RequestsKeptDuringAScanRunWhenItEndsOncePerReader) {
    ScanDoc doc(profile);
    Gate gate;
    doc.ie.onRead = [&] { gate.Wait(); };
    doc.opera.entries = {{L"http://h/old.flv", L"video/x-flv", CT_UNKNOWN, 1000},
                         {L"http://h/new.flv", L"video/x-flv", CT_UNKNOWN, Now() + 100000}};
    int notified = 0;
    doc.SetQueuedScanNotify([](void* count) { ++*static_cast<int*>(count); }, &notified);
    doc.StartIEScan(true);
    gate.WaitUntilEntered();
    doc.StartOrQueueScan(CacheId::Opera, false);
    doc.StartOrQueueScan(CacheId::Opera, true);  // joins the first, which now takes every entry
    EXPECT_TRUE(doc.IsScanRunning());
    EXPECT_EQ(doc.opera.openCount, 0);
    gate.Open();
    doc.WaitForScan();
    EXPECT_FALSE(doc.IsScanRunning());
    EXPECT_EQ(doc.ie.openCount, 1);
    EXPECT_EQ(doc.opera.openCount, 1);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::Opera);
    EXPECT_EQ(doc.m_videoList.Size(), 2u);

    // With nothing running, a request starts at once.
    doc.SetQueuedScanNotify(nullptr, nullptr);
    doc.StartOrQueueScan(CacheId::IE, false);
    doc.WaitForScan();
    EXPECT_EQ(doc.ie.openCount, 2);
    EXPECT_EQ(notified, 1);
}

TEST_F(VantrelDocTest, StartersRacingFromManyThreadsRunOneScanAtATime) {
    ScanDoc doc(profile);
    std::atomic<int> inside{0}, most{0};
    auto track = [&] {
        const int now = ++inside;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --inside;
    };
    doc.ie.onRead = doc.opera.onRead = doc.mozilla.onRead = track;
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (t % 4 == 0) doc.StartIEScan(true);
                else if (t % 4 == 1) doc.StartOperaScan(false);
                else if (t % 4 == 2) doc.StartMozillaScan();
                else doc.StartOrQueueScan(static_cast<CacheId>(i % 3), false);
            }
        });
    }
    for (auto& th : threads) th.join();
    doc.WaitForScan();
    EXPECT_EQ(most.load(), 1);
    EXPECT_GE(doc.ie.openCount + doc.opera.openCount + doc.mozilla.openCount, 1);
}

TEST_F(VantrelDocTest, ReaderThatCannotOpenGivesAnEmptyScanThatStillCounts) {
    ScanDoc doc(profile);
    RecordingElementsView tree;
    RecordingPreviewView preview;
    doc.SetElementsView(&tree);
    doc.SetPreviewView(&preview);
    doc.opera.openThrows = true;
    doc.opera.entries = {{L"http://h/a.flv", L"video/x-flv"}};
    const std::int64_t start = Now();
    doc.StartOperaScan(true);
    doc.WaitForScan();
    EXPECT_EQ(doc.m_videoList.Size(), 0u);
    EXPECT_GE(doc.m_operaLastModifiedTime, start);
    EXPECT_EQ(tree.fills.load(), 1);
    EXPECT_EQ(doc.opera.closeCount, 1);
    ASSERT_EQ(preview.Navigations().size(), 2u);  // updating page, then summary
    const std::string page = ReadFileBytes(Narrow(doc.m_previewPath));
    EXPECT_NE(page.find("Opera"), std::string::npos);
    EXPECT_EQ(page.find("files"), std::string::npos);
}

TEST_F(VantrelDocTest, ScanClearsTheSelectionAndTheWorkFolder) {
    TempDir cache;
    WriteFileBytes(cache.Sub("data"), "FLV");
    ScanDoc doc(profile);
    doc.ie.SetCacheFolder(cache.wpath());
    doc.ie.needsExtraction = true;
    doc.ie.entries = {{L"http://h/a.flv", L"video/x-flv", CT_UNKNOWN, 0, L"data"}};
    doc.StartIEScan(true);
    doc.WaitForScan();
    doc.m_pSelected = doc.m_videoList.Items()[0].get();
    doc.PreviewElement(*doc.m_pSelected);
    const std::string extracted = Narrow(doc.m_tempFolder) + "/1.flv";
    EXPECT_EQ(ReadFileBytes(extracted), "FLV");
    WriteFileBytes(Narrow(doc.m_tempFolder) + "/2.flv", "not written by the program");
    doc.StartIEScan(true);
    doc.WaitForScan();
    EXPECT_EQ(doc.m_pSelected, nullptr);
    EXPECT_FALSE(FileExists(extracted));
    EXPECT_TRUE(FileExists(Narrow(doc.m_tempFolder) + "/2.flv"));
}

TEST_F(VantrelDocTest, PreviewExtractsWhenTheReaderNeedsItAndDispatchesByType) {
    TempDir cache;
    WriteFileBytes(cache.Sub("blockdata"), "FLV-BYTES");
    ScanDoc doc(profile);
    RecordingPreviewView preview;
    doc.SetPreviewView(&preview);
    doc.mozilla.SetCacheFolder(cache.wpath());
    doc.mozilla.needsExtraction = true;
    doc.mozilla.entries = {
        {L"http://h/v.flv", L"video/x-flv", CT_UNKNOWN, 0, L"blockdata"},
        {L"http://h/v.wmv", L"video/x-ms-wmv", CT_UNKNOWN, 0, L"blockdata"},
    };
    doc.StartMozillaScan();
    doc.WaitForScan();
    ASSERT_EQ(doc.m_videoList.Size(), 2u);
    const std::size_t pagesAfterScan = preview.Navigations().size();

    doc.PreviewElement(*doc.m_videoList.Items()[1]);  // WMV: the engine cannot play it, the page says so
    EXPECT_EQ(preview.Navigations().size(), pagesAfterScan + 1);
    EXPECT_NE(ReadFileBytes(Narrow(doc.m_previewPath)).find("cannot play WMV video"), std::string::npos);

    doc.PreviewElement(*doc.m_videoList.Items()[0]);
    const std::string extracted = Narrow(doc.m_tempFolder) + "/1.flv";
    EXPECT_EQ(ReadFileBytes(extracted), "FLV-BYTES");
    EXPECT_EQ(preview.Navigations().size(), pagesAfterScan + 2);
    EXPECT_NE(ReadFileBytes(Narrow(doc.m_previewPath)).find("file=" + extracted + "\""), std::string::npos);
}

TEST_F(VantrelDocTest, UnwritableWorkFolderAndProfileLoseNothingAndStopNothing) {
    WriteFileBytes(home.cache() + "/Vantrel", "a file where the work folder belongs");
    // No private folder can be made either.
    EnvOverride xdgRuntime("XDG_RUNTIME_DIR", home.cache() + "/Vantrel");
    profile.failWrites = true;
    {
        ScanDoc doc(profile);
        RecordingPreviewView preview;
        doc.SetPreviewView(&preview);
        doc.ie.entries = {{L"http://h/a.flv", L"video/x-flv"}};
        const std::int64_t start = Now();
        doc.StartIEScan(true);
        doc.WaitForScan();
        EXPECT_EQ(doc.m_videoList.Size(), 1u);
        EXPECT_GE(doc.m_ieLastModifiedTime, start);  // kept in memory for the next save
        EXPECT_TRUE(preview.Navigations().empty());  // no page could be written
        EXPECT_FALSE(doc.WriteBlankPage());
    }
    EXPECT_EQ(ReadFileBytes(home.cache() + "/Vantrel"), "a file where the work folder belongs");
    EXPECT_FALSE(profile.Raw(L"Workspace", L"IELastModifiedTime").has_value());
}

TEST_F(VantrelDocTest, DestroyingTheDocumentDuringAScanWaitsForIt) {
    auto doc = std::make_unique<ScanDoc>(profile);
    Gate gate;
    doc->ie.onRead = [&] { gate.Wait(); };
    doc->ie.entries = {{L"http://h/a.flv", L"video/x-flv"}};
    doc->StartIEScan(true);
    gate.WaitUntilEntered();
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.Open();
    });
    doc.reset();  // must not free the readers and lists under the worker
    opener.join();
    // The scan ran to its end: its times were saved, then saved again at exit.
    EXPECT_TRUE(profile.Raw(L"Workspace", L"IELastModifiedTime").has_value());
}


// A reader whose copies last until the test lets each of them finish, and
// that gives up when its copy is called off, as the readers do between
// pieces: a slow copy without a clock.
class SlowCopyReader : public FakeReader {
public:
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override {
        const std::wstring url = element.m_url;
        // The first bytes are written at once, as a real copy's are.
        WriteFileBytes(Narrow(targetPath), "part");
        {
            std::unique_lock lock(m_lock);
            ++m_started;
            ++m_inside;
            m_changed.notify_all();
            while (m_finish.count(url) == 0) {
                if (copy_cancel::Requested()) {
                    ++m_calledOff;
                    --m_inside;
                    m_changed.notify_all();
                    throw CError();
                }
                // A piece of the copy; the flag is looked at between pieces.
                m_changed.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        const bool ok = FakeReader::CopyEntry(element, targetPath, failIfExists);
        std::lock_guard lock(m_lock);
        --m_inside;
        m_changed.notify_all();
        return ok;
    }
    void Finish(const std::wstring& url) {
        std::lock_guard lock(m_lock);
        m_finish.insert(url);
        m_changed.notify_all();
    }
    void WaitUntilStarted(int copies) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_started >= copies; });
    }
    void WaitUntilCalledOff(int copies) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_calledOff >= copies; });
    }
    int Inside() {
        std::lock_guard lock(m_lock);
        return m_inside;
    }
    int CalledOff() {
        std::lock_guard lock(m_lock);
        return m_calledOff;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::wstring> m_finish;
    int m_started = 0;
    int m_inside = 0;
    int m_calledOff = 0;
};

// A document whose IE reader copies slowly.
class SlowCopyDoc : public CVantrelDoc {
public:
    explicit SlowCopyDoc(platform::IProfile& profile) : CVantrelDoc(profile) {
        ie.SetTempFolder(m_tempFolder);
        other.SetTempFolder(m_tempFolder);
    }
    ~SlowCopyDoc() override {
        CancelPreview();
        WaitForScan();
    }
    CCacheBrowser& Reader(CacheId id) override { return id == CacheId::IE ? static_cast<CCacheBrowser&>(ie) : other; }
    SlowCopyReader ie;
    FakeReader other;
};

class PreviewWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(cache.Sub("a"), "FIRST");
        WriteFileBytes(cache.Sub("b"), "SECOND");
        doc = std::make_unique<SlowCopyDoc>(profile);
        doc->SetPreviewView(&view);
        doc->ie.SetCacheFolder(cache.wpath());
        doc->ie.needsExtraction = true;
        doc->ie.entries = {{L"http://h/a.flv", L"video/x-flv", CT_UNKNOWN, 0, L"a"},
                           {L"http://h/b.flv", L"video/x-flv", CT_UNKNOWN, 0, L"b"}};
        doc->StartIEScan(true);
        doc->WaitForScan();
        ASSERT_EQ(doc->m_videoList.Size(), 2u);
    }
    void TearDown() override {
        if (doc) doc->SetPreviewView(nullptr);
        doc.reset();
    }
    const CVantrelElement& Item(int i) { return *doc->m_videoList.Items()[i]; }
    std::string Page() { return ReadFileBytes(Narrow(doc->m_previewPath)); }
    // The work folder's files but the page.
    std::vector<std::string> Extracted() {
        std::vector<std::string> names;
        for (const auto& e : platform::ListFolder(doc->m_tempFolder))
            // The page and the run's own record of what it wrote are no copies.
            if (e.name != L"Preview.html" && e.name.rfind(L".vantrel-run-", 0) != 0) names.push_back(Narrow(e.name));
        return names;
    }

    FakeHome home;
    MemoryProfile profile;
    TempDir cache;
    RecordingPreviewView view;
    std::unique_ptr<SlowCopyDoc> doc;
};

// The copy runs while the caller goes on (a caller that waited would never
// get here: the copy lasts until the test lets it end), a "preparing" page
// shows meanwhile, and a newer selection calls the older copy off: its page
// never replaces the newer one, and its part-copy is gone.
TEST_F(PreviewWorkerTest, TheCopyRunsBesideTheCallerAndTheNewerSelectionWins) {
    const std::size_t pagesBefore = view.Navigations().size();
    doc->StartPreview(Item(0));
    doc->ie.WaitUntilStarted(1);
    EXPECT_NE(Page().find("Preparing the preview"), std::string::npos);
    EXPECT_EQ(view.Navigations().size(), pagesBefore + 1);

    doc->StartPreview(Item(1));
    doc->ie.WaitUntilCalledOff(1);
    doc->ie.Finish(L"http://h/a.flv");  // too late: it was called off
    doc->ie.Finish(L"http://h/b.flv");
    doc->WaitForPreview();
    EXPECT_EQ(doc->ie.CalledOff(), 1);
    const std::vector<std::string> files = Extracted();
    ASSERT_EQ(files.size(), 1u);
    const std::string copy = Narrow(doc->m_tempFolder) + "/" + files[0];
    EXPECT_EQ(ReadFileBytes(copy), "SECOND");
    EXPECT_NE(Page().find("file=" + copy + "\""), std::string::npos) << Page();
    EXPECT_TRUE(doc->PaneMayRead(Wide(copy)));
    EXPECT_FALSE(doc->PaneMayRead(cache.wpath() + L"/a"));
}

// A click on a heading while a copy runs: the blank page stays.
TEST_F(PreviewWorkerTest, ABlankPageAfterwardsIsNotReplacedByTheCopysPage) {
    doc->StartPreview(Item(0));
    doc->ie.WaitUntilStarted(1);
    doc->ShowBlankPreview();
    doc->ie.WaitUntilCalledOff(1);
    doc->WaitForPreview();
    EXPECT_EQ(Page(), "<body bgcolor=#000000>\r\n</body>");
    EXPECT_TRUE(Extracted().empty());
}

// A scan (a browser closed) takes the readers and clears the lists the
// preview's element lives in: the copy is called off and let go of first,
// and the scan's pages are the last.
TEST_F(PreviewWorkerTest, AScanCallsOffACopyBeforeItTakesTheReaders) {
    doc->StartPreview(Item(0));
    doc->ie.WaitUntilStarted(1);
    doc->StartIEScan(true);
    doc->WaitForScan();
    EXPECT_EQ(doc->ie.CalledOff(), 1);
    EXPECT_EQ(doc->ie.Inside(), 0);
    doc->WaitForPreview();
    EXPECT_NE(Page().find("Internet Explorer</font>"), std::string::npos) << Page();  // the scan's summary
    EXPECT_EQ(view.Navigations().back(), doc->m_previewPath);
    // While the scan runs, a click starts no copy at all.
    EXPECT_TRUE(Extracted().empty());
}

// "Clear list" deletes the element a copy reads through: the copy is called
// off and let go of before anything goes.
TEST_F(PreviewWorkerTest, ClearingTheListWaitsUntilTheCopyHasLetGo) {
    doc->StartPreview(Item(0));
    doc->ie.WaitUntilStarted(1);
    ASSERT_TRUE(doc->ClearKeptResults());
    EXPECT_EQ(doc->ie.CalledOff(), 1);
    EXPECT_EQ(doc->ie.Inside(), 0);
    EXPECT_TRUE(Extracted().empty());
}

// A save (or new cache folders) calls the copy off and waits until it has
// let go of the reader, whose Open and Close it would otherwise share.
TEST_F(PreviewWorkerTest, CancellingWaitsUntilTheCopyHasLetGoOfTheReader) {
    doc->StartPreview(Item(0));
    doc->ie.WaitUntilStarted(1);
    EXPECT_EQ(doc->ie.Inside(), 1);
    EXPECT_TRUE(doc->CancelPreview());
    EXPECT_EQ(doc->ie.Inside(), 0);
    EXPECT_EQ(doc->ie.openCount, doc->ie.closeCount);
    EXPECT_FALSE(doc->CancelPreview());  // nothing left to call off
    doc->ApplyCacheFolders();
    EXPECT_EQ(doc->ie.CalledOff(), 1);
}

// New cache folders (the Options dialog's OK) call a copy off while they are
// settled, then make the preview again: the pane does not stay on its
// "preparing" page.
TEST_F(PreviewWorkerTest, NewCacheFoldersMakeACalledOffPreviewAgain) {
    doc->StartPreview(Item(1));
    doc->ie.WaitUntilStarted(1);
    doc->ApplyCacheFolders();
    EXPECT_EQ(doc->ie.CalledOff(), 1);
    doc->ie.WaitUntilStarted(2);
    doc->ie.Finish(L"http://h/b.flv");
    doc->WaitForPreview();
    const std::vector<std::string> files = Extracted();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFileBytes(Narrow(doc->m_tempFolder) + "/" + files[0]), "SECOND");
    EXPECT_NE(Page().find("<object"), std::string::npos);
}

// Exit during the copy of a large file: the document goes without waiting
// for the copy's end, and leaves no part of it behind.
TEST_F(PreviewWorkerTest, ExitDuringACopyCallsItOffAndEndsCleanly) {
    const std::wstring folder = doc->m_tempFolder;
    doc->StartPreview(Item(1));
    doc->ie.WaitUntilStarted(1);
    doc->SetPreviewView(nullptr);
    doc.reset();  // returns: the copy was called off
    for (const auto& e : platform::ListFolder(folder)) ADD_FAILURE() << Narrow(e.name);
}

}  // namespace
