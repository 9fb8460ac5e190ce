#include "core/VantrelDoc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "caches/webkit/WebKitCache.h"

#include "core/CopyCancel.h"
#include "core/CopyProgress.h"
#include "streams/StreamAssembler.h"
#include "core/JoinedEntry.h"
#include "platform/FileSystem.h"
#include "platform/MediaMuxer.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/RunRecord.h"
#include "platform/TextCodec.h"
#include "platform/UrlCache.h"

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The program file's folder: the path cut at its last separator. A program
// in the root folder gets the root itself.
std::wstring FolderOf(const std::wstring& file) {
    const std::size_t slash = file.rfind(platform::kPathSeparator);
    if (slash == std::wstring::npos) return file;
    if (slash == 0) return std::wstring(1, platform::kPathSeparator);
    return file.substr(0, slash);
}

// The names the workspace values are stored under, in the order they are
// read and written.
constexpr const wchar_t* kSplitY = L"SplitY";
constexpr const wchar_t* kMaxthonTime = L"MaxthonLastModifiedTime";
constexpr const wchar_t* kOperaTime = L"OperaLastModifiedTime";
constexpr const wchar_t* kMozillaTime = L"MozillaLastModifiedTime";
constexpr const wchar_t* kIETime = L"IELastModifiedTime";
constexpr const wchar_t* kLastTime = L"LastModifiedTime";
constexpr const wchar_t* kChromiumTime = L"ChromiumLastModifiedTime";

constexpr const wchar_t* kPrivateFolderPrefix = L"Vantrel-";

// Each browser's time is kept under its key: "LastModifiedTime.brave".
std::wstring BrowserTimeName(std::size_t row) {
    return L"LastModifiedTime." + std::wstring(CBrowserTable::Rows()[row].key);
}

// The rows whose scans keep a time of their own: those read by profile.
std::vector<std::size_t> RowsWithProfiles() {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < CBrowserTable::Rows().size(); ++row) {
        if (!CBrowserTable::Rows()[row].places.empty()) rows.push_back(row);
    }
    return rows;
}

}  // namespace

CacheId CacheIdOf(BrowserFamily family) {
    switch (family) {
    case BrowserFamily::IE: return CacheId::IE;
    case BrowserFamily::Firefox: return CacheId::Mozilla;
    case BrowserFamily::Opera: return CacheId::Opera;
    case BrowserFamily::WebKit: return CacheId::WebKit;
    case BrowserFamily::Chromium: break;
    }
    return CacheId::Chromium;
}

// The session starts only an installed program, never one in a build folder.
CVantrelDoc::CVantrelDoc(platform::IProfile& profile) : CVantrelDoc(profile, platform::InstalledProgramFilePath()) {}

CVantrelDoc::CVantrelDoc(platform::IProfile& profile, std::wstring exePath)
    : m_settings(profile, std::move(exePath)),
      m_firefoxBrowsers(BrowserFamily::Firefox, [] { return std::make_unique<CFirefoxCache>(); }),
      m_chromiumBrowsers(BrowserFamily::Chromium, [] { return std::make_unique<CChromiumCache>(); }),
      m_webkitBrowsers(BrowserFamily::WebKit, [] { return std::make_unique<CWebKitCache>(); }),
      m_profile(profile) {
    m_programFolder = FolderOf(platform::ProgramFilePath());

    const std::wstring appData = platform::LocalAppDataFolder(true);
    if (!appData.empty()) m_tempFolder = appData + L"/Vantrel";
    CleanTempFolder();
    if (!m_tempFolder.empty() && !platform::IsDirectory(m_tempFolder)) platform::CreateFolder(m_tempFolder);
    // Without that folder, a private one the program makes itself: never a
    // folder beside the program, whose files are not the program's to clean.
    if (m_tempFolder.empty() || !platform::IsDirectory(m_tempFolder)) {
        m_tempFolder = platform::CreatePrivateFolder(kPrivateFolderPrefix);
        m_privateWorkFolder = !m_tempFolder.empty();
    }
    // No work folder at all is not reported: previews and extractions then
    // fail on their own, and scanning still works.

    // What earlier runs wrote and could not clean, killed first, here and in
    // private folders of their own; then this run's own record, for the
    // next run should this one be killed.
    platform::RemoveEndedRunFolders(platform::PrivateFolderBase(), kPrivateFolderPrefix);
    if (!m_tempFolder.empty()) {
        platform::RemoveFilesOfEndedRuns(m_tempFolder);
        platform::KeepRunRecordIn(m_tempFolder);
    }

    m_mozillaCache.SetTempFolder(m_tempFolder);
    m_ieCache.SetTempFolder(m_tempFolder);
    m_operaCache.SetTempFolder(m_tempFolder);
    m_chromiumCache.SetTempFolder(m_tempFolder);
    m_firefoxBrowsers.SetTempFolder(m_tempFolder);
    m_chromiumBrowsers.SetTempFolder(m_tempFolder);
    m_webkitBrowsers.SetTempFolder(m_tempFolder);
    if (!m_tempFolder.empty()) m_previewPath = m_tempFolder + L"/Preview.html";

    LoadState();
    m_settings.Load();
    ApplyCacheFolders();
}

