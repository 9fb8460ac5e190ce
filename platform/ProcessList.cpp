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

// Only the first argument matters, so a bounded read suffices: a path longer
// than this is cut, and its last element then is whatever the cut leaves,
// which no browser name is.
constexpr std::size_t kCommandLineLimit = 4096;

// The first NUL-terminated argument of /proc/PID/cmdline; empty when the
// file cannot be read (the process ended, or it is a kernel thread or a
// zombie, which have no command line).
std::string FirstArgument(const std::string& processFolder) {
    const int fd = ::open((processFolder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string buffer(kCommandLineLimit, '\0');
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
        if (buffer.find('\0') < used) break;
    }
    ::close(fd);
    buffer.resize(used);
    const std::size_t end = buffer.find('\0');
    if (end != std::string::npos) buffer.resize(end);
    return buffer;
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

}  // namespace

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
    const uid_t user = ::getuid();
    // Processes come and go while the folder is read; each one is looked at
    // once, and one that is gone by the time its files are read is simply
    // not there. /proc/comm is not used as a last resort on purpose: a
    // zombie keeps its comm, and an unreaped browser must not count as
    // still running.
    while (const dirent* item = ::readdir(dir.get())) {
        ProcessEntry entry;
        if (!IsProcessId(item->d_name, entry.pid)) continue;
        const std::string folder = root + "/" + item->d_name;
        entry.exeName = ExecutableNameOf(FirstArgument(folder));
        if (entry.exeName.empty()) entry.exeName = ExecutableNameOf(ExecutableLink(folder));
        if (entry.exeName.empty()) continue;
        struct stat info {};
        entry.mine = ::stat(folder.c_str(), &info) == 0 && info.st_uid == user;
        if (!visit(entry)) break;
    }
    return true;
}

}  // namespace platform
