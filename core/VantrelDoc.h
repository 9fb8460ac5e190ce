#pragma once
// The document: owns the cache readers, the settings, the three result
// lists, the per-browser last-scan times and the work folder, and runs at
// most one scan at a time on a worker thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "caches/BrowserCaches.h"
#include "caches/BrowserTable.h"
#include "caches/chromium/ChromiumCache.h"
#include "caches/firefox/FirefoxCache.h"
#include "caches/opera/OperaCache.h"
#include "core/ElementList.h"
#include "core/IECache.h"
#include "core/ScanReport.h"
#include "core/Views.h"
#include "core/WorkFiles.h"
#include "settings/Settings.h"
#include "streams/StreamEntry.h"

namespace platform {
class IProfile;
}

// Which of the document's readers a scan runs over: one per family of the
// browser table.
enum class CacheId { IE, Mozilla, Opera, Chromium, WebKit };
constexpr int kCacheIdCount = 5;
// The three result categories, in the order of the lists.
enum ResultCategory { kVideoCategory = 0, kSoundCategory = 1, kSwfCategory = 2 };

// The reader of a family.
CacheId CacheIdOf(BrowserFamily family);

class CVantrelDoc {
public:
    explicit CVantrelDoc(platform::IProfile& profile);
    // exePath is what the autostart entry runs; empty for a front end that
    // must not register itself (or a program that is not installed).
    CVantrelDoc(platform::IProfile& profile, std::wstring exePath);
    virtual ~CVantrelDoc();
    CVantrelDoc(const CVantrelDoc&) = delete;
    CVantrelDoc& operator=(const CVantrelDoc&) = delete;

    // The browser a reader stands for, as the user knows it.
    static const wchar_t* BrowserName(CacheId id);

    // Scan starters: return at once; a request while a scan runs is dropped.
    // These are the user's own scans (toolbar, command line): ScanReport::manual.
    void StartIEScan(bool includeAll);
    void StartMozillaScan();
    void StartOperaScan(bool includeAll);
    void StartChromiumScan(bool includeAll);
    // GNOME Web's cache holds few entries: every one is read.
    void StartWebKitScan();

    // For the browser watchers: starts like the starters above, but a
    // request made while a scan runs is kept, one per reader (a second one
    // for the same reader joins the first, taking every entry if either
    // asked to), and started when the running scan ends, in the order the
    // requests came. A scan still never starts over a running one.
    void StartOrQueueScan(CacheId id, bool includeAll);
    // The same for one browser of the table (a row): only its profiles are
    // read, and the scan says it was this browser's.
    void StartOrQueueBrowserScan(std::size_t browser, bool includeAll);
    // Called on the worker thread just before a kept request starts its
    // scan. Setting it waits for a call that is under way, so that once set
    // to null it is never called again.
    using QueuedScanNotify = void (*)(void* userValue);
    void SetQueuedScanNotify(QueuedScanNotify notify, void* userValue);
    // Called on the starting thread each time a scan worker starts, after
    // the scan flag is set (a kept request that runs on after the current
    // scan keeps the flag set and starts no new worker). Setting it waits
    // for a call that is under way, as above.
    using ScanStartNotify = void (*)(void* userValue);
    void SetScanStartNotify(ScanStartNotify notify, void* userValue);

    // Whether the readers must read every entry of a cache, whatever its
    // type, for a caller that looks at the readers' entries themselves
    // (vantrel-scan --all-types); otherwise they may leave out entries their
    // cache's index shows are no media. Set before a scan starts.
    void SetReadEveryType(bool every) { m_readEveryType = every; }
    // Whether the scan for one browser that closed reads its whole family's
    // profiles (the desktop program, whose window keeps every browser's
    // files: they go with the family reader's entries otherwise), listing
    // only that browser's; or that browser's profiles alone (a front end
    // that shows one scan, vantrel-scan). Set before a scan starts.
    void SetReadsWholeFamilies(bool whole) { m_wholeFamilies = whole; }