CVantrelDoc::~CVantrelDoc() {
    // A preview's copy is called off first: it gives up between pieces, so
    // an exit during the copy of a large file does not wait for its end.
    StopPreviewWorker();
    // Never take the readers and lists away from a running scan; requests
    // kept for later die with the document.
    {
        std::lock_guard lock(m_startLock);
        m_pending.clear();
    }
    WaitForScan();
    SaveState();
    m_settings.Save();
    ClearLists();
    CleanTempFolder();
    if (!m_tempFolder.empty()) {
        platform::EndRunRecord(m_tempFolder);
        // A run killed while this one ran left its files to whoever ends next.
        platform::RemoveFilesOfEndedRuns(m_tempFolder);
    }
    if (m_privateWorkFolder) platform::RemoveEmptyFolder(m_tempFolder);
}

CCacheBrowser& CVantrelDoc::Reader(CacheId id) {
    switch (id) {
    case CacheId::IE: return m_ieCache;
    // A family whose folder is named reads that folder alone; otherwise
    // every profile of its browsers.
    case CacheId::Mozilla:
        if (m_mozillaCache.GetCacheFolder().empty()) return m_firefoxBrowsers;
        return m_mozillaCache;
    case CacheId::Opera: return m_operaCache;
    case CacheId::WebKit: return m_webkitBrowsers;
    case CacheId::Chromium: break;
    }
    if (m_chromiumCache.GetCacheFolder().empty()) return m_chromiumBrowsers;
    return m_chromiumCache;
}

std::optional<CacheId> CVantrelDoc::GetCurrentCacheId() {
    if (m_currentId) return m_currentId;
    for (CacheId id : {CacheId::IE, CacheId::Mozilla, CacheId::Opera, CacheId::Chromium, CacheId::WebKit}) {
        if (m_pCurrentCache == &Reader(id)) return id;
    }
    return std::nullopt;
}

void CVantrelDoc::LoadState() {
    const std::int64_t now = Now();
    m_splitY = m_profile.GetInt(kSplitY, 0);
    // Stored times are the low 32 bits; widen with sign. An absent time, or
    // one in the future (the clock was set back), becomes now.
    auto load = [&](const wchar_t* name) {
        const std::int64_t stored = static_cast<std::int32_t>(m_profile.GetInt(name, 0));
        return stored == 0 || stored > now ? now : stored;
    };
    m_maxthonLastModifiedTime = load(kMaxthonTime);
    m_operaLastModifiedTime = load(kOperaTime);
    m_mozillaLastModifiedTime = load(kMozillaTime);
    m_ieLastModifiedTime = load(kIETime);
    m_lastModifiedTime = load(kLastTime);
    m_chromiumLastModifiedTime = load(kChromiumTime);
    // A browser never scanned on its own starts from its family's time.
    m_browserLastModifiedTime.clear();
    for (std::size_t row : RowsWithProfiles()) {
        const BrowserFamily family = CBrowserTable::Rows()[row].family;
        const std::int64_t familyTime = family == BrowserFamily::Firefox ? m_mozillaLastModifiedTime : m_chromiumLastModifiedTime;
        const std::int64_t stored = static_cast<std::int32_t>(m_profile.GetInt(BrowserTimeName(row), 0));
        m_browserLastModifiedTime[row] = stored == 0 || stored > now ? familyTime : stored;
    }
    // What counts as new: a browser never scanned has only new files; the
    // kept files of the other browsers start where their lists start.
    auto stored = [&](const wchar_t* name) {
        const std::int64_t t = static_cast<std::int32_t>(m_profile.GetInt(name, 0));
        return t > now ? now : t;
    };
    m_kept[static_cast<int>(CacheId::IE)].countedFrom = stored(kIETime);
    m_kept[static_cast<int>(CacheId::Mozilla)].countedFrom = stored(kMozillaTime);
    m_kept[static_cast<int>(CacheId::Opera)].countedFrom = stored(kOperaTime);
    m_kept[static_cast<int>(CacheId::Chromium)].countedFrom = stored(kChromiumTime);
    m_kept[static_cast<int>(CacheId::WebKit)].countedFrom = 0;  // its browsers' own times only
    m_kept[static_cast<int>(CacheId::IE)].listedFrom = m_ieLastModifiedTime;
    m_kept[static_cast<int>(CacheId::Mozilla)].listedFrom = 0;  // its scans take every entry
    m_kept[static_cast<int>(CacheId::Opera)].listedFrom = m_operaLastModifiedTime;
    m_kept[static_cast<int>(CacheId::Chromium)].listedFrom = m_chromiumLastModifiedTime;
    m_kept[static_cast<int>(CacheId::WebKit)].listedFrom = now;
    m_browserCountedFrom.clear();
    for (const auto& [row, time] : m_browserLastModifiedTime) {
        const CacheId id = CacheIdOf(CBrowserTable::Rows()[row].family);
        KeptResults& kept = m_kept[static_cast<int>(id)];
        kept.listedFrom = std::min(kept.listedFrom, time);
        const std::int64_t own = stored(BrowserTimeName(row).c_str());
        m_browserCountedFrom[row] = own != 0 ? own : kept.countedFrom;
    }
}

