// Scan of a generated Chromium simple-cache folder of 20,000 entries against
// the cost of merely opening and reading every file of it whole, warm (the
// files in the page cache) and cold (the page cache dropped before each
// pass: echo 3 > /proc/sys/vm/drop_caches, root only; elsewhere the cold
// figures are skipped). The goal is a scan at least 5 times faster.
//
// Two scans: the first, of everything (a scan by hand, or the first after
// the browser's close), opens every entry; the one after a later close
// keeps only entries at least as new as the last scan, and leaves unopened
// those the browser's index shows unused since well before it (here nine
// in ten, used a week before).
//
// The entries are shaped like a browsing cache: most are page resources of
// a few KiB, a quarter are images and scripts of tens of KiB, one in twenty
// is a media file of up to a MiB, half of those stored as ranges.
//
// The first scan's goal is to cost at most 1.3 times its system calls
// alone, for one browser's cache and for the same entries kept by several
// browsers (a reader each); as the machine may be busy with other work,
// each is also timed in turns with its system calls.
//
// Beside the times, one scan of everything outside the timings counts the
// heap blocks it makes (this program's operator new counts while asked to):
// all it made per entry, and those the listed entries still hold.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <ctime>
#include <time.h>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "caches/chromium/ChromiumCache.h"
#include "caches/SharedScan.h"
#include "platform/FileSystem.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

// Heap blocks made and given back while g_counting is set.
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_made{0}, g_freed{0};

namespace {
void* CountedMalloc(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_made.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void CountedFree(void* block) noexcept {
    if (block && g_counting.load(std::memory_order_relaxed)) g_freed.fetch_add(1, std::memory_order_relaxed);
    std::free(block);
}
}  // namespace
void* operator new(std::size_t size) { return CountedMalloc(size); }
void* operator new[](std::size_t size) { return CountedMalloc(size); }
void operator delete(void* block) noexcept { CountedFree(block); }
void operator delete[](void* block) noexcept { CountedFree(block); }
void operator delete(void* block, std::size_t) noexcept { CountedFree(block); }
void operator delete[](void* block, std::size_t) noexcept { CountedFree(block); }

namespace {

constexpr int kEntries = 20000;
// When the last scan was, for the scan after a close.
const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));
const std::int64_t kLastScan = kNow - 60;

using testing_support::SimpleCacheWriter;

class GeneratedCache {
public:
    GeneratedCache() {
        std::mt19937 random(12345);
        SimpleCacheWriter w;
        const std::string filler(1 << 20, 'x');
        for (int i = 0; i < kEntries; ++i) {
            SimpleCacheWriter::Entry e;
            const int pick = static_cast<int>(random() % 100);
            std::size_t size;
            const char* type;
            if (pick < 70) {
                size = 1024 + random() % (15 * 1024);
                type = pick < 40 ? "text/html" : "text/css";
            } else if (pick < 95) {
                size = 32 * 1024 + random() % (96 * 1024);
                type = pick < 85 ? "image/jpeg" : "application/javascript";
            } else {
                size = 256 * 1024 + random() % (768 * 1024);
                type = pick < 98 ? "video/mp4" : "audio/mpeg";
            }
            const std::string url = "http://host" + std::to_string(random() % 300) + ".example.com/path/" +
                                    std::to_string(i) + (pick >= 95 ? ".mp4" : ".res");
            e.key = SimpleCacheWriter::KeyOf(url);
            const bool usedSince = i % 10 == 0;
            e.responseTime = usedSince ? kNow : kNow - 7 * 86400;
            e.lastUsed = e.responseTime;
            if (usedSince) ++m_newEntries;
            const std::string body = filler.substr(0, size);
            if (pick >= 95 && i % 2 == 0) {
                e.head = std::string("HTTP/1.1 206 Partial Content\nContent-Type: ") + type +
                         "\nContent-Range: bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);
                // Ranges in the pieces a network read delivers.
                for (std::size_t at = 0; at < size; at += 65536) e.ranges.push_back({at, body.substr(at, 65536)});
            } else {
                e.head = std::string("HTTP/1.1 200 OK\nContent-Type: ") + type + "\nContent-Length: " +
                         std::to_string(size);
                e.body = body;
            }
            w.Add(std::move(e));
        }
        w.WriteTo(m_dir.path());
        // The browser's index, written at its close.
        w.WriteIndex(m_dir.path());
        for (const auto& entry : platform::ListFolder(m_dir.wpath())) {
            if (!entry.isDirectory) m_files.push_back(m_dir.path() + "/" + testing_support::Narrow(entry.name));
        }
        ::sync();
    }
    const testing_support::TempDir& Dir() const { return m_dir; }
    const std::vector<std::string>& Files() const { return m_files; }
    std::size_t NewEntries() const { return m_newEntries; }

private:
    testing_support::TempDir m_dir;
    std::vector<std::string> m_files;
    std::size_t m_newEntries = 0;
};


