#include "caches/BrowserTable.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "caches/firefox/FirefoxCache.h"
#include "caches/firefox/FirefoxProfiles.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

using B = BrowserBase;
using I = InstallKind;

// Where each browser keeps its folders, and the names its processes go by,
// are listed with their sources in docs/browsers.md. The first five rows
// keep the numbers the watchers have always given these browsers.
std::vector<BrowserRow> MakeRows() {
    // Firefox and its kin: profiles.ini in a profile root; a relative
    // profile's cache under the same path in the cache root.
    auto mozilla = [](std::wstring_view dotFolder, std::wstring_view cacheFolder) {
        return BrowserPlace{I::Native, {}, B::Home, dotFolder, B::Cache, cacheFolder};
    };
    // The Chromium kin: the user-data folder in the configuration folder,
    // the caches by the same name in the cache folder.
    auto chromium = [](std::wstring_view folder) {
        return BrowserPlace{I::Native, {}, B::Config, folder, B::Cache, folder};
    };
    return {
        {L"ie", L"Internet Explorer", BrowserFamily::IE, {L"iexplore.exe"}, {}},
        {L"firefox",
         L"Firefox",
         BrowserFamily::Firefox,
         {L"firefox", L"firefox-esr", L"firefox-bin", L"firefox.exe"},
         {
             // Firefox of today keeps its profiles in the XDG configuration
             // folder, older ones in ~/.mozilla.
             {I::Native, {}, B::Config, L"mozilla/firefox", B::Cache, L"mozilla/firefox"},
             mozilla(L".mozilla/firefox", L"mozilla/firefox"),
             {I::Snap, L"firefox", B::Home, L".mozilla/firefox", B::Cache, L"mozilla/firefox"},
             {I::Snap, L"firefox", B::Config, L"mozilla/firefox", B::Cache, L"mozilla/firefox"},
             {I::Flatpak, L"org.mozilla.firefox", B::Home, L".mozilla/firefox", B::Cache, L"mozilla/firefox"},
             {I::Flatpak, L"org.mozilla.firefox", B::Config, L"mozilla/firefox", B::Cache, L"mozilla/firefox"},
         }},
        {L"opera", L"Opera", BrowserFamily::Opera, {L"opera", L"opera.exe"}, {}},
        // Maxthon of its day kept its cache in Internet Explorer's.
        {L"maxthon", L"Maxthon", BrowserFamily::IE, {L"maxthon.exe"}, {}},
        {L"chromium",
         L"Chromium",
         BrowserFamily::Chromium,
         // The snap's and the flatpak's processes are named chrome.
         {L"chromium", L"chromium-browser", L"chrome"},
         {
             chromium(L"chromium"),
             {I::Snap, L"chromium", B::Home, L"chromium", B::Cache, L"chromium"},
             {I::Flatpak, L"org.chromium.Chromium", B::Config, L"chromium", B::Cache, L"chromium"},
         }},
        {L"chrome",
         L"Google Chrome",
         BrowserFamily::Chromium,
         {L"chrome", L"google-chrome", L"google-chrome-stable", L"chrome.exe"},
         {chromium(L"google-chrome"),
          {I::Flatpak, L"com.google.Chrome", B::Config, L"google-chrome", B::Cache, L"google-chrome"}}},
        {L"chrome-beta", L"Google Chrome Beta", BrowserFamily::Chromium, {L"chrome", L"google-chrome-beta"},
         {chromium(L"google-chrome-beta")}},
        {L"chrome-unstable", L"Google Chrome Dev", BrowserFamily::Chromium, {L"chrome", L"google-chrome-unstable"},
         {chromium(L"google-chrome-unstable")}},
        {L"brave",
         L"Brave",
         BrowserFamily::Chromium,
         {L"brave", L"brave-browser", L"brave-browser-stable"},
         {chromium(L"BraveSoftware/Brave-Browser"),
          {I::Snap, L"brave", B::Config, L"BraveSoftware/Brave-Browser", B::Cache, L"BraveSoftware/Brave-Browser"},
          {I::Flatpak, L"com.brave.Browser", B::Config, L"BraveSoftware/Brave-Browser", B::Cache,
           L"BraveSoftware/Brave-Browser"}}},
        {L"edge", L"Microsoft Edge", BrowserFamily::Chromium, {L"msedge", L"microsoft-edge", L"microsoft-edge-stable"},
         {chromium(L"microsoft-edge"),
          {I::Flatpak, L"com.microsoft.Edge", B::Config, L"microsoft-edge", B::Cache, L"microsoft-edge"}}},
        {L"edge-beta", L"Microsoft Edge Beta", BrowserFamily::Chromium, {L"msedge", L"microsoft-edge-beta"},
         {chromium(L"microsoft-edge-beta")}},
        {L"edge-dev", L"Microsoft Edge Dev", BrowserFamily::Chromium, {L"msedge", L"microsoft-edge-dev"},
         {chromium(L"microsoft-edge-dev")}},
        {L"vivaldi", L"Vivaldi", BrowserFamily::Chromium, {L"vivaldi-bin", L"vivaldi", L"vivaldi-stable"},
         {chromium(L"vivaldi"),
          {I::Flatpak, L"com.vivaldi.Vivaldi", B::Config, L"vivaldi", B::Cache, L"vivaldi"}}},
        // The Opera of today: its user-data folder is its one profile.
        {L"opera-chromium",
         L"Opera (Chromium)",
         BrowserFamily::Chromium,
         {L"opera"},
         // The snap keeps it in its revision's home, not the common one.
         {chromium(L"opera"), {I::Snap, L"opera/current", B::Config, L"opera", B::Cache, L"opera"},
          {I::Flatpak, L"com.opera.Opera", B::Config, L"opera", B::Cache, L"opera"}},
         true},
        {L"yandex", L"Yandex Browser", BrowserFamily::Chromium, {L"yandex_browser", L"yandex-browser", L"yandex-browser-stable"},
         {chromium(L"yandex-browser")}},
        {L"librewolf",
         L"LibreWolf",
         BrowserFamily::Firefox,
         {L"librewolf", L"librewolf-bin"},
         {mozilla(L".librewolf", L"librewolf"),
          {I::Native, {}, B::Config, L"librewolf", B::Cache, L"librewolf"},
          {I::Flatpak, L"io.gitlab.librewolf-community", B::Home, L".librewolf", B::Cache, L"librewolf"}}},
        {L"waterfox", L"Waterfox", BrowserFamily::Firefox, {L"waterfox", L"waterfox-bin"},
         {mozilla(L".waterfox", L"waterfox"),
          {I::Flatpak, L"net.waterfox.waterfox", B::Home, L".waterfox", B::Cache, L"waterfox"}}},
        {L"floorp", L"Floorp", BrowserFamily::Firefox, {L"floorp", L"floorp-bin"},
         {mozilla(L".floorp", L"floorp"),
          {I::Native, {}, B::Config, L"floorp", B::Cache, L"floorp"},
          {I::Flatpak, L"one.ablaze.floorp", B::Home, L".floorp", B::Cache, L"floorp"}}},
        // GNOME Web keeps one WebKit cache per install.
        {L"epiphany", L"GNOME Web", BrowserFamily::WebKit, {L"epiphany"},
         {{I::Native, {}, B::Config, {}, B::Cache, L"epiphany/WebKitCache"},
          {I::Flatpak, L"org.gnome.Epiphany", B::Config, {}, B::Cache, L"epiphany/WebKitCache"}}},
    };
}

