// The Internet Explorer reader over a generated index.dat of 40,000 URL
// records (about as many as the index's allocation bitmap can address),
// beside the time to merely read the same file and the time msiecfexport
// takes to list it.
//
//   bench_ie_scan --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/IECache.h"
#include "bench/fixtures/BenchCaches.h"
#include "support/TestSupport.h"

namespace {

// Times three ways through one generated IE index shared by every benchmark here: reading its
// bytes whole, loading it with CIECache, and listing it with msiecfexport. Shared() builds the
// fixture on first use, so the index is written once, before the first timed loop. Each benchmark
// reports records/s from kRecords, so the rows compare directly.
constexpr int kRecords = bench_caches::kIERecords;

struct Fixture {
    // Members initialize in declaration order, so dir must precede folder, and folder must precede
    // index and listed.
    testing_support::TempDir dir;
    std::string folder = dir.Sub("Content.IE5");
    std::string index = folder + "/index.dat";
    // The entry count WriteIEIndex reports; BM_IEScan checks its reader against it.
    std::size_t listed = bench_caches::WriteIEIndex(folder, kRecords);
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_ReadFileOnly(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<char> bytes;
    for (auto _ : state) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(f.index.c_str(), "rb"), &std::fclose);
        bytes.clear();
        char chunk[1 << 16];
        while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get())) bytes.insert(bytes.end(), chunk, chunk + n);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // An iteration-invariant rate multiplies by iterations and divides by time: 40,000 records at
    // 20 ms per iteration gives 2,000,000 records/s.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond);

void BM_IEScan(benchmark::State& state) {
    Fixture& f = Shared();
    CIECache reader;
    reader.SetCacheFolder(testing_support::Wide(f.folder));
    for (auto _ : state) {
        reader.LoadEntries();
        benchmark::DoNotOptimize(reader.GetEntries().size());
    }
    // Checked after the loop so the check stays out of the timing; it sees only the last load.
    if (reader.GetEntries().size() != f.listed) state.SkipWithError("the reader listed the wrong number of entries");
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IEScan)->Unit(benchmark::kMillisecond);

void BM_Msiecfexport(benchmark::State& state) {
    Fixture& f = Shared();
    const std::string command = "/usr/bin/msiecfexport '" + f.index + "' > /dev/null 2>&1";
    if (std::system("test -x /usr/bin/msiecfexport") != 0) {
        state.SkipWithError("msiecfexport (libmsiecf-utils) is not installed");
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("msiecfexport failed");
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time, since the work runs in a child process whose CPU time this process does not count.
BENCHMARK(BM_Msiecfexport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