void CVantrelDoc::SaveState() {
    // A profile that cannot be written loses only this save: the times stay
    // in memory and are written again at the next scan and at exit.
    auto low32 = [](std::int64_t t) { return static_cast<int>(static_cast<std::int32_t>(t & 0xFFFFFFFF)); };
    m_profile.WriteInt(kSplitY, m_splitY);
    m_profile.WriteInt(kMaxthonTime, low32(m_maxthonLastModifiedTime));
    m_profile.WriteInt(kOperaTime, low32(m_operaLastModifiedTime));
    m_profile.WriteInt(kMozillaTime, low32(m_mozillaLastModifiedTime));
    m_profile.WriteInt(kIETime, low32(m_ieLastModifiedTime));
    m_profile.WriteInt(kLastTime, low32(m_lastModifiedTime));
    m_profile.WriteInt(kChromiumTime, low32(m_chromiumLastModifiedTime));
    for (const auto& [row, time] : m_browserLastModifiedTime) m_profile.WriteInt(BrowserTimeName(row), low32(time));
}

void CVantrelDoc::CleanTempFolder() {
    m_workFiles.RemoveAll();
    for (CacheId id : {CacheId::IE, CacheId::Mozilla, CacheId::Opera, CacheId::Chromium, CacheId::WebKit}) Reader(id).RemoveExtractedFiles();
    // The readers not in use now may hold extractions of an earlier scan.
    for (CCacheBrowser* reader : std::initializer_list<CCacheBrowser*>{&m_mozillaCache, &m_chromiumCache, &m_firefoxBrowsers, &m_chromiumBrowsers})
        reader->RemoveExtractedFiles();
}

void CVantrelDoc::ClearLists() {
    m_videoList.Clear();
    m_soundList.Clear();
    m_swfList.Clear();
    m_streams.clear();
    m_streamNotes.clear();
    // The selection may be a kept file of the reader about to scan.
    m_pSelected = nullptr;
}

void CVantrelDoc::StartIEScan(bool includeAll) { StartScan({CacheId::IE, includeAll, {}, true}, false); }

void CVantrelDoc::StartMozillaScan() { StartScan({CacheId::Mozilla, true, {}, true}, false); }

void CVantrelDoc::StartOperaScan(bool includeAll) { StartScan({CacheId::Opera, includeAll, {}, true}, false); }

void CVantrelDoc::StartChromiumScan(bool includeAll) { StartScan({CacheId::Chromium, includeAll, {}, true}, false); }

void CVantrelDoc::StartWebKitScan() { StartScan({CacheId::WebKit, true, {}, true}, false); }

void CVantrelDoc::StartOrQueueScan(CacheId id, bool includeAll) {
    StartScan({id, id == CacheId::Mozilla || includeAll, {}, false}, true);
}

void CVantrelDoc::StartOrQueueBrowserScan(std::size_t browser, bool includeAll) {
    if (browser >= CBrowserTable::Rows().size()) return;
    const CacheId id = CacheIdOf(CBrowserTable::Rows()[browser].family);
    StartScan({id, id == CacheId::Mozilla || includeAll, browser, false}, true);
}

CBrowserCaches* CVantrelDoc::BrowsersOf(CacheId id) {
    if (id == CacheId::Mozilla) return &m_firefoxBrowsers;
    if (id == CacheId::Chromium) return &m_chromiumBrowsers;
    if (id == CacheId::WebKit) return &m_webkitBrowsers;
    return nullptr;
}

void CVantrelDoc::NameCacheFolder(CacheId id, const std::wstring& folder) {
    switch (id) {
    case CacheId::Mozilla: m_mozillaCache.SetCacheFolder(folder); break;
    case CacheId::Chromium: m_chromiumCache.SetCacheFolder(folder); break;
    case CacheId::Opera: m_operaCache.SetCacheFolder(folder); break;
    case CacheId::IE: m_ieCache.SetCacheFolder(folder); break;
    case CacheId::WebKit: break;  // its browsers' folders only, from the table
    }
}

std::optional<std::size_t> CVantrelDoc::GetCurrentBrowser() {
    std::lock_guard lock(m_startLock);
    return m_currentBrowser;
}

std::vector<std::wstring> CVantrelDoc::ScanNotes() {
    if (auto* browsers = dynamic_cast<CBrowserCaches*>(m_pCurrentCache)) return browsers->Notes();
    return {};
}

void CVantrelDoc::PrepareScan(const ScanRequest& request) {
    m_pCurrentCache = &Reader(request.id);
    m_currentId = request.id;
    m_currentBrowser = request.browser;
    m_bIncludeAll = request.includeAll;
    m_bManual = request.manual;
    if (auto* browsers = dynamic_cast<CBrowserCaches*>(m_pCurrentCache)) {
        // A browser of a family that its reader reads by profile: only its
        // own, unless the family's other kept files must stay; a scan of the
        // family: every one of them.
        if (!m_wholeFamilies && request.browser && CBrowserTable::Rows()[*request.browser].family == browsers->Family())
            browsers->SetRows({*request.browser});
        else
            browsers->SetRows(CBrowserTable::RowsOf(browsers->Family()));
    }
}

