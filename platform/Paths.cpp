/*
 * Finds the folders the program uses from environment variables, the password database and the
 * program's own file path. A variable counts only when it holds an absolute path; otherwise each
 * function falls back to its next source, and an empty string means no folder was found.
 * Installation folders are worked out relative to the program file's folder using configured
 * relative paths. An installation is recognised only by its data folder existing. Private folders
 * are made fresh by mkdtemp under the first usable base.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "vantrel/Config.h"

namespace platform {

namespace {

// Returns empty both for an unset variable and for a relative one, so callers can treat either
// case as absent.
std::wstring EnvFolder(const char* name) {
    const char* value = std::getenv(name);
    // The base-directory rules ignore relative values.
    if (value && value[0] == '/') return WidePath(value);
    return {};
}

}  // namespace

std::wstring ProgramFilePath() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating NUL, so the string is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return WidePath(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

namespace {

// The folder `fromProgram` leads to from programPath's folder, in plain
// form (no "..").
std::wstring BesideProgram(const std::wstring& programPath, const char* fromProgram) {
    // An empty or relative program path gives no folder, so such a program never counts as
    // installed.
    if (programPath.empty() || programPath[0] != L'/') return {};
    const std::filesystem::path folder = std::filesystem::path(NativePath(programPath)).parent_path();
    // For example, /usr/bin/vantrel with ../share/vantrel gives /usr/bin/../share/vantrel, which
    // normalises to /usr/share/vantrel.
    return WidePath((folder / fromProgram).lexically_normal().string());
}

}  // namespace

std::wstring InstalledDataFolder(const std::wstring& programPath) {
    const std::wstring data = BesideProgram(programPath, VANTREL_DATA_FROM_PROGRAM);
    std::error_code error;
    // The error_code overload makes a stat failure count as "not a folder" instead of throwing.
    if (data.empty() || !std::filesystem::is_directory(NativePath(data), error)) return {};
    // lexically_normal keeps a trailing separator of a "dir/" path.
    return data.back() == L'/' ? data.substr(0, data.size() - 1) : data;
}

std::wstring InstalledLibraryFolder(const std::wstring& programPath) {
    // Only the data folder decides whether this is an installation; the library folder itself is
    // not checked for existence.
    if (InstalledDataFolder(programPath).empty()) return {};
    std::wstring folder = BesideProgram(programPath, VANTREL_LIBRARIES_FROM_PROGRAM);
    if (!folder.empty() && folder.back() == L'/') folder.pop_back();
    return folder;
}

std::wstring InstalledProgramFilePath() {
    const std::wstring program = ProgramFilePath();
    // Also empty when ProgramFilePath fails, because an empty path never has a data folder.
    return InstalledDataFolder(program).empty() ? std::wstring() : program;
}

std::wstring HomeFolder() {
    std::wstring home = EnvFolder("HOME");
    if (!home.empty()) return home;
    // Used when HOME is unset or relative; the password entry's folder must also be absolute.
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
    // A folder that cannot be created yields empty rather than a path that does not exist.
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
    // mkdtemp replaces the six trailing X characters in place, so pattern holds the new folder's
    // name afterwards.
    std::string pattern = NativePath(PrivateFolderBase() + L"/" + namePrefix + L"XXXXXX");
    // mkdtemp makes the folder with mode 0700 under a name nobody had.
    if (!::mkdtemp(pattern.data())) return {};
    return WidePath(pattern);
}

std::wstring ConfigFolder() {
    std::wstring folder = EnvFolder("XDG_CONFIG_HOME");
    if (!folder.empty()) return folder;
    const std::wstring home = HomeFolder();
    // Gives empty rather than a relative ".config" when there is no home.
    return home.empty() ? std::wstring() : home + L"/.config";
}

}  // namespace platform
