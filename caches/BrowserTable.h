#pragma once
// The browsers the program knows, as data: for each its name, its family
// (which reader reads its cache), the names its processes go by, and where
// its profiles and their caches lie for each way it may be installed (the
// distribution's package, a snap, a flatpak). The watchers, the scans, the
// Options dialog, the toolbar and the alert all read this one table; adding
// a browser is adding a row.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A family is one format of cache, read by one reader, and one toolbar
// button and one Options entry. The values number the families in the order
// the desktop shows them.
enum class BrowserFamily { IE, Firefox, Opera, Chromium, WebKit };
inline constexpr std::size_t kBrowserFamilyCount = 5;

// The folder a place of a browser is under.
enum class BrowserBase {
    Home,    // the install's home: $HOME, ~/snap/NAME/common, ~/.var/app/ID
    Config,  // the install's configuration folder: $XDG_CONFIG_HOME, …/.config, …/config
    Cache,   // the install's cache folder: $XDG_CACHE_HOME, …/.cache, …/cache
};

// How a browser is installed, which moves its folders.
enum class InstallKind {
    Native,   // the user's own XDG folders
    Snap,     // ~/snap/NAME/common/ (or ~/snap/ID for an id with a '/') holds a home of its own
    Flatpak,  // ~/.var/app/ID/ holds config/ and cache/, and dot-folders kept in place
};

// One place a browser keeps its profiles: where they are listed and where
// their caches are.
//  Firefox family: profiles is the folder of profiles.ini, caches the folder
//  a relative profile's cache lies under by the same relative path.
//  Chromium family: profiles is the user-data folder, caches the folder that
//  holds each profile's Cache/Cache_Data by the profile's folder name.
//  WebKit family: caches is the cache folder itself.
struct BrowserPlace {
    InstallKind install = InstallKind::Native;
    std::wstring_view installId;  // the snap's name or the flatpak's application id
    BrowserBase profilesBase = BrowserBase::Config;
    std::wstring_view profiles;
    BrowserBase cachesBase = BrowserBase::Cache;
    std::wstring_view caches;
};

struct BrowserRow {
    std::wstring_view key;   // the command line's name of the browser, and its settings' name
    std::wstring_view name;  // the name shown to the user
    BrowserFamily family;
    std::vector<std::wstring_view> processes;  // executable names, any of which is the browser
    std::vector<BrowserPlace> places;          // empty: the family's reader finds the cache itself
    // Chromium family: the user-data folder itself may be a profile (Opera
    // before Opera One), beside Default and Profile N.
    bool singleProfile = false;
};

// One profile's cache, found on this machine.
struct FoundProfile {
    std::size_t browser = 0;    // row of the table
    std::wstring profile;       // the profile's name: "default-release", "Profile 1"
    std::wstring install;       // "", "snap" or "flatpak"
    std::wstring cacheFolder;   // the folder the family's reader is given
};

// What a look for profiles found: the profiles, and a note for each place
// or profile that was passed over and why.
struct FoundProfiles {
    std::vector<FoundProfile> profiles;
    std::vector<std::wstring> notes;
    // A folder that is there could not be read (no permission, a link in a
    // circle): the profiles found may not be all.
    bool unreadable = false;
};

class CBrowserTable {
public:
    static const std::vector<BrowserRow>& Rows();
    // The row of the key, if any.
    static std::optional<std::size_t> Find(std::wstring_view key);
    // The rows of a family, in the table's order.
    static std::vector<std::size_t> RowsOf(BrowserFamily family);

    // The family's name as the toolbar, the Options dialog and the command
    // line give it.
    static std::wstring_view FamilyName(BrowserFamily family);
    // The key a family goes by in the settings and on the command line.
    static std::wstring_view FamilyKey(BrowserFamily family);
    // The rows of a family's display name, joined for the user:
    // "Chromium, Google Chrome, Brave, …".
    static std::wstring FamilyMembers(BrowserFamily family);

    // Every profile's cache of the given rows that is on this machine, in
    // the table's order, then the places' order, then the profiles' order.
    // A profile whose cache lies outside the user's folders (a profiles.ini
    // that names a path elsewhere, a link that leads elsewhere) is passed
    // over with a note, as is a folder that exists but cannot be read
    // (which also makes the look unreadable). A
    // cache folder two rows share is read once, for the first of them, with
    // a note; within one row it is simply read once.
    static FoundProfiles FindProfiles(const std::vector<std::size_t>& rows);

    // The folder a base stands for in one install; empty without a home.
    static std::wstring BaseFolder(InstallKind install, std::wstring_view installId, BrowserBase base);
    // The install's own folder (for a snap ~/snap/NAME/common, for a flatpak
    // ~/.var/app/ID); empty for the native install.
    static std::wstring InstallFolder(InstallKind install, std::wstring_view installId);
};
