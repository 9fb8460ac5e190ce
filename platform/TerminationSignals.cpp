#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: one write, errno kept.
extern "C" void OnTerminationSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // A full pipe already holds a signal that nobody has taken yet.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

int CatchTerminationSignals() {
    if (g_pipe[0] >= 0) return g_pipe[0];
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return g_pipe[0];
}

bool TakeTerminationSignal() {
    if (g_pipe[0] < 0) return false;
    bool came = false;
    char bytes[64];
    for (;;) {
        const ssize_t got = ::read(g_pipe[0], bytes, sizeof bytes);
        if (got > 0) {
            came = true;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return came;
    }
}

}  // namespace platform