std::int64_t CVantrelDoc::KeptFrom(const CCacheElement& entry) const {
    if (entry.m_source) {
        const auto time = m_browserLastModifiedTime.find(entry.m_source->browser);
        if (time != m_browserLastModifiedTime.end()) return time->second;
    }
    return m_lastModifiedTime;
}

void CVantrelDoc::SetQueuedScanNotify(QueuedScanNotify notify, void* userValue) {
    std::lock_guard lock(m_notifyLock);
    m_queuedNotify = notify;
    m_queuedNotifyUserValue = userValue;
}

void CVantrelDoc::SetScanStartNotify(ScanStartNotify notify, void* userValue) {
    std::lock_guard lock(m_startNotifyLock);
    m_startNotify = notify;
    m_startNotifyUserValue = userValue;
}

void CVantrelDoc::StartScan(const ScanRequest& request, bool keepWhenBusy) {
    if (!StartScanWorker(request, keepWhenBusy)) return;
    std::lock_guard lock(m_startNotifyLock);
    if (m_startNotify) m_startNotify(m_startNotifyUserValue);
}

bool CVantrelDoc::StartScanWorker(const ScanRequest& request, bool keepWhenBusy) {
    std::lock_guard lock(m_startLock);
    if (m_bScanRunning.load()) {
        // A browser that closed during another browser's scan would go
        // unscanned; its request waits instead.
        if (!keepWhenBusy) return false;  // dropped
        // One kept scan per reader, and for a reader of profiles one per
        // browser: browsers that share a reader's one cache (Internet
        // Explorer and Maxthon) share its scan too.
        const bool byBrowser = BrowsersOf(request.id) && BrowsersOf(request.id) == &Reader(request.id);
        for (ScanRequest& pending : m_pending) {
            if (pending.id == request.id && (!byBrowser || pending.browser == request.browser)) {
                pending.includeAll = pending.includeAll || request.includeAll;
                return false;
            }
        }
        m_pending.push_back(request);
        return false;
    }
    m_bScanRunning.store(true);
    // The previous worker has cleared the flag and is at most returning.
    if (m_scanThread.joinable()) m_scanThread.join();
    PrepareScan(request);
    try {
        m_scanThread = std::thread(&CVantrelDoc::ScanThreadProc, this);
    } catch (const std::system_error&) {
        // No thread: the request is dropped like one made during a scan.
        m_bScanRunning.store(false);
        m_scanEnded.notify_all();
        return false;
    }
    return true;
}

bool CVantrelDoc::HoldScans() {
    std::lock_guard lock(m_startLock);
    if (m_bScanRunning.load()) return false;
    m_bScanRunning.store(true);
    return true;
}

void CVantrelDoc::ReleaseScans() {
    std::optional<ScanRequest> next;
    {
        std::lock_guard lock(m_startLock);
        m_bScanRunning.store(false);
        m_scanEnded.notify_all();
        if (!m_pending.empty()) {
            next = m_pending.front();
            m_pending.pop_front();
        }
    }
    // The worker of this request runs the others kept after it.
    if (next) StartScan(*next, true);
}

void CVantrelDoc::WaitForScan() {
    std::unique_lock lock(m_startLock);
    m_scanEnded.wait(lock, [this] { return !m_bScanRunning.load(); });
    // The worker has left its last scan and only returns: joined outside
    // the lock, which it no longer needs.
    std::thread finished = std::move(m_scanThread);
    lock.unlock();
    if (finished.joinable()) finished.join();
}

void CVantrelDoc::ScanThreadProc(CVantrelDoc* doc) {
    doc->m_bScanRunning.store(true);
    for (;;) {
        doc->RunScan();
        {
            std::lock_guard lock(doc->m_startLock);
            if (doc->m_pending.empty()) {
                doc->m_bScanRunning.store(false);
                doc->m_scanEnded.notify_all();
                return;
            }
            // The next kept request runs on this worker: the flag stays set,
            // so nothing else starts in between.
            const ScanRequest next = doc->m_pending.front();
            doc->m_pending.pop_front();
            doc->PrepareScan(next);
        }
        std::lock_guard lock(doc->m_notifyLock);
        if (doc->m_queuedNotify) doc->m_queuedNotify(doc->m_queuedNotifyUserValue);
    }
}

