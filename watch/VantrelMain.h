#pragma once
// The bridge between the browser watchers and the document: one watcher per
// browser of the browser table, started as the options say for its family,
// and a scan of that browser's caches started when its last process has
// ended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "caches/BrowserTable.h"
#include "watch/BrowserActivity.h"

class CVantrelDoc;
class CSettings;

// The first rows of the browser table, by the numbers the watchers have
// always given them; every row's number is its place in the table.
enum BrowserId : std::int32_t {
    BrowserIE = 0,
    BrowserFirefox = 1,
    BrowserOpera = 2,
    BrowserMaxthon = 3,
    BrowserChromium = 4,
};

// Called around each scan start on the watcher's thread: with true just
// before the document is asked to scan, with false after the request was
// made. Must be safe to run off the interface thread.
using ScanNotify = void (*)(void* userValue, bool starting);

class CVantrelMain {
public:
    CVantrelMain();
    // Stops every watcher and waits for its thread: a watcher thread calls
    // into this object and must not outlive it.
    virtual ~CVantrelMain();
    CVantrelMain(const CVantrelMain&) = delete;
    CVantrelMain& operator=(const CVantrelMain&) = delete;

    // Set before StartWatchers, on the thread that calls it. The coordinator
    // hears from the document when a scan it had to keep waiting starts, so
    // the document must outlive the coordinator or be unset first
    // (SetDocument(nullptr)).
    void SetDocument(CVantrelDoc* doc);
    void SetScanNotify(ScanNotify notify, void* userValue) {
        m_notify = notify;
        m_notifyUserValue = userValue;
    }

    // Starts the watcher of every browser whose family is enabled in the
    // options. Always true.
    bool StartWatchers();
    void StartFirefoxWatcher();
    void StartIEWatcher();
    void StartMaxthonWatcher();
    void StartOperaWatcher();
    void StartChromiumWatcher();
    // After the options changed: starts the watchers of the browsers now
    // enabled and stops those of the browsers now disabled.
    void UpdateWatchers();
    // Stops every watcher and waits until their threads have ended.
    // Not from a watcher's thread (the notify callback).
    void StopWatchers();

    // A watcher's browser has closed: start the scan of its caches, or when
    // a scan runs, have the document start it when that scan ends. A
    // browser none of whose folders is on this machine is not scanned (its
    // process name may be another browser's: Chrome's channels all run
    // "chrome").
    void OnBrowserClosed(std::int32_t browserId);
    // Whether the options watch the family.
    static bool FamilyEnabled(const CSettings& settings, BrowserFamily family);

    // For tests: how often the watchers poll and what they poll. Set before
    // the watchers are started.
    void SetPollInterval(std::uint32_t milliseconds);
    void SetProcessWalk(const CBrowserActivity::ProcessWalk& walk);

    CBrowserActivity& Watcher(BrowserId id) { return Watcher(static_cast<std::size_t>(id)); }
    // The watcher of a row of the browser table.
    CBrowserActivity& Watcher(std::size_t browser);

private:
    struct BrowserEntry {
        explicit BrowserEntry(std::vector<std::wstring> names) : exeNames(std::move(names)) {}
        CBrowserActivity watcher;
        std::vector<std::wstring> exeNames;  // any of them is the browser
    };

    static void BrowserClosed(void* userValue, std::int32_t browserId, std::int64_t firstSeen);
    static void QueuedScanStarting(void* userValue);
    void StartWatcher(std::size_t browser);
    // Whether a close of the row's browser has anything to scan.
    bool HasSomethingToScan(std::size_t row) const;
    void StartFamilyWatchers(BrowserFamily family);
    void StopFamilyWatchers(BrowserFamily family);

    CVantrelDoc* m_pDoc = nullptr;
    std::vector<std::unique_ptr<BrowserEntry>> m_browsers;  // by row of the browser table
    std::mutex m_lock;  // serialises OnBrowserClosed
    ScanNotify m_notify = nullptr;
    void* m_notifyUserValue = nullptr;
};
