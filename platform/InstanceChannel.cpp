#include "platform/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/SingleInstance.h"

namespace platform {

namespace {

constexpr char kCloseRequest[] = "close\n";
constexpr char kShowRequest[] = "show\n";  // not longer than kCloseRequest
// A caller of the same user that connects and says nothing holds a
// descriptor; a few at once are plenty for a command that comes from a
// person.
constexpr std::size_t kMostCallers = 16;

// The socket's address. The folder's own path may be too long for a socket
// address; the folder is then reached through a descriptor of it.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    int folder = -1;

    ~SocketAddress() {
        if (folder >= 0) ::close(folder);
    }
    bool Set(const std::wstring& name, std::string& why) {
        const std::string dir = InstanceFolder(why);
        if (dir.empty()) return false;
        const std::string file = NativePath(name) + ".socket";
        std::string path = dir + "/" + file;
        if (path.size() >= sizeof address.sun_path) {
            folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) {
                why = "cannot open " + dir + ": " + std::strerror(errno);
                return false;
            }
            path = "/proc/self/fd/" + std::to_string(folder) + "/" + file;
            if (path.size() >= sizeof address.sun_path) {
                why = "the instance channel's name is too long";
                return false;
            }
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        return true;
    }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The peer's credentials, as the kernel took them when it connected (or,
// for a caller, when the instance began to listen).
bool PeerOf(int fd, ucred& credentials) {
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials;
}

using Clock = std::chrono::steady_clock;

Clock::time_point After(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

int MillisecondsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1000000)) : 0;
}

// Waits until nobody holds the marker, looking a few times a second.
bool WaitUntilFree(const std::wstring& name, int milliseconds) {
    const auto end = After(milliseconds);
    for (;;) {
        if (!InstanceMarkerHeld(name)) return true;
        if (MillisecondsLeft(end) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

InstanceChannel::~InstanceChannel() {
    // Still the marker's holder: nobody else can have put a socket there.
    if (!m_path.empty()) ::unlink(m_path.c_str());
    for (const auto& [fd, request] : m_callers) ::close(fd);
    for (int fd : m_answered) ::close(fd);
    if (m_poll >= 0) ::close(m_poll);
    if (m_listener >= 0) ::close(m_listener);
}

bool InstanceChannel::Listen(const std::wstring& name) {
    if (m_listener >= 0) return false;
    std::string why;
    SocketAddress where;
    if (!where.Set(name, why)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Only a socket is replaced: whatever else stands under the name is not
    // the program's.
    struct stat st {};
    if (::lstat(where.address.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || ::unlink(where.address.sun_path) != 0) {
            ::close(fd);
            return false;
        }
    }
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::bind(fd, where.Get(), where.length) != 0 || ::listen(fd, 8) != 0 || poll < 0 ||
        ::epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event) != 0) {
        if (poll >= 0) ::close(poll);
        ::close(fd);
        return false;
    }
    m_listener = fd;
    m_poll = poll;
    // Reached through a descriptor of the folder, the name is not kept: the
    // next holder replaces the socket.
    if (where.folder < 0) m_path = where.address.sun_path;
    return true;
}

void InstanceChannel::Drop(int fd) {
    ::epoll_ctl(m_poll, EPOLL_CTL_DEL, fd, nullptr);
    m_callers.erase(fd);
    ::close(fd);
}

bool InstanceChannel::TakeCloseRequest(bool* showAsked) {
    if (m_poll < 0) return false;
    bool closeAsked = false;
    epoll_event events[8];
    const int n = ::epoll_wait(m_poll, events, 8, 0);
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_listener) {
            for (;;) {
                const int caller = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (caller < 0) break;
                ucred peer{};
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = caller;
                // The folder is the user's alone; the check costs nothing.
                if (!PeerOf(caller, peer) || peer.uid != ::getuid() || m_callers.size() >= kMostCallers ||
                    ::epoll_ctl(m_poll, EPOLL_CTL_ADD, caller, &event) != 0) {
                    ::close(caller);
                    continue;
                }
                m_callers.emplace(caller, std::string());
            }
            continue;
        }
        // A request is one short line; what has come of it is kept (read,
        // so that the same bytes do not wake the loop again).
        std::string& request = m_callers[fd];
        char text[sizeof kCloseRequest] = {};
        const ssize_t got = ::recv(fd, text, sizeof kCloseRequest - 1 - request.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got > 0) request.append(text, static_cast<std::size_t>(got));
        if (request == kCloseRequest) {
            ::epoll_ctl(m_poll, EPOLL_CTL_DEL, fd, nullptr);
            m_callers.erase(fd);
            m_answered.push_back(fd);
            closeAsked = true;
        } else if (request == kShowRequest) {
            Drop(fd);  // a later start wants the window; it waits for nothing
            if (showAsked) *showAsked = true;
        } else if (got <= 0 || (std::string_view(kCloseRequest).substr(0, request.size()) != request &&
                                std::string_view(kShowRequest).substr(0, request.size()) != request)) {
            Drop(fd);  // gone before its request was whole, or something else
        }
    }
    return closeAsked;
}

