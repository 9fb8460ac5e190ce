#include "watch/VantrelMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cwctype>
#include <latch>

#include "WatchTestSupport.h"
#include "core/VantrelDoc.h"
#include "support/TestSupport.h"

namespace {

using namespace watch_test;
using testing_support::FakeReader;

// A document whose scans run over readers the test fills, so that which
// scan started, and with which threshold, shows in the lists.
class TestDoc : public CVantrelDoc {
public:
    using CVantrelDoc::CVantrelDoc;
    ~TestDoc() override { WaitForScan(); }  // the worker calls Reader()
    CCacheBrowser& Reader(CacheId id) override { return readers[static_cast<int>(id)]; }
    FakeReader& Fake(CacheId id) { return readers[static_cast<int>(id)]; }
    FakeReader readers[5];  // one per CacheId
};

// Holds the reader's scan inside its read until released; released however
// the test ends, or the document would wait for ever.
class HeldScan {
public:
    explicit HeldScan(FakeReader& reader) { reader.onRead = [this] { m_release.wait(); }; }
    ~HeldScan() { Release(); }
    void Release() {
        if (!m_release.try_wait()) m_release.count_down();
    }

private:
    std::latch m_release{1};
};

class NotifyRecorder {
public:
    static void Notify(void* userValue, bool starting) {
        auto* self = static_cast<NotifyRecorder*>(userValue);
        std::lock_guard lock(self->m_lock);
        self->m_calls.push_back(starting);
    }
    std::vector<bool> Calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::vector<bool> m_calls;
};

class VantrelMainTest : public ::testing::Test {
protected:
    VantrelMainTest() {
        // One entry from long ago and one from the future for every reader:
        // a scan of new entries lists one, a scan of all lists two.
        for (FakeReader& reader : doc.readers) {
            reader.entries = {{L"http://a/old.flv", L"video/x-flv", CT_UNKNOWN, 1000, L"old", 10},
                              {L"http://a/new.flv", L"video/x-flv", CT_UNKNOWN, std::time(nullptr) + 100000, L"new", 10}};
        }
        // The browsers read by profile that the cases close have folders in
        // the home: a close of a browser with none is not scanned.
        for (const char* folder : {"/mozilla/firefox/abc.default/cache2/entries", "/chromium/Default/Cache/Cache_Data",
                                   "/google-chrome/Default/Cache/Cache_Data",
                                   "/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data"})
            testing_support::MakeFolders(home.cache() + folder);
        main.SetPollInterval(5);
        main.SetProcessWalk(processes.Walk());
        main.SetDocument(&doc);
        main.SetScanNotify(&NotifyRecorder::Notify, &notes);
    }

    // Runs a browser from one poll to the next, and waits for the close to
    // be handled and its scan (if any) to end.
    void RunAndClose(const std::wstring& exeName) {
        const std::size_t before = notes.Calls().size();
        processes.Set({exeName});
        // All the watchers poll the same list; wait for every one that is
        // meant to see this browser (several browsers may share a name).
        ASSERT_TRUE(WaitUntil([&] { return EveryWatcherOfSees(exeName); })) << testing_support::Narrow(exeName);
        processes.Set({});
        ASSERT_TRUE(WaitUntil([&] { return notes.Calls().size() >= before + 2; })) << testing_support::Narrow(exeName);
        doc.WaitForScan();
    }

    bool AnyPresent() {
        for (std::size_t row = 0; row < CBrowserTable::Rows().size(); ++row) {
            if (main.Watcher(row).m_present) return true;
        }
        return false;
    }

    bool EveryWatcherOfSees(const std::wstring& exeName) {
        std::wstring lower = exeName;
        for (wchar_t& ch : lower) ch = static_cast<wchar_t>(std::towlower(ch));
        bool any = false;
        for (std::size_t row = 0; row < CBrowserTable::Rows().size(); ++row) {
            const auto& names = CBrowserTable::Rows()[row].processes;
            if (std::find(names.begin(), names.end(), lower) == names.end() || !main.Watcher(row).m_running) continue;
            if (!main.Watcher(row).m_present) return false;
            any = true;
        }
        return any;
    }