    // Keeps scans from starting while the user's files are copied out of
    // the readers on another thread (a save of many files, a drag): a
    // browser's request is kept as during a scan, a request of the user's
    // dropped, and IsScanRunning says true. False, and nothing held, when a
    // scan runs. ReleaseScans starts what was kept.
    bool HoldScans();
    void ReleaseScans();

    // Wait until no scan runs and none is kept waiting (the worker, if any,
    // has finished).
    void WaitForScan();

    void ClearLists();
    // The window's "Clear list": every browser's kept files go, and later
    // scans keep only what is cached from now on. Interface thread, while
    // no scan runs (false, and nothing changed, when one does).
    bool ClearKeptResults();
    // Each browser's files as the window lists them: what its scans of this
    // run found, from the first scan's threshold (or the last "Clear list")
    // on, for as long as the cache still holds them. Items only on the
    // worker or while no scan runs.
    const CElementList& KeptList(CacheId id, int category) const {
        return m_kept[static_cast<int>(id)].lists[category];
    }
    // The last scan's report; nullopt before the first scan. Any thread.
    std::optional<ScanReport> LastScanReport();
    // Moves on each time a scan has finished (after its report was made
    // and the tree filled). Any thread.
    std::uint64_t ScanSerial() const { return m_scanSerial.load(); }
    // Whether scans write the preview pages (the summary, "updating"). A
    // front end without the window (vantrel-scan) turns this off so that it
    // never replaces the desktop program's page in the shared work folder.
    void SetWritesPages(bool writes) { m_writesPages = writes; }
    void LoadState();
    void SaveState();
    // Removes what the program wrote into the work folder (the preview page,
    // the readers' extractions, files noted with RecordWorkFile), and only
    // that: other files there are left alone.
    void CleanTempFolder();
    // Notes a file written into the work folder by other parts of the
    // program, so that cleaning removes it. Safe from any thread.
    void RecordWorkFile(const std::wstring& path) { m_workFiles.Record(path); }
    void ApplyCacheFolders();
    // Shows the element in the pane on the calling thread: the copy out of
    // the cache first when the reader needs one. For callers that may wait.
    void PreviewElement(const CVantrelElement& item);
    // The page that shows a file of this type at path (empty: none could be
    // had), the file taken as it is: no conversion.
    void ShowPreviewOf(std::int32_t type, const std::wstring& path);

    // The preview of a click: the copy out of the cache runs on a worker of
    // the document's own (a partial film may be gigabytes long, and the
    // window must not freeze meanwhile), under a "preparing" page when there
    // is a copy to make. Returns at once. A preview still under way is
    // called off, and its page never replaces a newer one. Ignored while a
    // scan runs.
    void StartPreview(const CVantrelElement& item);
    // A click on no file: the blank page, and a preview under way is called
    // off. Returns at once.
    void ShowBlankPreview();
    // Calls off a preview under way and waits until its worker has let go
    // of the readers: for whoever uses the readers next (a scan, a save, new
    // cache folders). The wait is short: the copies give up between pieces.
    // True when a preview was called off before its page was shown.
    bool CancelPreview();
    // Waits until every preview asked for has shown its page or was called off.
    void WaitForPreview();
    // The page of this run for a pane that has just been made: the page
    // last written, else the blank page.
    void ShowCurrentPage();
    // Whether the pane may read this file: the one the current page plays
    // (the work folder's own files are the pane's to read anyway). Any thread.
    bool PaneMayRead(const std::wstring& path);
    // What the pane may read of the file a conversion writes as it goes, when
    // the current page plays it: its length so far (every byte below it
    // final) and whether it is whole. False: path is no such file. Any thread.
    bool PaneStreamOf(const std::wstring& path, std::uint64_t& length, bool& complete);

