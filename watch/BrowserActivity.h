#pragma once
// Watches one web browser: a thread of its own polls the process list at a
// fixed interval for the browser to appear, and calls back when the
// browser's last process has ended. The end of each process of the browser
// is told by the system as it happens, so the call back comes at once, not
// at the next poll.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Called on the watcher's thread when the browser went from present to
// absent: the user value and browser id given to Start, and the time
// (seconds since 1970 UTC) of the first poll that found the browser in the
// run that has just ended.
using BrowserClosedCallback = void (*)(void* userValue, std::int32_t browserId, std::int64_t firstSeen);

namespace platform {
class ProcessExits;
}

class CBrowserActivity {
public:
    // Walks the process list, handing each process's id and the names it
    // goes by (any of them may be the browser's) to the visitor until it
    // returns false. False when the list cannot be taken. A list that has
    // no process ids gives 0: the end of such a process is seen at the
    // next poll.
    using NameVisitor = std::function<bool(int pid, const std::vector<std::wstring>& names)>;
    using ProcessWalk = std::function<bool(const NameVisitor& visit)>;

    CBrowserActivity();
    // Stops the thread and waits for it: the thread uses this object, so it
    // must not outlive it.
    virtual ~CBrowserActivity();
    CBrowserActivity(const CBrowserActivity&) = delete;
    CBrowserActivity& operator=(const CBrowserActivity&) = delete;

    // Starts watching for a process with any of the executable names
    // (compared without regard to letter case). False, with nothing
    // changed, when the watcher is already running; false too when no
    // thread could be made.
    bool Start(const std::vector<std::wstring>& exeNames, void* userValue, std::int32_t browserId,
               BrowserClosedCallback callback);
    bool Start(const std::wstring& exeName, void* userValue, std::int32_t browserId, BrowserClosedCallback callback) {
        return Start(std::vector<std::wstring>{exeName}, userValue, browserId, callback);
    }

    // Clears m_running and wakes the thread from its pause, so that it ends
    // at once instead of after the pause. Clearing m_running directly also
    // stops the watcher, one poll interval later.
    void Stop();
    // Waits until the thread has ended. Call after Stop (or after clearing
    // m_running) and never from the callback.
    void Join();
    // True while a watcher thread exists and has not yet left its loop.
    bool IsThreadAlive();

    // The process list the watcher polls; the system's by default. Set
    // before Start.
    void SetProcessWalk(ProcessWalk walk) { m_walk = std::move(walk); }

    std::atomic<bool> m_present{false};  // latest poll's result; written by the watcher thread only
    std::vector<std::wstring> m_exeNames;  // lower case; fixed while the thread runs
    void* m_userValue = nullptr;
    std::int32_t m_browserId = 0;
    // Milliseconds between polls; each pause ends on the next multiple of it
    // on the steady clock, so that watchers of one interval poll together.
    std::atomic<std::uint32_t> m_pollInterval{2000};
    std::atomic<bool> m_running{false};  // the thread keeps polling while set
    BrowserClosedCallback m_callback = nullptr;

private:
    void ThreadProc();
    // Whether the browser runs; watches the end of each of its processes.
    // ended: the processes whose end was told, still listed until reaped.
    bool Poll(std::set<int>& ended);
    bool Matches(const std::vector<std::wstring>& names) const;

    ProcessWalk m_walk;
    std::unique_ptr<platform::ProcessExits> m_exits;  // used by the thread; Wake from any
    bool m_freshLook = true;  // the thread's next look must be its own, not one shared
    std::mutex m_startLock;  // serialises Start and Join, the users of m_thread
    std::mutex m_lock;       // guards m_threadAlive and the pause
    std::condition_variable m_wake;
    bool m_threadAlive = false;
    std::thread m_thread;
};