std::wstring Join(const std::wstring& folder, std::wstring_view sub) {
    if (folder.empty()) return {};
    if (sub.empty()) return folder;
    return folder + platform::kPathSeparator + std::wstring(sub);
}

// Whether a folder is there, and when it is there but cannot be read, the
// system's reason.
struct Look {
    bool there = false;
    std::wstring refused;  // why it cannot be read; empty when it can
};

std::wstring Reason(const std::error_code& error) {
    return platform::WidePath(error.message());
}

Look LookAt(const std::wstring& folder) {
    Look look;
    std::error_code error;
    const std::filesystem::path path(platform::NativePath(folder));
    const auto status = std::filesystem::status(path, error);
    if (error) {
        // Not there at all is no fault; anything else (a parent that may not
        // be entered) is.
        if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
            look.there = true;
            look.refused = Reason(error);
        }
        return look;
    }
    if (!std::filesystem::is_directory(status)) return look;
    look.there = true;
    std::filesystem::directory_iterator listing(path, error);
    if (error) look.refused = Reason(error);
    return look;
}

bool IsLink(const std::wstring& path) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::path(platform::NativePath(path)), error);
}

// Chromium's profile folders: Default, and Profile 1, Profile 2, … in the
// order of their numbers.
bool IsChromiumProfile(const std::wstring& name) { return name == L"Default" || name.rfind(L"Profile ", 0) == 0; }

