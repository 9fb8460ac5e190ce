/*
 * Finds Firefox profiles in profiles.ini text and turns the default one into a cache folder.
 * ParseSections splits the text into sections, keeping only the keys the lookups need, as views
 * into the text. AllProfiles and DefaultProfile take the Profile sections from that list, and
 * ProfileOf turns a section into wide text. FindDefaultCacheFolder reads profiles.ini from the
 * config root and then from the home root, placing a relative profile under the local cache root.
 * Without such a file it falls back to the first folder of the cache root.
 */
#include "caches/firefox/FirefoxProfiles.h"

#include <cstdint>
#include <vector>

#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

// profiles.ini is a few hundred bytes; a larger file is not read past this.
constexpr std::uint64_t kMaxIniSize = 1u << 20;

// Only spaces, tabs and CR are trimmed; dropping the CR lets CRLF line ends parse like LF.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

struct Section {
    std::string_view name;
    // Views into the ini text, each left empty when its key is absent; the text must outlive the
    // sections.
    std::string_view path, isRelative, isDefault, installDefault, profileName;
};

std::vector<Section> ParseSections(std::string_view text) {
    std::vector<Section> sections;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // A last line without a newline is taken whole and ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            Section section;
            // Without a closing bracket, the rest of the line is the name: "[Profile0" gives
            // "Profile0".
            section.name = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
            sections.push_back(section);
            continue;
        }
        const std::size_t equals = line.find('=');
        // Key=value lines before any section header are ignored.
        if (sections.empty() || equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        Section& s = sections.back();
        if (key == "Path") s.path = value;
        if (key == "IsRelative") s.isRelative = value;
        if (key == "Name") s.profileName = value;
        // Default= means a profile's path in an Install section, and the profile's own flag
        // elsewhere; a key repeated within a section keeps its last value.
        if (key == "Default") (s.name.substr(0, 7) == "Install" ? s.installDefault : s.isDefault) = value;
    }
    return sections;
}

CFirefoxProfiles::Profile ProfileOf(const Section& s) {
    const std::wstring path = platform::WidePath(std::string(s.path));
    // IsRelative missing or set to anything but "0" counts as relative, and a missing Name falls
    // back to the path.
    return {path, s.isRelative != "0", s.profileName.empty() ? path : platform::WidePath(std::string(s.profileName))};
}

}  // namespace

bool CFirefoxProfiles::ReadIni(const std::wstring& root, std::string& text) {
    const platform::RegularFile file = platform::OpenRegularFile(root + L"/profiles.ini");
    bool read = false;
    // A larger file, or no regular file, is not read and gives false.
    if (file.descriptor >= 0 && file.size <= kMaxIniSize) {
        text.resize(static_cast<std::size_t>(file.size));
        // Succeeds only when the single read returns the whole file.
        read = platform::ReadAt(file.descriptor, 0, text.data(), text.size(), file.size) ==
               static_cast<long long>(text.size());
    }
    platform::CloseDescriptor(file.descriptor);
    return read;
}

std::vector<CFirefoxProfiles::Profile> CFirefoxProfiles::AllProfiles(std::string_view iniText) {
    std::vector<Profile> profiles;
    for (const Section& s : ParseSections(iniText)) {
        if (s.name.substr(0, 7) == "Profile" && !s.path.empty()) profiles.push_back(ProfileOf(s));
    }
    return profiles;
}

std::optional<CFirefoxProfiles::Profile> CFirefoxProfiles::DefaultProfile(std::string_view iniText) {
    const std::vector<Section> sections = ParseSections(iniText);
    std::vector<const Section*> profiles;
    for (const Section& s : sections) {
        if (s.name.substr(0, 7) == "Profile" && !s.path.empty()) profiles.push_back(&s);
    }
    // The install's default names a profile by its Path.
    for (const Section& s : sections) {
        if (s.installDefault.empty()) continue;
        for (const Section* p : profiles) {
            if (p->path == s.installDefault) return ProfileOf(*p);
        }
        const std::wstring path = platform::WidePath(std::string(s.installDefault));
        return Profile{path, s.installDefault[0] != '/', path};
    }
    for (const Section* p : profiles) {
        if (p->isDefault == "1") return ProfileOf(*p);
    }
    // A lone profile is the default even without Default=1; with several profiles and none marked,
    // there is no default.
    if (profiles.size() == 1) return ProfileOf(*profiles[0]);
    return std::nullopt;
}

std::wstring CFirefoxProfiles::FindDefaultCacheFolder() {
    const std::wstring appData = platform::LocalAppDataFolder(false);
    // Without a local app data folder there is no cache root, so a relative profile cannot be
    // placed and the next root is tried.
    const std::wstring cacheRoot = appData.empty() ? std::wstring() : appData + L"/mozilla/firefox";
    const std::wstring config = platform::ConfigFolder();
    const std::wstring home = platform::HomeFolder();
    // The config root is tried before the home root; the first profiles.ini with a placeable
    // default profile decides.
    for (const std::wstring& root : {config.empty() ? config : config + L"/mozilla/firefox",
                                     home.empty() ? home : home + L"/.mozilla/firefox"}) {
        std::string text;
        if (root.empty() || !ReadIni(root, text)) continue;
        const std::optional<Profile> profile = DefaultProfile(text);
        if (!profile) continue;
        if (!profile->isRelative) return profile->path;
        if (!cacheRoot.empty()) return cacheRoot + platform::kPathSeparator + profile->path;
    }
    if (cacheRoot.empty()) return {};
    // The first directory in the order ListFolder returns them is taken.
    for (const platform::FolderEntry& entry : platform::ListFolder(cacheRoot)) {
        if (entry.isDirectory) return cacheRoot + platform::kPathSeparator + entry.name;
    }
    return {};
}