bool DropIfCold(benchmark::State& state) {
    if (state.range(0) == 0) return true;
    state.PauseTiming();
    const bool dropped = testing_support::DropPageCache();
    if (!dropped) state.SkipWithError("the page cache cannot be dropped here (needs root): no cold figures");
    state.ResumeTiming();
    return dropped;
}

GeneratedCache& Cache() {
    static GeneratedCache cache;
    return cache;
}

// The same entries as the caches of several browsers (Chromium, Chrome,
// Brave, Edge, ...), each holding a share: hard links to the entry files
// and sparse files, so that the files on disk are the very ones of the one
// cache and the system calls alone cost the same.
constexpr int kBrowsers = 4;

class BrowserCaches {
public:
    BrowserCaches() {
        for (int b = 0; b < kBrowsers; ++b) ::mkdir(m_dir.Sub(std::to_string(b)).c_str(), 0700);
        for (const std::string& path : Cache().Files()) {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (name.size() != 18 || (name[17] != '0' && name[17] != 's')) continue;
            // An entry file and its sparse file go to the same browser.
            const std::size_t b = std::hash<std::string>{}(name.substr(0, 16)) % kBrowsers;
            const std::string link = m_dir.Sub(std::to_string(b) + "/" + name);
            if (::link(path.c_str(), link.c_str()) != 0) continue;
            if (name[17] == '0') m_entryFiles.push_back(link);
        }
    }
    std::wstring Folder(int browser) const { return testing_support::Wide(m_dir.Sub(std::to_string(browser))); }
    const std::vector<std::string>& EntryFiles() const { return m_entryFiles; }

private:
    testing_support::TempDir m_dir;
    std::vector<std::string> m_entryFiles;
};

BrowserCaches& Browsers() {
    static BrowserCaches caches;
    return caches;
}

// keptFrom 0: the scan of everything.
std::size_t Scan(std::int64_t keptFrom) {
    CChromiumCache reader;
    reader.SetCacheFolder(Cache().Dir().wpath());
    reader.SetScanScope({true, keptFrom});
    reader.LoadEntries();
    std::size_t kept = 0;
    for (const auto& entry : reader.GetEntries()) kept += entry->m_time >= keptFrom;
    return kept;
}

// A scan of every browser's cache, each by a reader of its own; like the
// program, it keeps every reader's list until all are read.
std::size_t ScanBrowsers() {
    std::vector<std::unique_ptr<CChromiumCache>> readers;
    std::size_t found = 0;
    for (int b = 0; b < kBrowsers; ++b) {
        auto& reader = *readers.emplace_back(std::make_unique<CChromiumCache>());
        reader.SetCacheFolder(Browsers().Folder(b));
        reader.SetScanScope({true, 0});
        reader.LoadEntries();
        found += reader.GetEntries().size();
    }
    return found;
}

