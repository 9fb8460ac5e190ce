#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileSystem.h"

namespace platform {

namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string Octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// The marker file, when it is a regular file of the user's in the instance
// folder; -1 otherwise, with the reason. The folder is opened without
// following a link and checked again through that descriptor, and the
// marker is opened inside it: a folder put in place of the checked one
// meanwhile is not used.
int OpenMarker(const std::wstring& name, int flags, std::string& why) {
    const std::string folder = InstanceFolder(why);
    if (folder.empty()) return -1;
    const std::string path = folder + "/" + NativePath(name);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
        why = "the folder " + folder + " changed while it was checked";
        if (dir >= 0) ::close(dir);
        return -1;
    }
    // O_NOFOLLOW: a link in its place is never followed; O_CLOEXEC: programs
    // we start (a web browser for a link) must not inherit the lock and keep
    // it after we end.
    const int fd = ::openat(dir, NativePath(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0) {
        why = Reason("cannot open the single-instance lock " + path);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        why = "the single-instance lock " + path + " is not a file of this user's";
        ::close(fd);
        return -1;
    }
    return fd;
}

int Flock(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool SignalProcess(int pid, int signal) {
    if (pid <= 0 || pid == ::getpid()) return false;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    return ::kill(pid, signal) == 0;
}

}  // namespace

std::string InstanceFolder(std::string& why) {
    const uid_t uid = ::getuid();
    // The runtime folder the session manager made for this user; one that
    // others could write to (or that is not the user's) is passed over.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0)
            return runtime;
    }
    // Without one (no session manager, as on a server): a folder of our own
    // in the shared temp folder. Another user may have made that name
    // first, as a file, a link or a folder of theirs; the lock is then not
    // to be had there, and that is said, never taken for "no other instance".
    const char* temp = std::getenv("TMPDIR");
    const std::string base = temp && temp[0] == '/' ? temp : "/tmp";
    const std::string folder = base + "/vantrel-" + std::to_string(uid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Reason("cannot make the folder " + folder);
        return {};
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        why = Reason("cannot check the folder " + folder);
    } else if (S_ISLNK(st.st_mode)) {
        why = folder + " is a link, not a folder of this user's";
    } else if (!S_ISDIR(st.st_mode)) {
        why = folder + " is not a folder";
    } else if (st.st_uid != uid) {
        why = folder + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & 07777) != 0700) {
        why = folder + " has mode " + Octal(st.st_mode) + ", not 0700";
    } else {
        return folder;
    }
    return {};
}

MarkerResult CreateInstanceMarker(const std::wstring& name) {
    std::string why;
    return CreateInstanceMarker(name, why);
}

MarkerResult CreateInstanceMarker(const std::wstring& name, std::string& why) {
    const int fd = OpenMarker(name, O_RDWR | O_CREAT, why);
    if (fd < 0) return MarkerResult::Failed;
    if (Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (!held) why = Reason("cannot lock the single-instance lock");
        ::close(fd);
        return held ? MarkerResult::AlreadyExists : MarkerResult::Failed;
    }
    // The holder's id lets a "Close" start signal the instance when asking
    // it fails. Only the lock matters for the marker itself, so a failed
    // write changes nothing else.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        (void)::ftruncate(fd, 0);
    }
    // The descriptor is deliberately never closed: the lock must last
    // exactly as long as the process.
    return MarkerResult::Created;
}

bool InstanceMarkerHeld(const std::wstring& name) {
    std::string why;
    const int fd = OpenMarker(name, O_RDONLY | O_NONBLOCK, why);
    if (fd < 0) return false;
    // A lock of our own through another descriptor conflicts as well.
    const bool held = Flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

int InstanceMarkerHolder(const std::wstring& name) {
    std::string why;
    const int fd = OpenMarker(name, O_RDONLY | O_NONBLOCK, why);
    if (fd < 0) return 0;
    char text[16] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    int pid = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (pid > 100000000) return 0;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

bool TerminateProcess(int pid) { return SignalProcess(pid, SIGKILL); }

bool AskProcessToEnd(int pid) { return SignalProcess(pid, SIGTERM); }

}  // namespace platform