    bool AnyThreadAlive() {
        for (std::size_t row = 0; row < CBrowserTable::Rows().size(); ++row) {
            if (main.Watcher(row).IsThreadAlive()) return true;
        }
        return false;
    }

    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    TestDoc doc{profile};
    FakeProcesses processes;
    NotifyRecorder notes;
    CVantrelMain main;  // after the document: its watchers stop before the document goes
};

TEST_F(VantrelMainTest, EachBrowserCloseStartsItsReadersScan) {
    const struct {
        std::wstring process;
        CacheId scanned;
        std::size_t listed;  // 2 when every entry is taken, 1 for new entries only
    } cases[] = {
        {L"firefox", CacheId::Mozilla, 2},
        {L"firefox-esr", CacheId::Mozilla, 2},
        {L"firefox.exe", CacheId::Mozilla, 2},
        {L"opera", CacheId::Opera, 1},
        {L"OPERA.EXE", CacheId::Opera, 1},
        {L"iexplore.exe", CacheId::IE, 1},
        {L"maxthon.exe", CacheId::IE, 1},  // Maxthon keeps its entries in IE's cache
        {L"chromium", CacheId::Chromium, 1},
        {L"google-chrome", CacheId::Chromium, 1},
        {L"chrome.exe", CacheId::Chromium, 1},
        {L"brave", CacheId::Chromium, 1},
        {L"msedge", CacheId::Chromium, 0},  // no Edge folder here: nothing to scan
    };
    ASSERT_TRUE(main.StartWatchers());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing_support::Narrow(c.process));
        const int opened = doc.Fake(c.scanned).openCount;
        if (c.listed == 0) {
            const std::size_t before = notes.Calls().size();
            processes.Set({c.process});
            ASSERT_TRUE(WaitUntil([&] { return AnyPresent(); }));
            processes.Set({});
            ASSERT_TRUE(WaitUntil([&] { return !AnyPresent(); }));
            ASSERT_TRUE(processes.WaitPolls(3));
            doc.WaitForScan();
            EXPECT_EQ(notes.Calls().size(), before);
            EXPECT_EQ(doc.Fake(c.scanned).openCount, opened);
            continue;
        }
        RunAndClose(c.process);
        EXPECT_EQ(doc.GetCurrentCacheId(), c.scanned);
        EXPECT_EQ(doc.Fake(c.scanned).openCount, opened + 1);
        EXPECT_EQ(doc.m_videoList.Size(), c.listed);
        // The scan is the closed browser's: its name is the table's.
        ASSERT_TRUE(doc.GetCurrentBrowser().has_value());
        const BrowserRow& row = CBrowserTable::Rows()[*doc.GetCurrentBrowser()];
        std::wstring lower = c.process;
        for (wchar_t& ch : lower) ch = static_cast<wchar_t>(std::towlower(ch));
        EXPECT_NE(std::find(row.processes.begin(), row.processes.end(), lower), row.processes.end());
    }
    // Each close is announced before and after its start request.
    const auto calls = notes.Calls();
    ASSERT_EQ(calls.size(), 2 * (std::size(cases) - 1));
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], i % 2 == 0) << i;
}

// A browser that closes during another browser's scan is scanned when that
// scan ends, announced around its start like any other.
TEST_F(VantrelMainTest, ACloseDuringAScanIsScannedWhenTheScanEnds) {
    HeldScan held(doc.Fake(CacheId::Opera));
    ASSERT_TRUE(main.StartWatchers());
    doc.StartOperaScan(true);
    ASSERT_TRUE(doc.IsScanRunning());

    processes.Set({L"firefox"});
    ASSERT_TRUE(WaitUntil([&] { return main.Watcher(BrowserFirefox).m_present.load(); }));
    processes.Set({});
    ASSERT_TRUE(WaitUntil([&] { return notes.Calls().size() == 2; }));
    EXPECT_EQ(notes.Calls(), (std::vector<bool>{true, false}));
    EXPECT_EQ(doc.Fake(CacheId::Mozilla).openCount, 0);  // never over the running scan
    held.Release();
    doc.WaitForScan();
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::Mozilla);
    EXPECT_EQ(doc.Fake(CacheId::Mozilla).openCount, 1);
    EXPECT_EQ(doc.m_videoList.Size(), 2u);  // Firefox scans take every entry
    EXPECT_EQ(notes.Calls(), (std::vector<bool>{true, false, true, false}));
}

// Closes during one scan leave one kept scan per reader: Maxthon's joins
// Internet Explorer's, whose reader it shares.
TEST_F(VantrelMainTest, ClosesDuringAScanKeepOneScanPerReader) {
    HeldScan held(doc.Fake(CacheId::Opera));
    doc.StartOperaScan(true);
    ASSERT_TRUE(doc.IsScanRunning());
    for (std::int32_t id : {BrowserIE, BrowserFirefox, BrowserMaxthon, BrowserFirefox}) main.OnBrowserClosed(id);
    EXPECT_EQ(doc.Fake(CacheId::IE).openCount + doc.Fake(CacheId::Mozilla).openCount, 0);
    held.Release();
    doc.WaitForScan();
    EXPECT_EQ(doc.Fake(CacheId::IE).openCount, 1);
    EXPECT_EQ(doc.Fake(CacheId::Mozilla).openCount, 1);
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::Mozilla);  // in the order the first requests came
    EXPECT_EQ(notes.Calls().size(), 2u * 4 + 2u * 2);
}