bool ChromiumProfileBefore(const std::wstring& a, const std::wstring& b) {
    if (a == L"Default" || b == L"Default") return a == L"Default" && b != L"Default";
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// Whether a relative path from profiles.ini climbs out of its root.
bool ClimbsOut(const std::wstring& relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find(L'/', start), relative.size());
        if (relative.compare(start, end - start, L"..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

std::wstring InstallLabel(InstallKind install) {
    switch (install) {
    case InstallKind::Snap: return L"snap";
    case InstallKind::Flatpak: return L"flatpak";
    case InstallKind::Native: break;
    }
    return {};
}

// The look for one set of rows.
class ProfileSearch {
public:
    ProfileSearch() {
        for (const std::wstring& root : {platform::HomeFolder(), platform::ConfigFolder(), platform::LocalAppDataFolder(false)}) {
            if (!root.empty()) m_userFolders.push_back(root);
        }
    }

    void Row(std::size_t row) {
        const BrowserRow& browser = CBrowserTable::Rows()[row];
        // The profiles.ini files first; then, for a cache root none of them
        // covers, its folders.
        m_covered.clear();
        for (bool fallback : {false, true}) {
            m_fallback = fallback;
            for (const BrowserPlace& place : browser.places) Place(row, browser, place);
            if (browser.family != BrowserFamily::Firefox) break;
        }
    }

    FoundProfiles Take() { return std::move(m_found); }

private:
    struct Seen {
        platform::FileId id;
        std::size_t browser;
    };

    void Place(std::size_t row, const BrowserRow& browser, const BrowserPlace& place) {
        if (place.install != InstallKind::Native) {
            const std::wstring own = CBrowserTable::InstallFolder(place.install, place.installId);
            const Look look = LookAt(own);
            if (!look.there) return;
            if (!look.refused.empty()) {
                if (m_fallback) return;  // told in the first pass
                Refused(browser, own + L" cannot be read (" + look.refused + L"); its profiles are not scanned");
                return;
            }
        }
        const std::wstring profiles = Join(CBrowserTable::BaseFolder(place.install, place.installId, place.profilesBase), place.profiles);
        const std::wstring caches = Join(CBrowserTable::BaseFolder(place.install, place.installId, place.cachesBase), place.caches);
        if (profiles.empty() && caches.empty()) return;
        switch (browser.family) {
        case BrowserFamily::Firefox: FirefoxPlace(row, browser, place, profiles, caches); break;
        case BrowserFamily::Chromium: ChromiumPlace(row, browser, place, caches); break;
        case BrowserFamily::WebKit: Add(row, browser, place, L"Default", caches); break;
        case BrowserFamily::IE:
        case BrowserFamily::Opera: break;  // their readers find their caches themselves
        }
    }

    void FirefoxPlace(std::size_t row, const BrowserRow& browser, const BrowserPlace& place, const std::wstring& profiles,
                      const std::wstring& caches) {
        std::string ini;
        const bool read = CFirefoxProfiles::ReadIni(profiles, ini);
        if (read != !m_fallback) return;  // this pass is not for this place
        if (!read) {
            // Without a profiles.ini, every profile folder of the cache
            // root, unless one of the browser's profiles.ini covers it.
            if (!m_covered.insert(caches).second) return;
            std::vector<std::wstring> names;
            for (const platform::FolderEntry& entry : platform::ListFolder(caches)) {
                if (entry.isDirectory) names.push_back(entry.name);
            }
            std::sort(names.begin(), names.end());
            for (const std::wstring& name : names) Add(row, browser, place, name, Join(caches, name));
            return;
        }
        m_covered.insert(caches);
        for (const CFirefoxProfiles::Profile& profile : CFirefoxProfiles::AllProfiles(ini)) {
            if (profile.isRelative) {
                if (ClimbsOut(profile.path)) {
                    Note(browser, L"profile " + profile.name + L": profiles.ini names " + profile.path +
                                      L", which leads out of " + profiles + L"; not scanned");
                    continue;
                }
                Add(row, browser, place, profile.name, Join(caches, profile.path));
            } else if (!InUserFolders(profile.path)) {
                Note(browser, L"profile " + profile.name + L": profiles.ini names " + profile.path +
                                  L", outside your home folder; not scanned");
            } else {
                Add(row, browser, place, profile.name, profile.path);
            }
        }
    }

    void ChromiumPlace(std::size_t row, const BrowserRow& browser, const BrowserPlace& place, const std::wstring& caches) {
        // Opera kept its one profile in the user-data folder itself; Opera
        // One keeps Default and Profile N as the others do.
        if (browser.singleProfile) Add(row, browser, place, L"Default", Join(caches, L"Cache/Cache_Data"));
        const Look look = LookAt(caches);
        if (look.there && !look.refused.empty()) {
            Refused(browser, caches + L" cannot be read (" + look.refused + L")");
            return;
        }
        std::vector<std::wstring> names;
        for (const platform::FolderEntry& entry : platform::ListFolder(caches)) {
            if (entry.isDirectory && IsChromiumProfile(entry.name)) names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end(), ChromiumProfileBefore);
        for (const std::wstring& name : names) Add(row, browser, place, name, Join(caches, name) + L"/Cache/Cache_Data");
    }

    void Add(std::size_t row, const BrowserRow& browser, const BrowserPlace& place, const std::wstring& profile,
             const std::wstring& folder) {
        if (folder.empty()) return;
        const Look look = LookAt(folder);
        if (!look.there) return;  // a profile that has cached nothing yet
        const std::wstring label = profile + (place.install == InstallKind::Native ? L"" : L" (" + InstallLabel(place.install) + L")");
        if (!look.refused.empty()) {
            Refused(browser, L"profile " + label + L": " + folder + L" cannot be read (" + look.refused + L")");
            return;
        }
        if (!InUserFolders(folder)) {
            Note(browser, L"profile " + label + L": " + folder +
                              (IsLink(folder) ? L" is a link that leads out of your home folder" : L" lies outside your home folder") +
                              L"; not scanned");
            return;
        }
        // A Firefox profile that has cached nothing yet has no cache in its
        // folder.
        if (browser.family == BrowserFamily::Firefox && !CFirefoxCache::FindCaches(folder).Any()) return;
        if (const std::optional<platform::FileId> id = platform::IdentityOf(folder)) {
            for (const Seen& seen : m_seen) {
                if (!(seen.id == *id)) continue;
                if (seen.browser != row) {
                    const BrowserRow& first = CBrowserTable::Rows()[seen.browser];
                    Note(browser, folder + L" is also " + std::wstring(first.name) + L"'s cache; read once, as " +
                                      std::wstring(first.name) + L"'s");
                }
                return;
            }
            m_seen.push_back({*id, row});
        }
        m_found.profiles.push_back({row, profile, InstallLabel(place.install), folder});
    }

    bool InUserFolders(const std::wstring& path) const {
        for (const std::wstring& root : m_userFolders) {
            if (platform::IsInsideFolder(path, root)) return true;
        }
        return false;
    }

    void Note(const BrowserRow& browser, const std::wstring& text) {
        // Two places of one install (a snap's .mozilla and .config) meet
        // the same fault: told once.
        const std::wstring note = std::wstring(browser.name) + L": " + text;
        if (std::find(m_found.notes.begin(), m_found.notes.end(), note) == m_found.notes.end()) m_found.notes.push_back(note);
    }

    // A folder the system would not let be read: what is found is short.
    void Refused(const BrowserRow& browser, const std::wstring& text) {
        Note(browser, text);
        m_found.unreadable = true;
    }

    std::vector<std::wstring> m_userFolders;
    std::vector<Seen> m_seen;
    bool m_fallback = false;           // the pass for places without a profiles.ini
    std::set<std::wstring> m_covered;  // cache roots a profiles.ini of the row lists
    FoundProfiles m_found;
};

}  // namespace

const std::vector<BrowserRow>& CBrowserTable::Rows() {
    static const std::vector<BrowserRow> rows = MakeRows();
    return rows;
}

std::optional<std::size_t> CBrowserTable::Find(std::wstring_view key) {
    const std::vector<BrowserRow>& rows = Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key == key) return i;
    }
    return std::nullopt;
}