    // The preview pages. Each writes Preview.html from scratch and shows it;
    // false when the page could not be written (the view is then left as it
    // was).
    bool WriteFlvPage(const std::wstring& path);
    bool WriteSwfPage(const std::wstring& path);
    bool WriteSoundPage(const std::wstring& path);
    // Videos the browser engine plays itself (MP4, WebM).
    bool WriteVideoPage(const std::wstring& path);
    // Sounds the browser engine plays itself (Ogg, FLAC, M4A, WebM, ...).
    bool WriteAudioPage(const std::wstring& path);
    // Videos it cannot play (MPEG, WMV): a line that says so; kind names them.
    bool WriteUnplayablePage(const std::wstring& kind);
    bool WriteUnplayableSoundPage(const std::wstring& kind);
    // While a file the engine cannot play is converted for the preview.
    bool WriteConvertingPage(int percent);
    // The file being converted, played as far as it is converted: copy is
    // the conversion's streaming copy (length bytes of it so far, holding
    // the tracks named), converted the file the conversion ends in;
    // durationSeconds as the original's container tells it (0: unknown).
    bool WriteStreamPage(const std::wstring& copy, const std::wstring& converted, std::uint64_t length, bool video,
                         bool sound, double durationSeconds);
    bool WriteBlankPage();
    bool WriteUpdatingPage();
    // Shown while a preview's file is copied out of the cache.
    bool WritePreparingPage();
    bool WriteSummaryPage();
    // The page of a program that has not scanned yet.
    bool WriteFirstStartPage();

    // Which reader the running or last scan used; none before the first.
    std::optional<CacheId> GetCurrentCacheId();
    // The browser (row of the browser table) the running or last scan was
    // for; none for a scan of a whole family or before the first.
    std::optional<std::size_t> GetCurrentBrowser();
    // What the last scan passed over or could not read, one line each, for
    // the user: profiles outside the home, folders that cannot be read,
    // folders two browsers share. Only while no scan runs.
    std::vector<std::wstring> ScanNotes();

    // Has the family's scans read exactly this one folder (a user's choice,
    // --cache-folder); empty text: every profile of every browser of the
    // family that is found, as at first start. For Firefox and Chromium;
    // the other readers take the folder as their own. Not during a scan.
    void NameCacheFolder(CacheId id, const std::wstring& folder);
    // The reader of the family's browsers, for the families whose browsers
    // keep profiles; null for the others.
    CBrowserCaches* BrowsersOf(CacheId id);

    bool IsScanRunning() const { return m_bScanRunning.load(); }

    void SetElementsView(IElementsView* view) { m_pElementsView = view; }
    // Once this returns, no thread is still inside a call to the old view.
    void SetPreviewView(IPreviewView* view);
    // Called before a scan, "Clear list" or new cache folders take the
    // readers and the lists from what else reads them on threads of its own
    // (the window's thumbnails): it lets go of them before it returns.
    void SetReaderRelease(std::function<void()> release);

    // The reader behind an id. Virtual so that a test can scan a reader of
    // its own through the real scan path.
    virtual CCacheBrowser& Reader(CacheId id);

    // Result lists: sizes are safe from any thread; the items only on the
    // worker or while no scan runs.
    CElementList m_videoList;
    CElementList m_soundList;
    CElementList m_swfList;
    // The streams of the last scan (its pieces joined on demand), which
    // elements of the lists above stand for; cleared with the lists.
    std::vector<std::unique_ptr<CStreamEntry>> m_streams;
    // What the last scan's stream assembly noted (a stream's key not in the
    // cache, a playlist past the bounds).
    std::vector<std::string> m_streamNotes;

    // Called on the preview's worker while a stream is joined for the pane,
    // with the fraction done (0 to 1): for a status bar. Set before
    // previews start; null: nobody listens.
    using JoinProgressNotify = void (*)(void* userValue, double fraction);
    void SetJoinProgressNotify(JoinProgressNotify notify, void* userValue) {
        m_joinProgress = notify;
        m_joinProgressUserValue = userValue;
    }

    const CVantrelElement* m_pSelected = nullptr;

    std::int32_t m_splitY = 0;

    std::wstring m_programFolder;
    // The work folder: $XDG_CACHE_HOME/Vantrel, or when that cannot be made
    // a private folder of the program's own (removed at exit); empty when
    // neither can be had.
    std::wstring m_tempFolder;
    CSettings m_settings;
    std::wstring m_previewPath;

