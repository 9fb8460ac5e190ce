#pragma once
// Where Firefox keeps its profiles and their caches. profiles.ini in a
// profile root ($XDG_CONFIG_HOME/mozilla/firefox for Firefox of today,
// ~/.mozilla/firefox for older ones) lists the profiles and tells the
// default one; a profile listed by a relative path keeps its cache under the
// same path in the cache root $XDG_CACHE_HOME/mozilla/firefox, one listed by
// a full path keeps it in the profile folder itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CFirefoxProfiles {
public:
    struct Profile {
        std::wstring path;  // as profiles.ini writes it
        bool isRelative = true;
        std::wstring name;  // its Name=, else its path
    };

    // The default profile of a profiles.ini text: the one an [Install...]
    // section's Default= names, else the one with Default=1, else the only
    // one listed.
    static std::optional<Profile> DefaultProfile(std::string_view iniText);
    // Every profile a profiles.ini text lists, in its order.
    static std::vector<Profile> AllProfiles(std::string_view iniText);
    // Reads root/profiles.ini (a small regular file, no more than a few
    // hundred bytes as Firefox writes it) into text; false when there is
    // none or it cannot be read.
    static bool ReadIni(const std::wstring& root, std::string& text);

    // The default profile's cache folder (the folder that holds its cache2
    // or Cache), from the first profiles.ini that names one; without such a
    // profiles.ini, the first profile folder of the cache root. Empty when
    // there is none.
    static std::wstring FindDefaultCacheFolder();
};
