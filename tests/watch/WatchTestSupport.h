#pragma once
// A process list the test controls, and a recorder of watcher callbacks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "watch/BrowserActivity.h"

namespace watch_test {

using namespace std::chrono_literals;

// Waits for a condition that another thread makes true; false after a
// generous limit so that a fault fails the test instead of hanging it.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A process of the fake list: pid 0 when the list gives no ids.
struct FakeProcess {
    int pid = 0;
    std::vector<std::wstring> names;
};

class FakeProcesses {
public:
    CBrowserActivity::ProcessWalk Walk() {
        return [this](const CBrowserActivity::NameVisitor& visit) {
            std::vector<FakeProcess> processes;
            {
                std::lock_guard lock(m_lock);
                ++m_polls;
                m_pollers.insert(std::this_thread::get_id());
                if (m_fail) return false;
                processes = m_processes;
            }
            for (const FakeProcess& process : processes) {
                if (!visit(process.pid, process.names)) break;
            }
            return true;
        };
    }

    // Processes without ids, one name each.
    void Set(const std::vector<std::wstring>& names) {
        std::vector<FakeProcess> processes;
        for (const std::wstring& name : names) processes.push_back({0, {name}});
        SetProcesses(std::move(processes));
    }
    void SetProcesses(std::vector<FakeProcess> processes) {
        std::lock_guard lock(m_lock);
        m_processes = std::move(processes);
    }
    void SetFailing(bool fail) {
        std::lock_guard lock(m_lock);
        m_fail = fail;
    }
    int Polls() {
        std::lock_guard lock(m_lock);
        return m_polls;
    }
    // Waits until n more polls have begun; after two, at least one whole
    // poll has seen the state set before the call.
    bool WaitPolls(int n) {
        const int target = Polls() + n;
        return WaitUntil([&] { return Polls() >= target; });
    }
    std::set<std::thread::id> TakePollers() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_pollers, {});
    }

private:
    std::mutex m_lock;
    std::vector<FakeProcess> m_processes;
    bool m_fail = false;
    int m_polls = 0;
    std::set<std::thread::id> m_pollers;
};

struct ClosedCall {
    void* userValue;
    std::int32_t browserId;
    std::int64_t firstSeen;
};

// The user value handed to Start points at one of these.
class CallRecorder {
public:
    static void Callback(void* userValue, std::int32_t browserId, std::int64_t firstSeen) {
        auto* self = static_cast<CallRecorder*>(userValue);
        std::lock_guard lock(self->m_lock);
        self->m_calls.push_back({userValue, browserId, firstSeen});
    }
    std::vector<ClosedCall> Calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    std::size_t Count() { return Calls().size(); }

private:
    std::mutex m_lock;
    std::vector<ClosedCall> m_calls;
};

}  // namespace watch_test