    std::int64_t m_lastModifiedTime = 0;
    CFirefoxCache m_mozillaCache;  // the Firefox reader: cache2 and the old Cache
    std::int64_t m_mozillaLastModifiedTime = 0;
    CIECache m_ieCache;
    std::int64_t m_ieLastModifiedTime = 0;
    std::int64_t m_maxthonLastModifiedTime = 0;
    COperaCache m_operaCache;
    std::int64_t m_operaLastModifiedTime = 0;
    CChromiumCache m_chromiumCache;
    std::int64_t m_chromiumLastModifiedTime = 0;
    // The readers of every profile of a family's browsers: what a scan
    // reads when no single folder is named (m_mozillaCache and
    // m_chromiumCache have no folder).
    CBrowserCaches m_firefoxBrowsers;
    CBrowserCaches m_chromiumBrowsers;
    CBrowserCaches m_webkitBrowsers;  // GNOME Web: read by the table only, no folder of its own to name
    // The last scan's time of each browser that keeps profiles (by row),
    // so that one browser's scan does not hide what another cached since
    // its own last scan.
    std::map<std::size_t, std::int64_t> m_browserLastModifiedTime;

protected:
    // One pass over a reader into the three lists (worker only).
    void ScanCache(CCacheBrowser& reader);

private:
    struct ScanRequest {
        CacheId id;
        bool includeAll;
        std::optional<std::size_t> browser;  // one row of the browser table, else the whole family
        bool manual;                         // the user's own scan, not a browser's close
    };
    // One family's kept files and the times that decide them.
    struct KeptResults {
        CElementList lists[3];
        // The streams the kept files stand for: they live as long as the
        // family's entries they join, not only until the next scan.
        std::vector<std::unique_ptr<CStreamEntry>> streams;
        std::int64_t listedFrom = 0;   // files cached before this are not kept
        std::int64_t countedFrom = 0;  // files cached from this on are new; 0: never scanned
    };
    // Points the scan at the request's reader and browsers (under m_startLock).
    void PrepareScan(const ScanRequest& request);
    // The browsers' time an entry of the running scan is measured against.
    std::int64_t KeptFrom(const CCacheElement& entry) const;
    // From when a kept entry counts as new: its browser's last scan, else
    // its family's (0: never scanned).
    std::int64_t CountedFrom(CacheId id, const CCacheElement& entry) const;
    // The one browser whose files the running scan lists, when it reads a
    // whole family for a browser that closed; none otherwise.
    std::optional<std::size_t> ListedBrowser() const;
    // Counts what the scan found for the report and moves the times that
    // decide "new" to when it started (worker only).
    void MakeReport(CacheId id, std::int64_t started);
    // Why the reader's last scan listed nothing (worker only).
    void FindProblem(CacheId id, CCacheBrowser& reader, ScanReport& report) const;
    static void ScanThreadProc(CVantrelDoc* doc);
    void RunScan();
    void StartScan(const ScanRequest& request, bool keepWhenBusy);
    // True when a worker was started for the request.
    bool StartScanWorker(const ScanRequest& request, bool keepWhenBusy);
    bool WritePage(const std::wstring& html);
    // The type the pane shows the entry's file at path as; a joined MPEG-TS
    // stream is copied into an MP4 the pane plays, and path becomes its.
    // A file the engine cannot play is converted into a WebM in the work
    // folder (the type becomes CT_WEBM or CT_WEBA). With showing set, the
    // conversion shows pages while it runs (how far along it is, then the
    // file as far as it is converted), each written inside a call to
    // showing, which writes it only while the preview is still wanted; a
    // conversion whose page already plays the whole file then returns
    // CT_UNKNOWN and an empty path: the page stays.
    using PageShowing = std::function<void(const std::function<void()>& write)>;
    std::int32_t PaneFileOf(const CCacheElement& entry, std::wstring& path, const PageShowing& showing = {});
    std::int32_t ConvertedPaneFile(std::int32_t type, std::wstring& path, const PageShowing& showing);
    // The current page plays no conversion as it goes any more: its
    // streaming copy, once complete, is removed (under m_pageLock).
    void LeavePaneStream();
    struct PreviewRequest {
        const CVantrelElement* item = nullptr;
        CCacheBrowser* reader = nullptr;
    };
    static void PreviewThreadProc(CVantrelDoc* doc);
    void StartPreviewLocked(const CVantrelElement& item);  // under m_startLock
    void RunPreview(const PreviewRequest& request, std::uint64_t generation);
    // Makes the running and the pending preview stale (under m_previewLock).
    void CallOffPreviewLocked();
    void StopPreviewWorker();