void BM_Scan(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        if (!DropIfCold(state)) break;
        found = Scan(0);
    }
    if (found != static_cast<std::size_t>(kEntries)) state.SkipWithError("the scan lost entries");
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ScanAfterClose(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        if (!DropIfCold(state)) break;
        found = Scan(kLastScan);
    }
    if (found != Cache().NewEntries()) state.SkipWithError("the scan lost entries");
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// Opens every file of the folder and reads it whole: the least any reader
// that looks at the whole of each entry must pay.
void BM_ReadEveryFileWhole(benchmark::State& state) {
    GeneratedCache& cache = Cache();
    std::vector<char> buffer(1 << 20);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (!DropIfCold(state)) break;
        bytes = 0;
        for (const std::string& path : cache.Files()) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) continue;
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<std::uint64_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// What any reader that looks at both ends of every entry file must pay,
// shared by as many threads as the scan would use (one per processor warm,
// more cold): the system calls alone (an open, a size, the first KiB, the
// last 3 KiB, a close), nothing parsed.
// The entry files of the cache ("_0"), by path.
std::vector<std::string> EntryFiles() {
    std::vector<std::string> entries;
    for (const std::string& path : Cache().Files()) {
        if (path.size() > 2 && path.compare(path.size() - 2, 2, "_0") == 0) entries.push_back(path);
    }
    return entries;
}

void ReadBothEnds(const std::vector<std::string>& entries, std::size_t threads) {
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            unsigned char head[1024], tail[3072];
            for (std::size_t i = t; i < entries.size(); i += threads) {
                const int fd = ::open(entries[i].c_str(), O_RDONLY);
                if (fd < 0) continue;
                struct stat st;
                if (::fstat(fd, &st) == 0 && st.st_size > 4096) {
                    benchmark::DoNotOptimize(::pread(fd, head, sizeof head, 0));
                    benchmark::DoNotOptimize(::pread(fd, tail, sizeof tail, st.st_size - 3072));
                } else {
                    benchmark::DoNotOptimize(::pread(fd, tail, sizeof tail, 0));
                }
                ::close(fd);
            }
        });
    }
    for (std::thread& thread : running) thread.join();
}

void BM_OpenAndReadBothEnds(benchmark::State& state) {
    const std::vector<std::string> entries = EntryFiles();
    const std::size_t threads = shared_scan::ReadersFor(entries.size(), state.range(0) == 0);
    for (auto _ : state) {
        if (!DropIfCold(state)) break;
        ReadBothEnds(entries, threads);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// The first scan and its system calls alone, warm, timed in turns (each
// pair in the other order than the last): on a machine others use too,
// the two of a pair see about the same load, which the separate
// benchmarks above need not. The ratios of the pairs, wall time and the
// process's processor time.
struct PairedRatios {
    std::vector<double> wall, cpu;
};
double Seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
template <typename ScanOf>
PairedRatios MeasureInTurns(int pairs, const std::vector<std::string>& entries, const ScanOf& scan) {
    const std::size_t threads = shared_scan::ReadersFor(entries.size(), true);
    PairedRatios ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double wall[2], cpu[2];  // the scan, the system calls alone
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (turn + pair) % 2;
            const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
            if (which == 0) benchmark::DoNotOptimize(scan());
            else ReadBothEnds(entries, threads);
            wall[which] = Seconds(CLOCK_MONOTONIC) - wall0;
            cpu[which] = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        }
        ratios.wall.push_back(wall[0] / wall[1]);
        ratios.cpu.push_back(cpu[0] / cpu[1]);
    }
    for (auto* list : {&ratios.wall, &ratios.cpu}) std::sort(list->begin(), list->end());
    return ratios;
}

// The heap blocks of one scan of everything: made per entry in all, and
// still held per entry once the list is made.
struct HeapBlocks {
    double made = 0;
    double held = 0;
};
template <typename ScanOf>
HeapBlocks CountHeapBlocks(const ScanOf& scan) {
    g_made = 0;
    g_freed = 0;
    g_counting = true;
    const std::size_t entries = scan();
    g_counting = false;
    const double count = static_cast<double>(std::max<std::size_t>(entries, 1));
    return {static_cast<double>(g_made) / count, (static_cast<double>(g_made) - static_cast<double>(g_freed)) / count};
}