void CVantrelDoc::RunScan() {
    const std::optional<CacheId> id = GetCurrentCacheId();
    if (id == CacheId::IE) m_lastModifiedTime = m_ieLastModifiedTime;
    else if (id == CacheId::Mozilla) m_lastModifiedTime = m_mozillaLastModifiedTime;
    else if (id == CacheId::Opera) m_lastModifiedTime = m_operaLastModifiedTime;
    else if (id == CacheId::Chromium) m_lastModifiedTime = m_chromiumLastModifiedTime;
    // A scan by profile keeps what is new to each browser it reads: the
    // reader may leave out only what is older than the oldest of their times.
    auto* browsers = dynamic_cast<CBrowserCaches*>(m_pCurrentCache);
    if (browsers) {
        for (std::size_t row : browsers->Rows()) {
            const auto time = m_browserLastModifiedTime.find(row);
            if (time != m_browserLastModifiedTime.end()) m_lastModifiedTime = std::min(m_lastModifiedTime, time->second);
        }
    }

    // The readers and the lists are the scan's now: a preview's copy lets go
    // of them first, and its page is not shown over the scan's.
    CancelPreview();
    ReleaseReaders();
    {
        std::lock_guard lock(m_previewLock);
        m_lastPreviewItem = nullptr;  // about to be deleted with the lists
    }
    CleanTempFolder();
    WriteUpdatingPage();
    const std::int64_t started = Now();
    ScanCache(*m_pCurrentCache);

    const std::int64_t now = Now();
    m_lastModifiedTime = now;
    if (id == CacheId::IE) {
        m_ieLastModifiedTime = now;
        m_maxthonLastModifiedTime = now;
    } else if (id == CacheId::Mozilla) {
        m_mozillaLastModifiedTime = now;
    } else if (id == CacheId::Opera) {
        m_operaLastModifiedTime = now;
    } else if (id == CacheId::Chromium) {
        m_chromiumLastModifiedTime = now;
    }
    if (const std::optional<std::size_t> only = ListedBrowser()) {
        // The family was read for one browser: the others' new files stay new.
        m_browserLastModifiedTime[*only] = now;
    } else if (browsers) {
        for (std::size_t row : browsers->Rows()) m_browserLastModifiedTime[row] = now;
    } else if (m_currentBrowser && m_browserLastModifiedTime.count(*m_currentBrowser)) {
        // The family's one named folder was read for this browser.
        m_browserLastModifiedTime[*m_currentBrowser] = now;
    }
    SaveState();

    if (id) MakeReport(*id, started);
    if (IElementsView* view = m_pElementsView.load()) view->FillTree();
    WriteSummaryPage();
    ++m_scanSerial;
}

std::optional<std::size_t> CVantrelDoc::ListedBrowser() const {
    const auto* browsers = dynamic_cast<const CBrowserCaches*>(m_pCurrentCache);
    if (!browsers || !m_currentBrowser) return std::nullopt;
    if (CBrowserTable::Rows()[*m_currentBrowser].family != browsers->Family()) return std::nullopt;
    return m_currentBrowser;
}

std::int64_t CVantrelDoc::CountedFrom(CacheId id, const CCacheElement& entry) const {
    if (entry.m_source) {
        const auto time = m_browserCountedFrom.find(entry.m_source->browser);
        if (time != m_browserCountedFrom.end()) return time->second;
    }
    return m_kept[static_cast<int>(id)].countedFrom;
}

void CVantrelDoc::MakeReport(CacheId id, std::int64_t started) {
    KeptResults& kept = m_kept[static_cast<int>(id)];
    const std::optional<std::size_t> only = ListedBrowser();
    ScanReport report;
    report.browser = id;
    report.browserRow = m_currentBrowser;
    report.manual = m_bManual;
    report.previousScan = kept.countedFrom;
    if (m_currentBrowser) {
        const auto time = m_browserCountedFrom.find(*m_currentBrowser);
        if (time != m_browserCountedFrom.end()) report.previousScan = time->second;
    }
    report.time = started;
    for (int c = 0; c < 3; ++c) {
        for (const auto& element : kept.lists[c].Items()) {
            const CCacheElement* entry = element->GetEntry();
            if (!entry) continue;
            // A family read for one browser that closed tells of that
            // browser's files alone.
            if (only && (!entry->m_source || entry->m_source->browser != *only)) continue;
            // A file cached in the very second the scan before started
            // may have been listed by it: it counts as seen.
            const std::int64_t from = CountedFrom(id, *entry);
            if (from == 0 || entry->m_time > from) ++report.fresh[c];
            else ++report.seenBefore[c];
        }
    }
    // Files cached while this scan read count as new at the next one: for
    // the one browser it told of, else for the whole family.
    if (only) {
        m_browserCountedFrom[*only] = started;
    } else {
        kept.countedFrom = started;
        for (auto& [row, time] : m_browserCountedFrom) {
            if (CacheIdOf(CBrowserTable::Rows()[row].family) == id) time = started;
        }
    }
    if (report.FreshTotal() + report.SeenTotal() == 0) FindProblem(id, *m_pCurrentCache, report);
    std::lock_guard lock(m_reportLock);
    m_lastReport = std::move(report);
}

