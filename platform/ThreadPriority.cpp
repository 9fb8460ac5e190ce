#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void LowerThreadPriority() {
    // On Linux a thread's nice value is its own: set through its thread id,
    // it leaves the rest of the process as it was.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) return;
    constexpr int kBackground = 10;
    if (now < kBackground) ::setpriority(PRIO_PROCESS, thread, kBackground);
}

}  // namespace platform
