#include "core/VantrelDoc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/CopyCancel.h"
#include "platform/FileSystem.h"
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

}  // namespace

CVantrelDoc::CVantrelDoc(platform::IProfile& profile) : CVantrelDoc(profile, platform::ProgramFilePath()) {}

CVantrelDoc::CVantrelDoc(platform::IProfile& profile, std::wstring exePath)
    : m_settings(profile, std::move(exePath)), m_profile(profile) {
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
    case CacheId::Mozilla: return m_mozillaCache;
    case CacheId::Opera: return m_operaCache;
    case CacheId::Chromium: break;
    }
    return m_chromiumCache;
}

std::optional<CacheId> CVantrelDoc::GetCurrentCacheId() {
    for (CacheId id : {CacheId::IE, CacheId::Mozilla, CacheId::Opera, CacheId::Chromium}) {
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
    m_kept[static_cast<int>(CacheId::IE)].listedFrom = m_ieLastModifiedTime;
    m_kept[static_cast<int>(CacheId::Mozilla)].listedFrom = 0;  // its scans take every entry
    m_kept[static_cast<int>(CacheId::Opera)].listedFrom = m_operaLastModifiedTime;
    m_kept[static_cast<int>(CacheId::Chromium)].listedFrom = m_chromiumLastModifiedTime;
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
}

void CVantrelDoc::CleanTempFolder() {
    m_workFiles.RemoveAll();
    for (CacheId id : {CacheId::IE, CacheId::Mozilla, CacheId::Opera, CacheId::Chromium}) Reader(id).RemoveExtractedFiles();
}

void CVantrelDoc::ClearLists() {
    m_videoList.Clear();
    m_soundList.Clear();
    m_swfList.Clear();
    // The selection may be a kept file of the reader about to scan.
    m_pSelected = nullptr;
}

void CVantrelDoc::StartIEScan(bool includeAll) { StartScan(CacheId::IE, includeAll, false, true); }

void CVantrelDoc::StartMozillaScan() { StartScan(CacheId::Mozilla, true, false, true); }

void CVantrelDoc::StartOperaScan(bool includeAll) { StartScan(CacheId::Opera, includeAll, false, true); }

void CVantrelDoc::StartChromiumScan(bool includeAll) { StartScan(CacheId::Chromium, includeAll, false, true); }

void CVantrelDoc::StartOrQueueScan(CacheId id, bool includeAll) {
    StartScan(id, id == CacheId::Mozilla || includeAll, true, false);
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

void CVantrelDoc::StartScan(CacheId id, bool includeAll, bool keepWhenBusy, bool manual) {
    if (!StartScanWorker(id, includeAll, keepWhenBusy, manual)) return;
    std::lock_guard lock(m_startNotifyLock);
    if (m_startNotify) m_startNotify(m_startNotifyUserValue);
}

bool CVantrelDoc::StartScanWorker(CacheId id, bool includeAll, bool keepWhenBusy, bool manual) {
    std::lock_guard lock(m_startLock);
    if (m_bScanRunning.load()) {
        // A browser that closed during another browser's scan would go
        // unscanned; its request waits instead.
        if (!keepWhenBusy) return false;  // dropped
        for (ScanRequest& request : m_pending) {
            if (request.id == id) {
                request.includeAll = request.includeAll || includeAll;
                return false;
            }
        }
        m_pending.push_back({id, includeAll, manual});
        return false;
    }
    m_bScanRunning.store(true);
    // The previous worker has cleared the flag and is at most returning.
    if (m_scanThread.joinable()) m_scanThread.join();
    m_pCurrentCache = &Reader(id);
    m_bIncludeAll = includeAll;
    m_bManual = manual;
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
    if (next) StartScan(next->id, next->includeAll, true, next->manual);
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
            doc->m_pCurrentCache = &doc->Reader(next.id);
            doc->m_bIncludeAll = next.includeAll;
            doc->m_bManual = next.manual;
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

    // The readers and the lists are the scan's now: a preview's copy lets go
    // of them first, and its page is not shown over the scan's.
    CancelPreview();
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
    SaveState();

    if (id) {
        KeptResults& kept = m_kept[static_cast<int>(*id)];
        ScanReport report;
        report.browser = *id;
        report.manual = m_bManual;
        report.previousScan = kept.countedFrom;
        report.time = started;
        for (int c = 0; c < 3; ++c) {
            for (const auto& element : kept.lists[c].Items()) {
                const CCacheElement* entry = element->GetEntry();
                // A file cached in the very second the scan before started
                // may have been listed by it: it counts as seen.
                if (entry && (kept.countedFrom == 0 || entry->m_time > kept.countedFrom)) ++report.fresh[c];
                else ++report.seenBefore[c];
            }
        }
        // Files cached while this scan read count as new at the next one.
        kept.countedFrom = started;
        if (report.FreshTotal() + report.SeenTotal() == 0) FindProblem(*id, *m_pCurrentCache, report);
        std::lock_guard lock(m_reportLock);
        m_lastReport = std::move(report);
    }
    if (IElementsView* view = m_pElementsView.load()) view->FillTree();
    WriteSummaryPage();
    ++m_scanSerial;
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
    case CacheId::Chromium: break;
    }
    return L"Chromium";
}

std::optional<ScanReport> CVantrelDoc::LastScanReport() {
    std::lock_guard lock(m_reportLock);
    return m_lastReport;
}

bool CVantrelDoc::ClearKeptResults() {
    std::lock_guard lock(m_startLock);
    if (m_bScanRunning.load()) return false;
    // A preview plays an element about to go.
    {
        std::lock_guard previewLock(m_previewLock);
        CallOffPreviewLocked();
        m_lastPreviewItem = nullptr;
    }
    m_clearedAt = Now();
    for (KeptResults& kept : m_kept) {
        for (CElementList& list : kept.lists) list.Clear();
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
    for (const auto& entry : reader.GetEntries()) {
        const int category = IsVideoType(entry->m_type)   ? kVideoCategory
                             : IsSoundType(entry->m_type) ? kSoundCategory
                             : IsSwfType(entry->m_type)   ? kSwfCategory
                                                          : -1;
        if (category < 0) continue;
        CElementList* lists[3] = {&m_videoList, &m_soundList, &m_swfList};
        if (entry->m_time >= listedFrom) lists[category]->Add(std::make_unique<CVantrelElement>(entry.get(), &reader));
        if (kept && entry->m_time >= kept->listedFrom)
            kept->lists[category].Add(std::make_unique<CVantrelElement>(entry.get(), &reader));
    }
    reader.Close();
}

void CVantrelDoc::PreviewElement(const CVantrelElement& item) {
    const CCacheElement* entry = item.GetEntry();
    CCacheBrowser* reader = item.GetReader() ? item.GetReader() : m_pCurrentCache;
    if (!entry || !reader) return;
    ShowPreviewOf(*entry, reader->ObtainLocalFile(*entry));
}

void CVantrelDoc::ShowPreviewOf(const CCacheElement& entry, const std::wstring& path) {
    platform::UseUserLocale();
    switch (entry.m_type) {
    case CT_FLV: WriteFlvPage(path); break;
    case CT_SWF: WriteSwfPage(path); break;
    case CT_MP3:
    case CT_WAV: WriteSoundPage(path); break;
    case CT_MP4: WriteVideoPage(path); break;
    case CT_MPEG: WriteUnplayablePage(L"MPEG"); break;
    case CT_WMV: WriteUnplayablePage(L"WMV"); break;
    default: break;  // not a media file: the view keeps its page
    }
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
    if (request.reader->NeedsExtraction(*entry)) {
        std::lock_guard lock(m_pageLock);
        if (!current()) return;
        WritePreparingPage();
    }
    std::wstring path;
    {
        copy_cancel::Scope calledOff(&m_previewCancel);
        path = request.reader->ObtainLocalFile(*entry);
    }
    // Checked under the page lock: a newer click moves the generation on
    // before it writes its own page, so a stale page can only come before.
    std::lock_guard lock(m_pageLock);
    if (!current()) return;
    ShowPreviewOf(*entry, path);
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
    auto settle = [](auto& reader, std::wstring& configured) {
        // A configured folder that exists is used whatever the default
        // folder holds: the user named it, and the default may be missing
        // or unreadable.
        if (!configured.empty() && platform::IsDirectory(configured)) {
            reader.SetCacheFolder(configured);
            return;
        }
        // Otherwise the reader's own folder, when the reader can be opened;
        // a reader that cannot leaves the setting as it is.
        if (!reader.SafeOpen()) return;
        reader.UseDefaultCacheFolder();
        configured = reader.GetCacheFolder();
        reader.Close();
    };
    settle(m_mozillaCache, m_settings.m_mozillaCachePath);
    settle(m_operaCache, m_settings.m_operaCachePath);
    // Chromium's default is no single folder but every profile's cache, which
    // an empty option stands for: whatever is no folder settles to that, so
    // that the option shows what is read, as the other two do.
    if (!m_settings.m_chromiumCachePath.empty() && platform::IsDirectory(m_settings.m_chromiumCachePath)) {
        m_chromiumCache.SetCacheFolder(m_settings.m_chromiumCachePath);
    } else {
        m_chromiumCache.UseDefaultCacheFolder();
        m_settings.m_chromiumCachePath.clear();
    }
    const CVantrelElement* again = nullptr;
    if (previewCalledOff) {
        std::lock_guard previewLock(m_previewLock);
        again = m_lastPreviewItem;
    }
    if (again) StartPreviewLocked(*again);
}
