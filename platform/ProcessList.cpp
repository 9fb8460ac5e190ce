#include "platform/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/FileSystem.h"

namespace platform {

namespace {

// The first argument, or a title that stands for all of them, is at the
// start; a bounded read suffices. A longer title is cut, which leaves its
// first words whole.
constexpr std::size_t kCommandLineLimit = 4096;

// The start of /proc/PID/cmdline; empty when it cannot be read (the process
// ended, or it is a kernel thread or a zombie, which have no command line).
std::string CommandLine(const std::string& processFolder) {
    const int fd = ::open((processFolder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string buffer(kCommandLineLimit, '\0');
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    buffer.resize(used);
    return buffer;
}

void AddName(std::vector<std::wstring>& names, std::wstring name) {
    if (name.empty()) return;
    for (const std::wstring& known : names) {
        if (known == name) return;
    }
    names.push_back(std::move(name));
}

// The names the first argument may give, the likeliest first. The
// arguments are apart (NUL-separated) unless everything after the first
// NUL is NUL or there is no NUL: then the first string is either one
// argument or a title the program rewrote, its arguments joined by spaces.
std::vector<std::wstring> ArgumentNames(std::string_view cmdline, const std::wstring& executable) {
    const std::size_t firstEnd = cmdline.find('\0');
    const std::string_view first = cmdline.substr(0, firstEnd);
    const bool oneString =
        firstEnd == std::string_view::npos || cmdline.find_first_not_of('\0', firstEnd) == std::string_view::npos;
    std::vector<std::wstring> names;
    const std::size_t space = first.find(' ');
    if (!oneString || space == std::string_view::npos) {
        AddName(names, ExecutableNameOf(first));
        return names;
    }
    // A first word that names the executable file is the program's own
    // path: the rest are its arguments, whatever names they end in.
    if (!executable.empty() && ExecutableNameOf(first.substr(0, space)) == executable) {
        names.push_back(executable);
        return names;
    }
    // Otherwise the first argument may itself hold spaces (a Windows path
    // under Wine): it ends at one of the spaces before the first option, or
    // there. Longest first: a path with spaces is the likelier reading.
    std::size_t end = first.size();
    for (std::size_t at = space; at != std::string_view::npos; at = first.find(' ', at + 1)) {
        if (at + 1 < first.size() && first[at + 1] == '-') {
            end = at;
            break;
        }
    }
    AddName(names, ExecutableNameOf(first.substr(0, end)));
    for (std::size_t at = first.rfind(' ', end == 0 ? 0 : end - 1); at != std::string_view::npos && at > 0;
         at = first.rfind(' ', at - 1)) {
        AddName(names, ExecutableNameOf(first.substr(0, at)));
    }
    return names;
}

// The target of /proc/PID/exe; empty when it cannot be read (another user's
// process, a kernel thread, a zombie, or the process ended).
std::string ExecutableLink(const std::string& processFolder) {
    char target[PATH_MAX];
    const ssize_t got = ::readlink((processFolder + "/exe").c_str(), target, sizeof target);
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) return {};
    std::string path(target, static_cast<std::size_t>(got));
    // A program replaced on disk while it runs (a browser updated by the
    // package manager) still is that program.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

}  // namespace

bool IsProcessId(const char* name, int& pid) {
    if (*name == '\0') return false;
    long value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return false;
    }
    pid = static_cast<int>(value);
    return true;
}

std::wstring ExecutableNameOf(std::string_view argument) {
    const std::size_t cut = argument.find_last_of("/\\");
    if (cut != std::string_view::npos) argument.remove_prefix(cut + 1);
    return WidePath(std::string(argument));
}

bool WalkProcesses(const ProcessVisitor& visit) { return WalkProcesses(L"/proc", visit); }

bool WalkProcesses(const std::wstring& procFolder, const ProcessVisitor& visit) {
    const std::string root = NativePath(procFolder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
    if (!dir) return false;
    // Processes come and go while the folder is read; each one is looked at
    // once, and one that is gone by the time its files are read is simply
    // not there.
    while (const dirent* item = ::readdir(dir.get())) {
        ProcessEntry entry;
        if (!IsProcessId(item->d_name, entry.pid)) continue;
        if (!ReadProcess(root + "/" + item->d_name, entry)) continue;
        if (!visit(entry)) break;
    }
    return true;
}

bool ReadProcess(const std::string& processFolder, ProcessEntry& entry) {
    const std::string cmdline = CommandLine(processFolder);
    // Neither a command line nor an executable link: a kernel thread, a
    // zombie, or gone. /proc/PID/comm is not used as a last resort on
    // purpose: a zombie keeps its comm, and an unreaped browser must not
    // count as still running.
    const std::wstring executable = ExecutableNameOf(ExecutableLink(processFolder));
    entry.names = ArgumentNames(cmdline, executable);
    // An empty first argument: the executable file names the program.
    AddName(entry.names, executable);
    if (entry.names.empty()) return false;
    entry.exeName = entry.names.front();
    struct stat info {};
    entry.mine = ::stat(processFolder.c_str(), &info) == 0 && info.st_uid == ::getuid();
    return true;
}

}  // namespace platform
