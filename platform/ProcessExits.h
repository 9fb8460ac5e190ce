#pragma once
// Tells at once when watched processes end, without looking for them: the
// kernel signals a descriptor of each process (a pidfd) when it ends. The
// wait also ends when another thread wakes it.

#include <cstddef>
#include <map>
#include <set>
#include <vector>

namespace platform {

class ProcessExits {
public:
    ProcessExits();
    ~ProcessExits();
    ProcessExits(const ProcessExits&) = delete;
    ProcessExits& operator=(const ProcessExits&) = delete;

    enum class Added {
        Watching,     // its end will be told (also when it already was)
        Ended,        // it has ended already (it may not be reaped yet)
        Unwatchable,  // no descriptor could be had (an old kernel, no descriptors left)
    };
    Added Add(int pid);
    // Stops watching every process not in pids.
    void KeepOnly(const std::set<int>& pids);
    std::size_t Count() const { return m_watched.size(); }

    // Waits until a watched process has ended, Wake is called or timeoutMs
    // have passed; the processes that ended, which are no longer watched.
    // From one thread at a time, the one that adds.
    std::vector<int> Wait(int timeoutMs);
    // From any thread: ends the current or the next Wait early.
    void Wake();
    // False when the wake-up could not be made; Wait then cannot be woken.
    bool CanWake() const { return m_wake >= 0; }

private:
    int m_wake = -1;                // an eventfd
    std::map<int, int> m_watched;   // pid -> pidfd
};

}  // namespace platform