std::vector<std::size_t> CBrowserTable::RowsOf(BrowserFamily family) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < Rows().size(); ++i) {
        if (Rows()[i].family == family) rows.push_back(i);
    }
    return rows;
}

std::wstring_view CBrowserTable::FamilyName(BrowserFamily family) {
    switch (family) {
    case BrowserFamily::IE: return L"Internet Explorer";
    case BrowserFamily::Firefox: return L"Firefox";
    case BrowserFamily::Opera: return L"Opera";
    case BrowserFamily::Chromium: return L"Chromium";
    case BrowserFamily::WebKit: return L"WebKit";
    }
    return {};
}

std::wstring_view CBrowserTable::FamilyKey(BrowserFamily family) {
    switch (family) {
    case BrowserFamily::IE: return L"ie";
    case BrowserFamily::Firefox: return L"firefox";
    case BrowserFamily::Opera: return L"opera";
    case BrowserFamily::Chromium: return L"chromium";
    case BrowserFamily::WebKit: return L"webkit";
    }
    return {};
}

std::wstring CBrowserTable::FamilyMembers(BrowserFamily family) {
    std::wstring text;
    for (std::size_t row : RowsOf(family)) {
        if (!text.empty()) text += L", ";
        text += Rows()[row].name;
    }
    return text;
}

