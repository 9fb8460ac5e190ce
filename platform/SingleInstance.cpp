#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/FileSystem.h"

namespace platform {

namespace {

// The user's runtime folder; without one (no session manager, as on a
// server), a per-user file in the temp folder.
std::string MarkerPath(const std::wstring& name) {
    const std::string file = NativePath(name);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            return std::string(runtime) + "/" + file;
    }
    const char* temp = std::getenv("TMPDIR");
    return std::string(temp && *temp ? temp : "/tmp") + "/" + file + "-" + std::to_string(::getuid());
}

}  // namespace

MarkerResult CreateInstanceMarker(const std::wstring& name) {
    // O_NOFOLLOW: in a shared temp folder another user could have planted a
    // link to a file of ours; O_CLOEXEC: programs we start (a web browser for
    // a link) must not inherit the lock and keep it after we end.
    const int fd = ::open(MarkerPath(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return MarkerResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return MarkerResult::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? MarkerResult::AlreadyExists : MarkerResult::Failed;
    }
    // The holder's id lets a "Close" start find the instance of this session
    // among same-named processes. Only the lock matters for the marker
    // itself, so a failed write changes nothing else.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        (void)::ftruncate(fd, 0);
    }
    // The descriptor is deliberately never closed: the lock must last
    // exactly as long as the process.
    return MarkerResult::Created;
}

int InstanceMarkerHolder(const std::wstring& name) {
    const int fd = ::open(MarkerPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    char text[16] = {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    int pid = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (pid > 100000000) return 0;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

bool TerminateProcess(int pid) {
    if (pid <= 0 || pid == ::getpid()) return false;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    return ::kill(pid, SIGKILL) == 0;
}

}  // namespace platform
