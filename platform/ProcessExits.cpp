/*
 * Watches processes through one pidfd each, kept in a map keyed by pid, plus one eventfd that lets
 * another thread interrupt a wait. Add opens a pidfd and checks it once. Wait polls the eventfd
 * and every pidfd together, drains the eventfd, and closes and forgets each signalled pidfd,
 * returning its pid. KeepOnly and the destructor close pidfds that are no longer wanted.
 */
#include "platform/ProcessExits.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

int OpenProcess(int pid) {
#ifdef SYS_pidfd_open
    // Where the headers lack the syscall number, the call fails with ENOSYS, so Add reports
    // Unwatchable.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool HasEnded(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    // A zero timeout makes this a look rather than a wait.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// If eventfd fails, m_wake stays negative; Wait then polls only the pidfds, and Wake does nothing.
ProcessExits::ProcessExits() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessExits::~ProcessExits() {
    // An empty set closes every pidfd.
    KeepOnly({});
    if (m_wake >= 0) ::close(m_wake);
}

ProcessExits::Added ProcessExits::Add(int pid) {
    if (pid <= 0) return Added::Unwatchable;
    // A pid already in the map is not opened again, so its old descriptor is not leaked.
    if (m_watched.count(pid)) return Added::Watching;
    const int fd = OpenProcess(pid);
    // ESRCH means the process no longer exists; any other error, such as ENOSYS or no descriptors
    // left, means it cannot be watched.
    if (fd < 0) return errno == ESRCH ? Added::Ended : Added::Unwatchable;
    // A zombie has ended: its descriptor is signalled already.
    if (HasEnded(fd)) {
        ::close(fd);
        return Added::Ended;
    }
    m_watched.emplace(pid, fd);
    return Added::Watching;
}

void ProcessExits::KeepOnly(const std::set<int>& pids) {
    for (auto at = m_watched.begin(); at != m_watched.end();) {
        if (pids.count(at->first)) {
            ++at;
            continue;
        }
        ::close(at->second);
        at = m_watched.erase(at);
    }
}

std::vector<int> ProcessExits::Wait(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<int> pids;
    // The eventfd sits at index 0, so pidfd entry i pairs with pids[i - first].
    if (m_wake >= 0) fds.push_back({m_wake, POLLIN, 0});
    for (const auto& [pid, fd] : m_watched) {
        fds.push_back({fd, POLLIN, 0});
        pids.push_back(pid);
    }
    // A signal (EINTR) ends the pause early, as a wake-up does: the caller
    // looks again, which costs little.
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    std::vector<int> ended;
    // A timeout, an error or EINTR returns an empty list and leaves every pidfd open.
    if (ready <= 0) return ended;
    const std::size_t first = m_wake >= 0 ? 1 : 0;
    if (first == 1 && fds[0].revents != 0) {
        std::uint64_t count = 0;
        // One read resets the counter to zero, so several Wake calls end only one Wait; the
        // descriptor is non-blocking, so EAGAIN also ends the loop.
        while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    for (std::size_t i = first; i < fds.size(); ++i) {
        // Any event, including POLLHUP or POLLERR, counts as the process having ended.
        if (fds[i].revents == 0) continue;
        const int pid = pids[i - first];
        ::close(m_watched[pid]);
        m_watched.erase(pid);
        ended.push_back(pid);
    }
    return ended;
}

void ProcessExits::Wake() {
    if (m_wake < 0) return;
    const std::uint64_t one = 1;
    // The counter stays readable until a Wait drains it, so a Wake that comes before Wait ends
    // that Wait at once.
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace platform
