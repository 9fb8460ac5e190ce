#include "watch/VantrelMain.h"

#include "core/VantrelDoc.h"

namespace {

constexpr std::uint32_t kPollInterval = 2000;  // milliseconds

}  // namespace

// The names each browser's executable goes by: distributions name Firefox
// differently, and the Windows builds run under Wine keep their ".exe".
CVantrelMain::CVantrelMain()
    : m_firefox({L"firefox", L"firefox-esr", L"firefox-bin", L"firefox.exe"}),
      m_ie({L"iexplore.exe"}),
      m_maxthon({L"maxthon.exe"}),
      m_opera({L"opera", L"opera.exe"}),
      m_chromium({L"chromium", L"chromium-browser", L"chrome", L"google-chrome", L"google-chrome-stable",
                  L"chrome.exe"}) {
    SetPollInterval(kPollInterval);
}

CVantrelMain::~CVantrelMain() {
    StopWatchers();
    SetDocument(nullptr);  // the document's worker must not call into a coordinator that is gone
}

void CVantrelMain::SetDocument(CVantrelDoc* doc) {
    if (m_pDoc) m_pDoc->SetQueuedScanNotify(nullptr, nullptr);
    m_pDoc = doc;
    if (m_pDoc) m_pDoc->SetQueuedScanNotify(&CVantrelMain::QueuedScanStarting, this);
}

void CVantrelMain::QueuedScanStarting(void* userValue) {
    // A kept scan starts as any other does: announced around its start.
    auto* self = static_cast<CVantrelMain*>(userValue);
    std::lock_guard lock(self->m_lock);
    if (self->m_notify) {
        self->m_notify(self->m_notifyUserValue, true);
        self->m_notify(self->m_notifyUserValue, false);
    }
}

CBrowserActivity& CVantrelMain::Watcher(BrowserId id) {
    switch (id) {
    case BrowserIE: return m_ie.watcher;
    case BrowserFirefox: return m_firefox.watcher;
    case BrowserOpera: return m_opera.watcher;
    case BrowserMaxthon: return m_maxthon.watcher;
    case BrowserChromium: break;
    }
    return m_chromium.watcher;
}

void CVantrelMain::SetPollInterval(std::uint32_t milliseconds) {
    for (BrowserEntry* entry : {&m_firefox, &m_ie, &m_maxthon, &m_opera, &m_chromium}) entry->watcher.m_pollInterval = milliseconds;
}

void CVantrelMain::SetProcessWalk(const CBrowserActivity::ProcessWalk& walk) {
    for (BrowserEntry* entry : {&m_firefox, &m_ie, &m_maxthon, &m_opera, &m_chromium}) entry->watcher.SetProcessWalk(walk);
}

bool CVantrelMain::StartWatchers() {
    if (!m_pDoc) return true;  // nothing to read the options from, nothing to scan
    const CSettings& settings = m_pDoc->m_settings;
    if (settings.m_useMozilla) StartFirefoxWatcher();
    if (settings.m_useIE) StartIEWatcher();
    if (settings.m_useMaxthon) StartMaxthonWatcher();
    if (settings.m_useOpera) StartOperaWatcher();
    if (settings.m_useChromium) StartChromiumWatcher();
    return true;
}

void CVantrelMain::StartWatcher(BrowserEntry& entry, BrowserId id) {
    if (entry.watcher.m_running.load()) return;
    // A watcher without a thread just does not watch; nobody is told, as
    // there is nothing the user could do about it.
    entry.watcher.Start(entry.exeNames, this, id, &CVantrelMain::BrowserClosed);
}

void CVantrelMain::StartFirefoxWatcher() { StartWatcher(m_firefox, BrowserFirefox); }
void CVantrelMain::StartIEWatcher() { StartWatcher(m_ie, BrowserIE); }
void CVantrelMain::StartMaxthonWatcher() { StartWatcher(m_maxthon, BrowserMaxthon); }
void CVantrelMain::StartOperaWatcher() { StartWatcher(m_opera, BrowserOpera); }
void CVantrelMain::StartChromiumWatcher() { StartWatcher(m_chromium, BrowserChromium); }

void CVantrelMain::UpdateWatchers() {
    if (!m_pDoc) return;
    const CSettings& settings = m_pDoc->m_settings;
    if (settings.m_useIE) StartIEWatcher();
    else m_ie.watcher.Stop();
    if (settings.m_useMozilla) StartFirefoxWatcher();
    else m_firefox.watcher.Stop();
    if (settings.m_useOpera) StartOperaWatcher();
    else m_opera.watcher.Stop();
    if (settings.m_useMaxthon) StartMaxthonWatcher();
    else m_maxthon.watcher.Stop();
    if (settings.m_useChromium) StartChromiumWatcher();
    else m_chromium.watcher.Stop();
}

void CVantrelMain::StopWatchers() {
    // Stop all first so that the threads wind down together, then wait.
    for (BrowserEntry* entry : {&m_firefox, &m_ie, &m_maxthon, &m_opera, &m_chromium}) entry->watcher.Stop();
    for (BrowserEntry* entry : {&m_firefox, &m_ie, &m_maxthon, &m_opera, &m_chromium}) entry->watcher.Join();
}

void CVantrelMain::BrowserClosed(void* userValue, std::int32_t browserId, std::int64_t /*firstSeen*/) {
    static_cast<CVantrelMain*>(userValue)->OnBrowserClosed(browserId);
}

void CVantrelMain::OnBrowserClosed(std::int32_t browserId) {
    std::lock_guard lock(m_lock);
    if (m_notify) m_notify(m_notifyUserValue, true);
    // The request returns at once; one made while a scan runs is kept by
    // the document and started when that scan ends, so no close goes
    // unscanned.
    if (m_pDoc) {
        switch (browserId) {
        case BrowserFirefox: m_pDoc->StartOrQueueScan(CacheId::Mozilla, true); break;  // every entry, always
        case BrowserOpera: m_pDoc->StartOrQueueScan(CacheId::Opera, false); break;
        case BrowserChromium: m_pDoc->StartOrQueueScan(CacheId::Chromium, false); break;
        case BrowserIE:
        case BrowserMaxthon: m_pDoc->StartOrQueueScan(CacheId::IE, false); break;  // Maxthon keeps its cache in IE's
        default: break;
        }
    }
    if (m_notify) m_notify(m_notifyUserValue, false);
}
