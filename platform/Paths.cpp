#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

std::wstring EnvFolder(const char* name) {
    const char* value = std::getenv(name);
    // The base-directory rules ignore relative values.
    if (value && value[0] == '/') return WidePath(value);
    return {};
}

}  // namespace

std::wstring ProgramFilePath() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return WidePath(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

std::wstring HomeFolder() {
    std::wstring home = EnvFolder("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return WidePath(pw->pw_dir);
    return {};
}

std::wstring LocalAppDataFolder(bool create) {
    std::wstring folder = EnvFolder("XDG_CACHE_HOME");
    if (folder.empty()) {
        const std::wstring home = HomeFolder();
        if (home.empty()) return {};
        folder = home + L"/.cache";
    }
    if (create && !CreateFolder(folder)) return {};
    return folder;
}

std::wstring PrivateFolderBase() {
    std::wstring base = EnvFolder("XDG_RUNTIME_DIR");
    if (base.empty()) base = EnvFolder("TMPDIR");
    if (base.empty()) base = L"/tmp";
    return base;
}

std::wstring CreatePrivateFolder(const std::wstring& namePrefix) {
    std::string pattern = NativePath(PrivateFolderBase() + L"/" + namePrefix + L"XXXXXX");
    // mkdtemp makes the folder with mode 0700 under a name nobody had.
    if (!::mkdtemp(pattern.data())) return {};
    return WidePath(pattern);
}

std::wstring ConfigFolder() {
    std::wstring folder = EnvFolder("XDG_CONFIG_HOME");
    if (!folder.empty()) return folder;
    const std::wstring home = HomeFolder();
    return home.empty() ? std::wstring() : home + L"/.config";
}

}  // namespace platform