void CVantrelDoc::FindProblem(CacheId id, CCacheBrowser& reader, ScanReport& report) const {
    namespace fs = std::filesystem;
    // A cache the reader could read holds no media: nothing to explain.
    if (!reader.CacheUnreadable()) return;
    std::wstring folder = reader.CacheFolderInUse();
    if (folder.empty()) {
        // Where the reader would have found its cache by itself.
        const std::wstring cache = platform::LocalAppDataFolder(false);
        const std::wstring home = platform::HomeFolder();
        switch (id) {
        case CacheId::IE: folder = platform::DefaultUrlCacheFolder(); break;
        case CacheId::Mozilla: folder = cache + L"/mozilla/firefox"; break;
        case CacheId::Opera: folder = home + L"/.opera/cache"; break;
        case CacheId::Chromium: folder = cache + L"/chromium"; break;
        case CacheId::WebKit: folder = cache + L"/epiphany"; break;
        }
        report.folder = folder;
        report.problem = ScanReport::Problem::NoCacheFound;
        return;
    }
    report.folder = folder;
    std::error_code error;
    const fs::path path(platform::NativePath(folder));
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
        report.problem = ScanReport::Problem::NoCacheFound;
        return;
    }
    if (!fs::is_directory(status)) {
        report.problem = ScanReport::Problem::NotACacheFolder;
        return;
    }
    fs::directory_iterator files(path, error);
    if (error) {
        report.problem = ScanReport::Problem::Unreadable;
        report.reason = platform::AnsiToWide(error.message());
        return;
    }
    // The reader says only that something failed: the first file at the
    // top of the folder that cannot be read gives the system's words. Only
    // the folder's own files are tried, on this failure path alone.
    for (int tried = 0; files != fs::directory_iterator() && tried < 256; files.increment(error), ++tried) {
        if (error) break;
        std::error_code typeError;
        if (!files->is_regular_file(typeError)) continue;
        errno = 0;
        if (std::FILE* file = std::fopen(files->path().c_str(), "rb")) {
            std::fclose(file);
            continue;
        }
        report.problem = ScanReport::Problem::Unreadable;
        report.reason = platform::AnsiToWide(std::strerror(errno));
        return;
    }
    // Every file opens, yet the reader could not use them: no cache of its kind.
    report.problem = ScanReport::Problem::NotACacheFolder;
}

const wchar_t* CVantrelDoc::BrowserName(CacheId id) {
    switch (id) {
    case CacheId::IE: return L"Internet Explorer";  // Maxthon shares this reader
    case CacheId::Mozilla: return L"Mozilla Firefox";
    case CacheId::Opera: return L"Opera";
    case CacheId::WebKit: return L"GNOME Web";
    case CacheId::Chromium: break;
    }
    return L"Chromium";
}

std::optional<ScanReport> CVantrelDoc::LastScanReport() {
    std::lock_guard lock(m_reportLock);
    return m_lastReport;
}

void CVantrelDoc::SetReaderRelease(std::function<void()> release) {
    std::lock_guard lock(m_releaseLock);
    m_readerRelease = std::move(release);
}

void CVantrelDoc::ReleaseReaders() {
    std::lock_guard lock(m_releaseLock);
    if (m_readerRelease) m_readerRelease();
}

bool CVantrelDoc::ClearKeptResults() {
    std::lock_guard lock(m_startLock);
    if (m_bScanRunning.load()) return false;
    // A preview plays an element about to go, and its copy may be reading
    // through it: called off, and waited for until it has let go.
    CancelPreview();
    {
        std::lock_guard previewLock(m_previewLock);
        m_lastPreviewItem = nullptr;
    }
    ReleaseReaders();
    m_clearedAt = Now();
    for (KeptResults& kept : m_kept) {
        for (CElementList& list : kept.lists) list.Clear();
        kept.streams.clear();
        kept.listedFrom = m_clearedAt;
    }
    m_pSelected = nullptr;
    return true;
}

void CVantrelDoc::ScanCache(CCacheBrowser& reader) {
    m_pCurrentCache = &reader;
    ClearLists();
    // The reader's earlier entries go with this scan: so do the files kept
    // from them.
    KeptResults* kept = nullptr;
    if (const std::optional<CacheId> id = GetCurrentCacheId()) {
        kept = &m_kept[static_cast<int>(*id)];
        for (CElementList& list : kept->lists) list.Clear();
        kept->streams.clear();
        // A scan of everything keeps everything since the last "Clear list".
        if (m_bIncludeAll) kept->listedFrom = m_clearedAt;
    }
    if (!reader.SafeOpen()) return;
    // The lists below keep media only, and of a scan that is not of
    // everything only what is new since the last one; the kept files reach
    // back further, to the first scan of this run.
    const std::int64_t listedFrom = m_bIncludeAll ? 0 : m_lastModifiedTime;
    const std::int64_t keptFrom = kept ? std::min(kept->listedFrom, listedFrom) : listedFrom;
    reader.SetScanScope({!m_readEveryType, keptFrom});
    reader.LoadEntries();
    // The pieces of one video (playlists and their segments, manifests and
    // their chunks, byte ranges of one file) are listed as one stream.
    CStreamAssembler::Result streams = CStreamAssembler::Assemble(reader);
    m_streamNotes = std::move(streams.notes);
    const std::optional<std::size_t> only = ListedBrowser();
    auto add = [&](const CCacheElement* entry) {
        const int category = IsVideoType(entry->m_type)   ? kVideoCategory
                             : IsSoundType(entry->m_type) ? kSoundCategory
                             : IsSwfType(entry->m_type)   ? kSwfCategory
                                                          : -1;
        if (category < 0) return;
        if (kept && entry->m_time >= kept->listedFrom)
            kept->lists[category].Add(std::make_unique<CVantrelElement>(entry, &reader));
        // A family read for one browser lists only that browser's files.
        if (only && (!entry->m_source || entry->m_source->browser != *only)) return;
        if (!m_bIncludeAll && entry->m_time < KeptFrom(*entry)) return;
        CElementList* lists[3] = {&m_videoList, &m_soundList, &m_swfList};
        lists[category]->Add(std::make_unique<CVantrelElement>(entry, &reader));
    };
    for (const auto& entry : reader.GetEntries()) {
        if (!streams.used.count(entry.get())) add(entry.get());
    }
    std::vector<std::unique_ptr<CStreamEntry>>& owner = kept ? kept->streams : m_streams;
    for (auto& stream : streams.streams) {
        // A stream of no known media type is still one: video.
        if (!IsSoundType(stream->m_type) && !IsVideoType(stream->m_type)) stream->m_type = CT_MP4;
        // It comes from the browser and profile of its pieces.
        for (const CStreamEntry::Track& track : stream->m_tracks) {
            for (const CStreamEntry::Piece& piece : track.pieces) {
                if (!stream->m_source && piece.entry) stream->m_source = piece.entry->m_source;
            }
        }
        owner.push_back(std::move(stream));
        add(owner.back().get());
    }
    reader.Close();
}