    platform::IProfile& m_profile;
    std::atomic<JoinProgressNotify> m_joinProgress{nullptr};
    void* m_joinProgressUserValue = nullptr;
    CWorkFiles m_workFiles;             // the pages and other files written into m_tempFolder
    bool m_privateWorkFolder = false;   // m_tempFolder was made for this run
    std::mutex m_releaseLock;
    std::function<void()> m_readerRelease;  // under m_releaseLock
    void ReleaseReaders();
    CCacheBrowser* m_pCurrentCache = nullptr;
    std::optional<CacheId> m_currentId;         // of the running or last scan
    std::optional<std::size_t> m_currentBrowser;  // of the running or last scan
    std::atomic<bool> m_bScanRunning{false};
    bool m_bIncludeAll = false;
    bool m_bManual = false;
    bool m_readEveryType = false;
    bool m_writesPages = true;
    bool m_wholeFamilies = true;
    KeptResults m_kept[kCacheIdCount];
    // From when each browser that keeps profiles counts files as new (by row).
    std::map<std::size_t, std::int64_t> m_browserCountedFrom;
    std::int64_t m_clearedAt = 0;  // the last "Clear list"; 0: none in this run
    std::mutex m_reportLock;
    std::optional<ScanReport> m_lastReport;  // under m_reportLock
    std::atomic<std::uint64_t> m_scanSerial{0};
    // Set by the views on the interface thread, read by the worker.
    std::atomic<IElementsView*> m_pElementsView{nullptr};
    std::atomic<IPreviewView*> m_pPreviewView{nullptr};  // its calls are made under m_pageLock

    // Every page write, and every call to the preview view, is made under
    // this lock: pages reach the view in the order they were written, and a
    // view being taken away waits for a call under way. Nothing done under
    // it waits for another thread.
    std::recursive_mutex m_pageLock;
    bool m_pageWritten = false;    // a page was written in this run (under m_pageLock)
    std::wstring m_paneFile;       // the file the current page plays (under m_pageLock)
    // The conversion the current page plays as it goes (under m_pageLock).
    struct PaneStream {
        std::wstring copy;       // its streaming copy, in the work folder
        std::wstring converted;  // the file it ends in
        std::uint64_t length = 0;
        bool complete = false;
    };
    std::optional<PaneStream> m_paneStream;

    // The preview worker. A request or a call-off makes every earlier
    // request stale by moving the generation on; a stale preview writes no
    // page. Lock order: m_startLock before m_previewLock.
    std::mutex m_previewLock;
    std::condition_variable m_previewChanged;
    std::thread m_previewThread;
    std::optional<PreviewRequest> m_previewPending;  // not yet taken by the worker
    const CVantrelElement* m_lastPreviewItem = nullptr;  // of the last request (under m_previewLock)
    bool m_previewBusy = false;                      // the worker is on a request
    bool m_previewStop = false;
    std::atomic<std::uint64_t> m_previewGeneration{0};
    // Read by the running preview's copy between pieces.
    std::atomic<bool> m_previewCancel{false};

    std::mutex m_startLock;  // makes test-and-set of m_bScanRunning and the thread start one step
    std::condition_variable m_scanEnded;  // m_bScanRunning went false (under m_startLock)
    std::deque<ScanRequest> m_pending;    // kept requests, at most one per reader (under m_startLock)
    std::thread m_scanThread;
    std::mutex m_notifyLock;  // guards the kept-scan notification and its calls
    QueuedScanNotify m_queuedNotify = nullptr;
    void* m_queuedNotifyUserValue = nullptr;
    // Its own lock: the kept-scan notification is called under m_notifyLock
    // and takes the coordinator's lock, which a starter may hold.
    std::mutex m_startNotifyLock;
    ScanStartNotify m_startNotify = nullptr;
    void* m_startNotifyUserValue = nullptr;
};
