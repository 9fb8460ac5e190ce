#include "watch/VantrelMain.h"

#include "core/VantrelDoc.h"

namespace {

constexpr std::uint32_t kPollInterval = 2000;  // milliseconds

}  // namespace

// The names each browser's executable goes by are the browser table's:
// distributions name Firefox differently, and the Windows builds run under
// Wine keep their ".exe".
CVantrelMain::CVantrelMain() {
    for (const BrowserRow& row : CBrowserTable::Rows()) {
        m_browsers.push_back(std::make_unique<BrowserEntry>(std::vector<std::wstring>(row.processes.begin(), row.processes.end())));
    }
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

CBrowserActivity& CVantrelMain::Watcher(std::size_t browser) {
    return m_browsers[browser < m_browsers.size() ? browser : 0]->watcher;
}

void CVantrelMain::SetPollInterval(std::uint32_t milliseconds) {
    for (auto& entry : m_browsers) entry->watcher.m_pollInterval = milliseconds;
}

void CVantrelMain::SetProcessWalk(const CBrowserActivity::ProcessWalk& walk) {
    for (auto& entry : m_browsers) entry->watcher.SetProcessWalk(walk);
}

bool CVantrelMain::FamilyEnabled(const CSettings& settings, BrowserFamily family) {
    switch (family) {
    case BrowserFamily::Firefox: return settings.m_useMozilla;
    case BrowserFamily::Opera: return settings.m_useOpera;
    case BrowserFamily::Chromium: return settings.m_useChromium;
    case BrowserFamily::WebKit: return settings.m_useWebKit;
    case BrowserFamily::IE: break;
    }
    return settings.m_useIE;
}

bool CVantrelMain::StartWatchers() {
    if (!m_pDoc) return true;  // nothing to read the options from, nothing to scan
    UpdateWatchers();
    return true;
}

void CVantrelMain::StartWatcher(std::size_t browser) {
    BrowserEntry& entry = *m_browsers[browser];
    if (entry.watcher.m_running.load()) return;
    // A watcher without a thread just does not watch; nobody is told, as
    // there is nothing the user could do about it.
    entry.watcher.Start(entry.exeNames, this, static_cast<std::int32_t>(browser), &CVantrelMain::BrowserClosed);
}

void CVantrelMain::StartFamilyWatchers(BrowserFamily family) {
    for (std::size_t row : CBrowserTable::RowsOf(family)) {
        // Maxthon has an option of its own, from the days it had a button.
        if (row == BrowserMaxthon) continue;
        StartWatcher(row);
    }
}

void CVantrelMain::StopFamilyWatchers(BrowserFamily family) {
    for (std::size_t row : CBrowserTable::RowsOf(family)) {
        if (row != BrowserMaxthon) m_browsers[row]->watcher.Stop();
    }
}

void CVantrelMain::StartFirefoxWatcher() { StartFamilyWatchers(BrowserFamily::Firefox); }
void CVantrelMain::StartIEWatcher() { StartWatcher(BrowserIE); }
void CVantrelMain::StartMaxthonWatcher() { StartWatcher(BrowserMaxthon); }
void CVantrelMain::StartOperaWatcher() { StartFamilyWatchers(BrowserFamily::Opera); }
void CVantrelMain::StartChromiumWatcher() { StartFamilyWatchers(BrowserFamily::Chromium); }

void CVantrelMain::UpdateWatchers() {
    if (!m_pDoc) return;
    const CSettings& settings = m_pDoc->m_settings;
    for (BrowserFamily family : {BrowserFamily::IE, BrowserFamily::Firefox, BrowserFamily::Opera,
                                 BrowserFamily::Chromium, BrowserFamily::WebKit}) {
        if (FamilyEnabled(settings, family)) StartFamilyWatchers(family);
        else StopFamilyWatchers(family);
    }
    if (settings.m_useMaxthon) StartMaxthonWatcher();
    else m_browsers[BrowserMaxthon]->watcher.Stop();
}

void CVantrelMain::StopWatchers() {
    // Stop all first so that the threads wind down together, then wait.
    for (auto& entry : m_browsers) entry->watcher.Stop();
    for (auto& entry : m_browsers) entry->watcher.Join();
}

void CVantrelMain::BrowserClosed(void* userValue, std::int32_t browserId, std::int64_t /*firstSeen*/) {
    static_cast<CVantrelMain*>(userValue)->OnBrowserClosed(browserId);
}

bool CVantrelMain::HasSomethingToScan(std::size_t row) const {
    const BrowserRow& browser = CBrowserTable::Rows()[row];
    if (browser.places.empty() || !m_pDoc) return true;  // its reader finds its cache itself
    // A family whose folder the user named reads that folder for each of
    // its browsers.
    const CSettings& settings = m_pDoc->m_settings;
    if (browser.family == BrowserFamily::Firefox && !settings.m_mozillaCachePath.empty()) return true;
    if (browser.family == BrowserFamily::Chromium && !settings.m_chromiumCachePath.empty()) return true;
    const FoundProfiles found = CBrowserTable::FindProfiles({row});
    return !found.profiles.empty() || !found.notes.empty();
}

void CVantrelMain::OnBrowserClosed(std::int32_t browserId) {
    const bool known = browserId >= 0 && static_cast<std::size_t>(browserId) < CBrowserTable::Rows().size();
    const auto row = static_cast<std::size_t>(browserId);
    // A browser none of whose folders is on this machine has nothing to
    // scan: its process name belonged to another browser.
    if (known && !HasSomethingToScan(row)) return;
    std::lock_guard lock(m_lock);
    if (m_notify) m_notify(m_notifyUserValue, true);
    // The request returns at once; one made while a scan runs is kept by
    // the document and started when that scan ends, so no close goes
    // unscanned. Firefox's scans read every entry; Maxthon's read Internet
    // Explorer's cache, where Maxthon of its day kept its own.
    if (m_pDoc && known) m_pDoc->StartOrQueueBrowserScan(row, false);
    if (m_notify) m_notify(m_notifyUserValue, false);
}
