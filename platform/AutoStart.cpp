#include "platform/AutoStart.h"

#include <cerrno>
#include <cstdio>

#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace platform {

namespace {

std::wstring AutoStartFolder() {
    const std::wstring config = ConfigFolder();
    return config.empty() ? std::wstring() : config + L"/autostart";
}

}  // namespace

std::wstring AutoStartEntryPath(const std::wstring& name) {
    const std::wstring folder = AutoStartFolder();
    return folder.empty() ? std::wstring() : folder + L"/" + name + L".desktop";
}

std::wstring DesktopExecValue(const std::wstring& exePath) {
    // Inside a quoted Exec argument, " ` $ and \ take a backslash; a literal
    // % is written %%. The whole value is then a desktop-entry string, in
    // which a backslash is itself written as two.
    std::wstring quoted = L"\"";
    for (wchar_t c : exePath) {
        if (c == L'"' || c == L'`' || c == L'$' || c == L'\\') quoted += L'\\';
        if (c == L'%') quoted += L'%';
        quoted += c;
    }
    quoted += L'"';
    std::wstring value;
    for (wchar_t c : quoted) {
        switch (c) {
        case L'\\': value += L"\\\\"; break;
        case L'\n': value += L"\\n"; break;
        case L'\r': value += L"\\r"; break;
        case L'\t': value += L"\\t"; break;
        default: value += c;
        }
    }
    return value;
}

bool WriteAutoStart(const std::wstring& name, const std::wstring& exePath) {
    const std::wstring folder = AutoStartFolder();
    if (folder.empty()) return false;
    // Unlike the Windows Run key, the folder need not exist yet.
    CreateFolder(ConfigFolder());
    if (!CreateFolder(folder)) return false;

    const std::wstring path = folder + L"/" + name + L".desktop";
    const std::wstring temp = path + L".new";
    const std::string text = NativePath(L"[Desktop Entry]\nType=Application\nName=" + name + L"\nExec=" +
                                        DesktopExecValue(exePath) + L"\nX-GNOME-Autostart-enabled=true\n");
    std::FILE* file = OpenFile(temp, "wb");
    if (!file) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fclose(file) == 0 && ok;
    // Replace in one step so a reader never sees half an entry.
    ok = ok && std::rename(NativePath(temp).c_str(), NativePath(path).c_str()) == 0;
    if (!ok) RemoveFile(temp);
    return ok;
}

bool DeleteAutoStart(const std::wstring& name) {
    const std::wstring path = AutoStartEntryPath(name);
    if (path.empty()) return false;
    return RemoveFile(path) || errno == ENOENT;
}

}  // namespace platform
