#pragma once
// The document: owns the cache readers, the settings, the three result
// lists, the per-browser last-scan times and the work folder, and runs at
// most one scan at a time on a worker thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "caches/ChromiumCache.h"
#include "caches/FirefoxCache.h"
#include "caches/OperaCache.h"
#include "core/ElementList.h"
#include "core/IECache.h"
#include "core/Views.h"
#include "core/WorkFiles.h"
#include "settings/Settings.h"

namespace platform {
class IProfile;
}

// Which of the document's readers a scan runs over.
enum class CacheId { IE, Mozilla, Opera, Chromium };

class CVantrelDoc {
public:
    explicit CVantrelDoc(platform::IProfile& profile);
    // exePath is what the autostart entry runs; empty for a front end that
    // must not register itself.
    CVantrelDoc(platform::IProfile& profile, std::wstring exePath);
    virtual ~CVantrelDoc();
    CVantrelDoc(const CVantrelDoc&) = delete;
    CVantrelDoc& operator=(const CVantrelDoc&) = delete;

    // Scan starters: return at once; a request while a scan runs is dropped.
    void StartIEScan(bool includeAll);
    void StartMozillaScan();
    void StartOperaScan(bool includeAll);
    void StartChromiumScan(bool includeAll);

    // For the browser watchers: starts like the starters above, but a
    // request made while a scan runs is kept, one per reader (a second one
    // for the same reader joins the first, taking every entry if either
    // asked to), and started when the running scan ends, in the order the
    // requests came. A scan still never starts over a running one.
    void StartOrQueueScan(CacheId id, bool includeAll);
    // Called on the worker thread just before a kept request starts its
    // scan. Setting it waits for a call that is under way, so that once set
    // to null it is never called again.
    using QueuedScanNotify = void (*)(void* userValue);
    void SetQueuedScanNotify(QueuedScanNotify notify, void* userValue);

    // Whether the readers must read every entry of a cache, whatever its
    // type, for a caller that looks at the readers' entries themselves
    // (vantrel-scan --all-types); otherwise they may leave out entries their
    // cache's index shows are no media. Set before a scan starts.
    void SetReadEveryType(bool every) { m_readEveryType = every; }

    // Wait until no scan runs and none is kept waiting (the worker, if any,
    // has finished).
    void WaitForScan();

    void ClearLists();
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
    void PreviewElement(const CVantrelElement& item);

    // The preview pages. Each writes Preview.html from scratch and shows it;
    // false when the page could not be written (the view is then left as it
    // was).
    bool WriteFlvPage(const std::wstring& path);
    bool WriteSwfPage(const std::wstring& path);
    bool WriteSoundPage(const std::wstring& path);
    // Videos the browser engine plays itself (MP4, WebM).
    bool WriteVideoPage(const std::wstring& path);
    // Videos it cannot play (MPEG, WMV): a line that says so; kind names them.
    bool WriteUnplayablePage(const std::wstring& kind);
    bool WriteBlankPage();
    bool WriteUpdatingPage();
    bool WriteSummaryPage();

    // Which reader the running or last scan used; none before the first.
    std::optional<CacheId> GetCurrentCacheId();

    bool IsScanRunning() const { return m_bScanRunning.load(); }

    void SetElementsView(IElementsView* view) { m_pElementsView = view; }
    void SetPreviewView(IPreviewView* view) { m_pPreviewView = view; }

    // The reader behind an id. Virtual so that a test can scan a reader of
    // its own through the real scan path.
    virtual CCacheBrowser& Reader(CacheId id);

    // Result lists: sizes are safe from any thread; the items only on the
    // worker or while no scan runs.
    CElementList m_videoList;
    CElementList m_soundList;
    CElementList m_swfList;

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

protected:
    // One pass over a reader into the three lists (worker only).
    void ScanCache(CCacheBrowser& reader);

private:
    struct ScanRequest {
        CacheId id;
        bool includeAll;
    };
    static void ScanThreadProc(CVantrelDoc* doc);
    void RunScan();
    void StartScan(CacheId id, bool includeAll, bool keepWhenBusy);
    bool WritePage(const std::wstring& html);

    platform::IProfile& m_profile;
    CWorkFiles m_workFiles;             // the pages and other files written into m_tempFolder
    bool m_privateWorkFolder = false;   // m_tempFolder was made for this run
    CCacheBrowser* m_pCurrentCache = nullptr;
    std::atomic<bool> m_bScanRunning{false};
    bool m_bIncludeAll = false;
    bool m_readEveryType = false;
    // Set by the views on the interface thread, read by the worker.
    std::atomic<IElementsView*> m_pElementsView{nullptr};
    std::atomic<IPreviewView*> m_pPreviewView{nullptr};

    std::mutex m_startLock;  // makes test-and-set of m_bScanRunning and the thread start one step
    std::condition_variable m_scanEnded;  // m_bScanRunning went false (under m_startLock)
    std::deque<ScanRequest> m_pending;    // kept requests, at most one per reader (under m_startLock)
    std::thread m_scanThread;
    std::mutex m_notifyLock;  // guards the kept-scan notification and its calls
    QueuedScanNotify m_queuedNotify = nullptr;
    void* m_queuedNotifyUserValue = nullptr;
};
