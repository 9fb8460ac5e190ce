// Watching the browsers, as the program does:
// - the time from a watched browser's last process ending to the scan
//   starting (goal: 100 ms at most), through the program's own watchers at
//   their usual poll interval over the system's process list, with 300
//   other processes running;
// - what one look at the process list costs with those 300 processes: the
//   watchers' table, which reads only processes it has not seen, beside
//   reading every process's files as a plain walk does.
// Run it in a process namespace of its own (./bench does, through
// tests/support/private-pids.sh), so that no other browser counts.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/VantrelDoc.h"
#include "platform/ProcessList.h"
#include "platform/ProcessTable.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"
#include "watch/VantrelMain.h"

namespace {

using Clock = std::chrono::steady_clock;

// A document whose scans read nothing: the time measured ends as the scan
// starts.
class BenchDoc : public CVantrelDoc {
public:
    using CVantrelDoc::CVantrelDoc;
    ~BenchDoc() override { WaitForScan(); }
    CCacheBrowser& Reader(CacheId id) override { return m_readers[static_cast<int>(id)]; }

private:
    testing_support::FakeReader m_readers[5];  // one per CacheId
};

// Other processes of the user, running throughout.
class OtherProcesses {
public:
    explicit OtherProcesses(int count) {
        for (int i = 0; i < count; ++i) m_pids.push_back(testing_support::StartNamedProcess(m_bin.path(), "worker"));
    }
    ~OtherProcesses() {
        for (pid_t pid : m_pids) testing_support::EndProcess(pid);
    }

private:
    testing_support::TempDir m_bin;
    std::vector<pid_t> m_pids;
};

constexpr int kOtherProcesses = 300;

std::atomic<std::int64_t> g_scanStarted{0};  // steady clock, nanoseconds

void OnScanNotify(void*, bool starting) {
    if (starting) g_scanStarted = Clock::now().time_since_epoch().count();
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void BM_BrowserEndToScanStart(benchmark::State& state) {
    OtherProcesses others(kOtherProcesses);
    testing_support::TempDir bin;
    testing_support::FakeHome home;
    // A Firefox profile with a cache: the close of a browser with no
    // folders here starts no scan, and finding them is part of the time.
    testing_support::MakeFolders(home.cache() + "/mozilla/firefox/a.default/cache2/entries");
    testing_support::MemoryProfile profile;
    BenchDoc doc{profile};
    CVantrelMain main;  // the program's poll interval
    main.SetDocument(&doc);
    main.SetScanNotify(&OnScanNotify, nullptr);
    main.StartWatchers();
    double worst = 0;
    for (auto _ : state) {
        const pid_t browser = testing_support::StartNamedProcess(bin.path(), "firefox");
        if (!WaitFor([&] { return main.Watcher(BrowserFirefox).m_present.load(); }, std::chrono::seconds(30))) {
            testing_support::EndProcess(browser);
            state.SkipWithError("the watcher did not see the browser");
            break;
        }
        g_scanStarted = 0;
        const auto ended = Clock::now();
        ::kill(browser, SIGKILL);
        ::waitpid(browser, nullptr, 0);  // as its parent would
        if (!WaitFor([] { return g_scanStarted.load() != 0; }, std::chrono::seconds(30))) {
            state.SkipWithError("no scan started");
            break;
        }
        const double seconds =
            std::chrono::duration<double>(Clock::duration(g_scanStarted.load()) - ended.time_since_epoch()).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds * 1000);
        doc.WaitForScan();
    }
    main.StopWatchers();
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_BrowserEndToScanStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One look at an unchanged list, as each watcher takes one every poll.
void BM_LookAtTheProcessList_Table(benchmark::State& state) {
    OtherProcesses others(kOtherProcesses);
    platform::ProcessTable table;
    // Past the processes' youth, as on a machine where they have run a while.
    table.Walk([](const platform::ProcessEntry&) { return true; });
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::size_t processes = 0, read = 0;
    for (auto _ : state) {
        processes = 0;
        table.Walk([&](const platform::ProcessEntry&) { return ++processes, true; });
        read += table.FoldersReadInLastWalk();
    }
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["read_per_look"] = static_cast<double>(read) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LookAtTheProcessList_Table)->Unit(benchmark::kMicrosecond);

void BM_LookAtTheProcessList_ReadingEveryProcess(benchmark::State& state) {
    OtherProcesses others(kOtherProcesses);
    std::size_t processes = 0;
    for (auto _ : state) {
        processes = 0;
        platform::WalkProcesses([&](const platform::ProcessEntry&) { return ++processes, true; });
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_LookAtTheProcessList_ReadingEveryProcess)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