bool AskRunningInstanceToShow(const std::wstring& name, std::string& why) {
    SocketAddress where;
    if (!where.Set(name, why)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    bool sent = false;
    if (::connect(fd, where.Get(), where.length) != 0) {
        why = std::string("cannot reach the running instance: ") + std::strerror(errno);
    } else {
        sent = ::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sizeof kShowRequest - 1);
        if (!sent) why = std::string("cannot ask the running instance: ") + std::strerror(errno);
    }
    ::close(fd);
    return sent;
}

CloseOutcome CloseRunningInstance(const std::wstring& name, std::string& why, const CloseWaits& waits) {
    SocketAddress where;
    if (!where.Set(name, why)) return CloseOutcome::Failed;

    // The instance may have taken the marker and not yet opened its
    // channel: it is tried again while the marker stays held.
    const auto requestEnd = After(waits.requestMs);
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::string("cannot make a socket: ") + std::strerror(errno);
            return CloseOutcome::Failed;
        }
        if (::connect(fd, where.Get(), where.length) == 0) break;
        ::close(fd);
        fd = -1;
        if (!InstanceMarkerHeld(name)) return CloseOutcome::NotRunning;
        if (MillisecondsLeft(requestEnd) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    int pid = 0;
    if (fd >= 0) {
        ucred peer{};
        if (PeerOf(fd, peer) && peer.uid == ::getuid()) pid = peer.pid;
        const bool sent = ::send(fd, kCloseRequest, sizeof kCloseRequest - 1, MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(sizeof kCloseRequest - 1);
        // The instance keeps the connection until it ends: the end of the
        // stream is the end of the process.
        bool ended = false;
        while (sent && !ended) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, MillisecondsLeft(requestEnd));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char sink[64];
            const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
            ended = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
        }
        ::close(fd);
        // Its descriptors close together; the lock goes with them.
        if (ended && WaitUntilFree(name, std::max(MillisecondsLeft(requestEnd), 2000))) return CloseOutcome::Closed;
    }
    if (!InstanceMarkerHeld(name)) return CloseOutcome::Closed;

    // Not gone after the time it was given: SIGTERM, which the instance
    // also takes as Exit, then SIGKILL.
    if (pid == 0) pid = InstanceMarkerHolder(name);
    if (pid <= 0) {
        why = "the running instance did not end and its process cannot be told";
        return CloseOutcome::Failed;
    }
    const std::string process = "process " + std::to_string(pid);
    if (AskProcessToEnd(pid) && WaitUntilFree(name, waits.terminateMs)) {
        why = "it did not answer in time and was sent SIGTERM (" + process + ")";
        return CloseOutcome::Closed;
    }
    if (TerminateProcess(pid) && WaitUntilFree(name, waits.killMs)) {
        why = "it did not end and was killed (" + process + "): it could not clean up";
        return CloseOutcome::Closed;
    }
    if (!InstanceMarkerHeld(name)) return CloseOutcome::Closed;
    why = "the running instance (" + process + ") did not end";
    return CloseOutcome::Failed;
}

}  // namespace platform