TEST_F(VantrelMainTest, AnUnknownBrowserIdStartsNothingButStillNotifiesTwice) {
    for (std::int32_t id : {-1, 1000}) {
        main.OnBrowserClosed(id);
        doc.WaitForScan();
    }
    EXPECT_EQ(notes.Calls(), (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(doc.GetCurrentCacheId().has_value());
}

TEST_F(VantrelMainTest, WithEveryBrowserOffNoWatcherRuns) {
    doc.m_settings.m_useMozilla = doc.m_settings.m_useIE = false;
    doc.m_settings.m_useMaxthon = doc.m_settings.m_useOpera = false;
    doc.m_settings.m_useChromium = doc.m_settings.m_useWebKit = false;
    ASSERT_TRUE(main.StartWatchers());
    processes.Set({L"firefox", L"opera", L"iexplore.exe", L"maxthon.exe", L"chromium", L"epiphany"});
    std::this_thread::sleep_for(50ms);  // ten poll intervals
    processes.Set({});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(processes.Polls(), 0);
    EXPECT_FALSE(AnyThreadAlive());
    EXPECT_TRUE(notes.Calls().empty());
}

TEST_F(VantrelMainTest, StartWatchersStartsOnlyTheEnabledBrowsers) {
    doc.m_settings.m_useMozilla = false;
    doc.m_settings.m_useMaxthon = false;
    ASSERT_TRUE(main.StartWatchers());
    EXPECT_FALSE(main.Watcher(BrowserFirefox).m_running);
    EXPECT_TRUE(main.Watcher(BrowserIE).m_running);
    EXPECT_FALSE(main.Watcher(BrowserMaxthon).m_running);
    EXPECT_TRUE(main.Watcher(BrowserOpera).m_running);
    EXPECT_TRUE(main.Watcher(BrowserChromium).m_running);
    EXPECT_EQ(main.Watcher(BrowserOpera).m_browserId, BrowserOpera);
    EXPECT_EQ(main.Watcher(BrowserChromium).m_browserId, BrowserChromium);
    EXPECT_EQ(main.Watcher(BrowserIE).m_browserId, BrowserIE);

    processes.Set({L"maxthon.exe", L"firefox"});
    ASSERT_TRUE(processes.WaitPolls(3));
    processes.Set({});
    ASSERT_TRUE(processes.WaitPolls(3));
    EXPECT_TRUE(notes.Calls().empty());

    RunAndClose(L"opera");
    EXPECT_EQ(notes.Calls().size(), 2u);
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::Opera);
}

TEST_F(VantrelMainTest, TurningABrowserOffStopsItsWatcherAndItsClosesGoUnscanned) {
    ASSERT_TRUE(main.StartWatchers());
    doc.m_settings.m_useMozilla = false;
    main.UpdateWatchers();
    ASSERT_TRUE(WaitUntil([&] { return !main.Watcher(BrowserFirefox).IsThreadAlive(); }));
    EXPECT_TRUE(main.Watcher(BrowserOpera).IsThreadAlive());

    processes.Set({L"firefox"});
    ASSERT_TRUE(processes.WaitPolls(3));
    processes.Set({});
    ASSERT_TRUE(processes.WaitPolls(3));
    EXPECT_TRUE(notes.Calls().empty());
    EXPECT_EQ(doc.Fake(CacheId::Mozilla).openCount, 0);

    // An unchanged option leaves its running watcher alone.
    EXPECT_TRUE(main.Watcher(BrowserOpera).m_running);
    main.UpdateWatchers();
    RunAndClose(L"opera");
    EXPECT_EQ(notes.Calls().size(), 2u);
}

TEST_F(VantrelMainTest, TurningABrowserOffAndOnWithinOnePollLeavesOneThread) {
    main.SetPollInterval(100);
    ASSERT_TRUE(main.StartWatchers());
    ASSERT_TRUE(processes.WaitPolls(4));
    doc.m_settings.m_useMozilla = false;
    main.UpdateWatchers();
    doc.m_settings.m_useMozilla = true;
    main.UpdateWatchers();

    RunAndClose(L"firefox");
    ASSERT_TRUE(processes.WaitPolls(8));
    // One scan, announced once: a second thread would report the close twice.
    EXPECT_EQ(notes.Calls(), (std::vector<bool>{true, false}));
    EXPECT_EQ(doc.Fake(CacheId::Mozilla).openCount, 1);
}

TEST_F(VantrelMainTest, StopWatchersEndsEveryThread) {
    main.SetPollInterval(60'000);
    ASSERT_TRUE(main.StartWatchers());
    ASSERT_TRUE(AnyThreadAlive());
    main.StopWatchers();
    EXPECT_FALSE(AnyThreadAlive());
    for (BrowserId id : {BrowserIE, BrowserFirefox, BrowserOpera, BrowserMaxthon, BrowserChromium}) {
        EXPECT_FALSE(main.Watcher(id).m_running);
    }
}

TEST(VantrelMain, WithoutANotifyCallbackTheScanStillStarts) {
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    TestDoc doc{profile};
    CVantrelMain main;
    main.SetDocument(&doc);
    main.OnBrowserClosed(BrowserOpera);
    doc.WaitForScan();
    EXPECT_EQ(doc.GetCurrentCacheId(), CacheId::Opera);
}

}  // namespace
