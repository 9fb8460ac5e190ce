// Speed of the Opera reader over a generated dcache4.url of 100,000 URL
// records, beside the time to merely read the same file through the same
// kind of buffered stream. The goal is a scan within 15 times the bare read.
//
//   build/tests/bench_opera_scan
//
// prints both, records per second, and the ratio scan / bare read.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "caches/opera/OperaCache.h"
#include "platform/FileSystem.h"
#include "bench/fixtures/BenchCaches.h"
#include "support/TestSupport.h"

namespace {

constexpr int kRecords = bench_caches::kOperaRecords;

// One generated cache folder for the whole run.
struct GeneratedIndex {
    testing_support::TempDir dir;
    std::size_t bytes = bench_caches::WriteOperaIndex(dir.path(), kRecords);
};

GeneratedIndex& Index() {
    static GeneratedIndex index;
    return index;
}

void BM_BareRead(benchmark::State& state) {
    GeneratedIndex& index = Index();
    const std::wstring path = index.dir.wpath() + L"/dcache4.url";
    std::unique_ptr<char[]> buffer(new char[65536]);
    for (auto _ : state) {
        std::FILE* file = platform::OpenFile(path, "rb");
        if (!file) {
            state.SkipWithError("cannot open the index");
            return;
        }
        std::size_t total = 0;
        while (const std::size_t n = std::fread(buffer.get(), 1, 65536, file)) total += n;
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(index.bytes));
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);

void BM_OperaScan(benchmark::State& state) {
    GeneratedIndex& index = Index();
    COperaCache cache;
    cache.SetCacheFolder(index.dir.wpath());
    for (auto _ : state) {
        cache.LoadEntries();
        benchmark::DoNotOptimize(cache.GetEntries().size());
    }
    if (cache.GetEntries().size() != kRecords - kRecords / 20) state.SkipWithError("wrong number of entries");
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(index.bytes));
}
BENCHMARK(BM_OperaScan)->Unit(benchmark::kMillisecond);

// The same scan with the previous scan's entries freed outside the timing:
// how much of a rescan goes to releasing the last one.
void BM_OperaScanWithoutFreeing(benchmark::State& state) {
    GeneratedIndex& index = Index();
    COperaCache cache;
    cache.SetCacheFolder(index.dir.wpath());
    for (auto _ : state) {
        state.PauseTiming();
        cache.ClearEntries();
        state.ResumeTiming();
        cache.LoadEntries();
        benchmark::DoNotOptimize(cache.GetEntries().size());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_OperaScanWithoutFreeing)->Unit(benchmark::kMillisecond);

// Prints the ratio of the scan to the bare read after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const auto n = static_cast<double>(run.iterations);
                m_seconds[run.run_name.function_name] = {run.real_accumulated_time / n, run.cpu_accumulated_time / n};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto read = m_seconds.find("BM_BareRead");
        const auto scan = m_seconds.find("BM_OperaScan");
        if (read == m_seconds.end() || scan == m_seconds.end()) return;
        std::printf("index: %d records, %zu bytes\n", kRecords, Index().bytes);
        const auto [readReal, readCpu] = read->second;
        const auto [scanReal, scanCpu] = scan->second;
        std::printf("wall: bare read %.3f ms, Opera scan %.3f ms (%.0f records/s); scan / bare read = %.2f\n",
                    readReal * 1e3, scanReal * 1e3, kRecords / scanReal, scanReal / readReal);
        std::printf("cpu:  bare read %.3f ms, Opera scan %.3f ms (%.0f records/s); scan / bare read = %.2f\n",
                    readCpu * 1e3, scanCpu * 1e3, kRecords / scanCpu, scanCpu / readCpu);
        std::printf("goal: scan / bare read at most 15\n");
    }

private:
    std::map<std::string, std::pair<double, double>> m_seconds;  // wall, cpu seconds per run
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