std::wstring CBrowserTable::InstallFolder(InstallKind install, std::wstring_view installId) {
    const std::wstring home = platform::HomeFolder();
    if (home.empty()) return {};
    switch (install) {
    // A snap id with a folder of its own ("opera/current") names that
    // folder; otherwise the snap's common folder.
    case InstallKind::Snap:
        return home + L"/snap/" + std::wstring(installId) + (installId.find(L'/') == std::wstring_view::npos ? L"/common" : L"");
    case InstallKind::Flatpak: return home + L"/.var/app/" + std::wstring(installId);
    case InstallKind::Native: break;
    }
    return {};
}

std::wstring CBrowserTable::BaseFolder(InstallKind install, std::wstring_view installId, BrowserBase base) {
    if (install == InstallKind::Native) {
        switch (base) {
        case BrowserBase::Home: return platform::HomeFolder();
        case BrowserBase::Config: return platform::ConfigFolder();
        case BrowserBase::Cache: return platform::LocalAppDataFolder(false);
        }
        return {};
    }
    const std::wstring own = InstallFolder(install, installId);
    if (own.empty()) return {};
    // A snap's programs see its common folder as their home and keep the
    // XDG folders in it as dot-folders; a flatpak's see config/ and cache/.
    const bool snap = install == InstallKind::Snap;
    switch (base) {
    case BrowserBase::Home: return own;
    case BrowserBase::Config: return own + (snap ? L"/.config" : L"/config");
    case BrowserBase::Cache: return own + (snap ? L"/.cache" : L"/cache");
    }
    return {};
}

FoundProfiles CBrowserTable::FindProfiles(const std::vector<std::size_t>& rows) {
    ProfileSearch search;
    for (std::size_t row : rows) {
        if (row < Rows().size()) search.Row(row);
    }
    return search.Take();
}