void CVantrelDoc::PreviewElement(const CVantrelElement& item) {
    const CCacheElement* entry = item.GetEntry();
    CCacheBrowser* reader = item.GetReader() ? item.GetReader() : m_pCurrentCache;
    if (!entry || !reader) return;
    std::wstring path = reader->ObtainLocalFile(*entry);
    const std::int32_t type = PaneFileOf(*entry, path);
    ShowPreviewOf(type, path);
}

std::int32_t CVantrelDoc::PaneFileOf(const CCacheElement& entry, std::wstring& path, const PageShowing& showing) {
    const auto* joined = dynamic_cast<const CJoinedEntry*>(&entry);
    if (!joined || entry.m_type != CT_MPEGTS || path.empty() || m_tempFolder.empty())
        return ConvertedPaneFile(entry.m_type, path, showing);
    // The pane plays no MPEG-TS: the joined stream's packets are copied into
    // an MP4 beside it in the work folder (no re-encoding), once.
    const std::wstring mp4 = path.size() > 3 && path.compare(path.size() - 3, 3, L".ts") == 0
                                 ? path.substr(0, path.size() - 3) + L".mp4"
                                 : path + L".mp4";
    if (!platform::PathExists(mp4)) {
        const platform::MuxResult muxed = platform::MuxFiles({path}, mp4, platform::MuxContainer::Mp4, [](double fraction) {
            copy_progress::Report(fraction);
            return !copy_cancel::Requested();
        });
        if (!muxed.ok) return ConvertedPaneFile(entry.m_type, path, showing);
        RecordWorkFile(mp4);
    }
    path = mp4;
    return CT_MP4;
}

void CVantrelDoc::StartPreview(const CVantrelElement& item) {
    // The scan flag and the reader are read under the scan's lock: a scan
    // that starts after this either finds the request and calls it off, or
    // this finds its flag set.
    std::lock_guard startLock(m_startLock);
    StartPreviewLocked(item);
}

void CVantrelDoc::StartPreviewLocked(const CVantrelElement& item) {
    CCacheBrowser* reader = item.GetReader() ? item.GetReader() : m_pCurrentCache;
    if (m_bScanRunning.load() || !reader) return;
    std::lock_guard lock(m_previewLock);
    if (m_previewStop) return;
    CallOffPreviewLocked();
    m_previewPending = PreviewRequest{&item, reader};
    m_lastPreviewItem = &item;
    if (!m_previewThread.joinable()) {
        try {
            m_previewThread = std::thread(&CVantrelDoc::PreviewThreadProc, this);
        } catch (const std::system_error&) {
            // No thread: no preview, as for a file that cannot be copied.
            m_previewPending.reset();
            return;
        }
    }
    m_previewChanged.notify_all();
}

void CVantrelDoc::ShowBlankPreview() {
    {
        std::lock_guard lock(m_previewLock);
        CallOffPreviewLocked();
        m_lastPreviewItem = nullptr;
    }
    WriteBlankPage();
}

void CVantrelDoc::CallOffPreviewLocked() {
    ++m_previewGeneration;
    m_previewPending.reset();
    m_previewCancel.store(true);
    m_previewChanged.notify_all();
}

bool CVantrelDoc::CancelPreview() {
    std::unique_lock lock(m_previewLock);
    const bool underWay = m_previewBusy || m_previewPending.has_value();
    CallOffPreviewLocked();
    m_previewChanged.wait(lock, [this] { return !m_previewBusy; });
    return underWay;
}

void CVantrelDoc::WaitForPreview() {
    std::unique_lock lock(m_previewLock);
    m_previewChanged.wait(lock, [this] { return !m_previewBusy && !m_previewPending; });
}

void CVantrelDoc::StopPreviewWorker() {
    {
        std::lock_guard lock(m_previewLock);
        m_previewStop = true;
        CallOffPreviewLocked();
    }
    if (m_previewThread.joinable()) m_previewThread.join();
}

