// Scan of a generated Firefox cache of 100,000 used records against the cost
// of merely reading the same bytes (the map and every record's metadata span)
// with plain reads. Prints records per second for both and their ratio.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "caches/firefox/MozillaCache.h"
#include "caches/firefox/MozillaCacheFormat.h"
#include "bench/fixtures/BenchCaches.h"
#include "support/TestSupport.h"

namespace {

constexpr int kRecords = bench_caches::kFirefoxRecords;

// A later-layout cache with hashed separate files, the kind Firefox 31 leaves.
class GeneratedCache {
public:
    GeneratedCache() {
        bench_caches::WriteFirefoxCache(m_dir.Sub("Cache"), true, kRecords);
        m_folder = testing_support::Wide(m_dir.Sub("Cache"));
    }
    const std::wstring& folder() const { return m_folder; }
    std::string path(const char* name) const { return m_dir.Sub(std::string("Cache/") + name); }

private:
    testing_support::TempDir m_dir;
    std::wstring m_folder;
};

GeneratedCache& Cache() {
    static GeneratedCache cache;
    return cache;
}

void BM_Scan(benchmark::State& state) {
    CMozillaCache reader;
    reader.SetCacheFolder(Cache().folder());
    std::size_t found = 0;
    for (auto _ : state) {
        if (!reader.SafeOpen()) state.SkipWithError("cache did not open");
        reader.LoadEntries();
        reader.Close();
        found = reader.GetEntries().size();
    }
    if (found != kRecords) state.SkipWithError("the scan did not find every record");
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The same bytes with plain reads: the map 16 bytes at a time, then one seek
// and one read per metadata span, into one buffer.
void BM_BareRead(benchmark::State& state) {
    using namespace mozilla_cache;
    std::vector<unsigned char> buffer(kMaxSpanLength);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        std::FILE* files[4] = {std::fopen(Cache().path("_CACHE_MAP_").c_str(), "rb"),
                               std::fopen(Cache().path("_CACHE_001_").c_str(), "rb"),
                               std::fopen(Cache().path("_CACHE_002_").c_str(), "rb"),
                               std::fopen(Cache().path("_CACHE_003_").c_str(), "rb")};
        std::fseek(files[0], kMapHeaderSize, SEEK_SET);
        unsigned char raw[kMapRecordSize];
        while (std::fread(raw, 1, kMapRecordSize, files[0]) == kMapRecordSize) {
            const Location meta = DecodeLocation(BigEndian32(raw + 12));
            if (meta.file == 0) continue;
            const Span span = SpanOf(meta, BlockLayout::kLater);
            ::fseeko(files[meta.file], static_cast<off_t>(span.offset), SEEK_SET);
            checksum += std::fread(buffer.data(), 1, span.length, files[meta.file]);
        }
        for (std::FILE* f : files) std::fclose(f);
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output plus the scan's cost as a multiple of the bare read.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Iteration) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto scan = m_times.find("BM_Scan/min_time:2.000");
        const auto bare = m_times.find("BM_BareRead/min_time:2.000");
        if (scan == m_times.end() || bare == m_times.end() || bare->second <= 0) return;
        std::printf("records: %d; scan %.1f ms (%.0f records/s), bare read %.1f ms (%.0f records/s); "
                    "scan / bare read = %.2f (goal: at most 2)\n",
                    kRecords, scan->second, kRecords / scan->second * 1000, bare->second,
                    kRecords / bare->second * 1000, scan->second / bare->second);
    }

private:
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