BENCHMARK(BM_OpenAndReadBothEnds)->Arg(0)->ArgName("cold")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadEveryFileWhole)->Arg(0)->ArgName("cold")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Scan)->Arg(0)->ArgName("cold")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanAfterClose)->Arg(0)->ArgName("cold")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OpenAndReadBothEnds)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadEveryFileWhole)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Scan)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScanAfterClose)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Console output plus how many times faster each scan is than the whole read.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const bool cold = name.find("cold:1") != std::string::npos;
            m_times[name.substr(0, name.find('/')) + (cold ? " cold" : " warm")] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("entries: %d, %zu of them used since the last scan\n", kEntries, Cache().NewEntries());
        for (const char* when : {"warm", "cold"}) {
            Print(when, "everything (first scan)", "BM_Scan");
            Print(when, "after a close (new only)", "BM_ScanAfterClose");
            Print(when, "the system calls alone of a scan of everything", "BM_OpenAndReadBothEnds", false);
            // The goal here: the first scan costs at most 1.3 times its
            // system calls.
            const auto s = m_times.find(std::string("BM_Scan ") + when);
            const auto f = m_times.find(std::string("BM_OpenAndReadBothEnds ") + when);
            if (s != m_times.end() && f != m_times.end() && f->second > 0)
                std::printf("%s, first scan / its system calls alone: %.2f (goal: 1.3 at most)\n", when, s->second / f->second);
        }
        constexpr int kPairs = 15;
        // What the lists hold once made: the readers are still there while
        // the blocks are counted.
        std::unique_ptr<CChromiumCache> kept;
        const auto scanOne = [&] {
            kept = std::make_unique<CChromiumCache>();
            kept->SetCacheFolder(Cache().Dir().wpath());
            kept->LoadEntries();
            return kept->GetEntries().size();
        };
        std::vector<std::unique_ptr<CChromiumCache>> keptAll;
        const auto scanAll = [&] {
            std::size_t found = 0;
            keptAll.clear();
            for (int b = 0; b < kBrowsers; ++b) {
                auto& reader = *keptAll.emplace_back(std::make_unique<CChromiumCache>());
                reader.SetCacheFolder(Browsers().Folder(b));
                reader.LoadEntries();
                found += reader.GetEntries().size();
            }
            return found;
        };
        struct Case {
            const char* what;
            const std::vector<std::string>& entries;
            std::function<std::size_t()> scan;
            std::function<std::size_t()> count;
        };
        const std::vector<std::string> oneCache = EntryFiles();
        const Case cases[] = {
            {"first scan", oneCache, [] { return Scan(0); }, scanOne},
            {"first scan of the same entries as the caches of 4 browsers", Browsers().EntryFiles(), ScanBrowsers, scanAll},
        };
        for (const Case& c : cases) {
            const PairedRatios paired = MeasureInTurns(kPairs, c.entries, c.scan);
            std::printf("warm, %s / its system calls alone, %d pairs timed in turns: median %.2f (%.2f to %.2f); "
                        "processor time median %.2f (%.2f to %.2f) (goal: 1.3 at most)\n",
                        c.what, kPairs, paired.wall[kPairs / 2], paired.wall.front(), paired.wall.back(),
                        paired.cpu[kPairs / 2], paired.cpu.front(), paired.cpu.back());
            const HeapBlocks blocks = CountHeapBlocks(c.count);
            std::printf("heap blocks of the %s, per entry: %.2f made, %.2f held by the lists\n", c.what, blocks.made,
                        blocks.held);
        }
    }

private:
    void Print(const std::string& when, const char* what, const std::string& scan, bool goal = true) {
        const auto s = m_times.find(scan + " " + when);
        const auto w = m_times.find("BM_ReadEveryFileWhole " + when);
        if (s == m_times.end() || w == m_times.end() || s->second <= 0) {
            std::printf("%s, %s: no figures\n", when.c_str(), what);
            return;
        }
        std::printf("%s, %s: %.1f ms (%.0f entries/s), whole read %.1f ms; %.1f times faster%s\n", when.c_str(), what,
                    s->second, kEntries / s->second * 1000, w->second, w->second / s->second, goal ? " (goal: 5)" : "");
    }
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Cache();  // generate outside the timings
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