void CVantrelDoc::PreviewThreadProc(CVantrelDoc* doc) {
    std::unique_lock lock(doc->m_previewLock);
    for (;;) {
        doc->m_previewChanged.wait(lock, [doc] { return doc->m_previewStop || doc->m_previewPending; });
        if (doc->m_previewStop) return;
        const PreviewRequest request = *doc->m_previewPending;
        doc->m_previewPending.reset();
        const std::uint64_t generation = doc->m_previewGeneration.load();
        doc->m_previewCancel.store(false);
        doc->m_previewBusy = true;
        lock.unlock();
        try {
            doc->RunPreview(request, generation);
        } catch (const std::exception&) {
            // Out of memory or threads in a copy: this preview shows nothing,
            // the next click tries again.
        }
        lock.lock();
        doc->m_previewBusy = false;
        doc->m_previewChanged.notify_all();
    }
}

void CVantrelDoc::RunPreview(const PreviewRequest& request, std::uint64_t generation) {
    const CCacheElement* entry = request.item->GetEntry();
    if (!entry) return;
    auto current = [&] { return generation == m_previewGeneration.load(); };
    if (request.reader->NeedsExtraction(*entry) || dynamic_cast<const CJoinedEntry*>(entry)) {
        std::lock_guard lock(m_pageLock);
        if (!current()) return;
        WritePreparingPage();
    }
    std::wstring path;
    std::int32_t type = entry->m_type;
    {
        copy_cancel::Scope calledOff(&m_previewCancel);
        const std::function<void(double)> report = [this](double fraction) {
            if (JoinProgressNotify notify = m_joinProgress.load()) notify(m_joinProgressUserValue, fraction);
        };
        copy_progress::Scope progress(&report);
        path = request.reader->ObtainLocalFile(*entry);
        // A conversion shows its pages in the pane, unless a newer click has
        // moved on.
        const PageShowing showing = [&](const std::function<void()>& write) {
            std::lock_guard lock(m_pageLock);
            if (current()) write();
        };
        type = PaneFileOf(*entry, path, showing);
    }
    // Checked under the page lock: a newer click moves the generation on
    // before it writes its own page, so a stale page can only come before.
    std::lock_guard lock(m_pageLock);
    if (!current()) return;
    ShowPreviewOf(type, path);
}

void CVantrelDoc::SetPreviewView(IPreviewView* view) {
    std::lock_guard lock(m_pageLock);
    m_pPreviewView = view;
}

void CVantrelDoc::ShowCurrentPage() {
    std::lock_guard lock(m_pageLock);
    IPreviewView* view = m_pPreviewView.load();
    if (!m_pageWritten || !view) {
        WriteBlankPage();
        return;
    }
    view->Navigate(m_previewPath);
}

bool CVantrelDoc::PaneMayRead(const std::wstring& path) {
    std::lock_guard lock(m_pageLock);
    return !path.empty() && path == m_paneFile;
}

void CVantrelDoc::ApplyCacheFolders() {
    // The readers belong to the scan worker while it runs, and a browser may
    // close while the Options dialog is open: let a running scan finish and
    // hold new ones back until the folders are settled. The worker takes the
    // lock itself between kept scans, so it is waited for through the
    // condition, and joined only once it has left its last scan.
    std::unique_lock lock(m_startLock);
    m_scanEnded.wait(lock, [this] { return !m_bScanRunning.load(); });
    if (m_scanThread.joinable()) m_scanThread.join();
    // A preview's copy reads through these readers too; one called off here
    // is made again once they are settled, so that the pane does not stay
    // on its "preparing" page. No scan can have replaced its element: the
    // scans wait for this lock.
    const bool previewCalledOff = CancelPreview();
    ReleaseReaders();
    // A configured folder that exists is used whatever the default folders
    // hold: the user named it, and a default may be missing or unreadable.
    // An empty setting, or one that no longer names a folder, means the
    // folders are found as at first start, at once: for Firefox and
    // Chromium every profile of every browser of the family (which the
    // empty setting stands for), for Opera its own folder.
    auto named = [](std::wstring& configured) {
        if (!configured.empty() && platform::IsDirectory(configured)) return true;
        configured.clear();
        return false;
    };
    NameCacheFolder(CacheId::Mozilla, named(m_settings.m_mozillaCachePath) ? m_settings.m_mozillaCachePath : std::wstring());
    NameCacheFolder(CacheId::Chromium, named(m_settings.m_chromiumCachePath) ? m_settings.m_chromiumCachePath : std::wstring());
    if (named(m_settings.m_operaCachePath)) {
        m_operaCache.SetCacheFolder(m_settings.m_operaCachePath);
    } else {
        // The reader's own folder, looked for afresh: never the folder an
        // earlier setting named.
        m_operaCache.UseDefaultCacheFolder();
        if (m_operaCache.SafeOpen()) {
            m_settings.m_operaCachePath = m_operaCache.GetCacheFolder();
            m_operaCache.Close();
        }
    }
    const CVantrelElement* again = nullptr;
    if (previewCalledOff) {
        std::lock_guard previewLock(m_previewLock);
        again = m_lastPreviewItem;
    }
    if (again) StartPreviewLocked(*again);
}
