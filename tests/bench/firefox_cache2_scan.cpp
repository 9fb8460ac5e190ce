// Scan of a generated Firefox cache2 folder of 20,000 entry files, with the
// clean index Firefox leaves at its close, against the cost of merely
// opening and reading every file whole (in listing order, one after
// another). The scan a user runs keeps media only: it leaves unopened the
// entries the index classes as images, scripts and style sheets, and reads
// only the end (trailer and metadata) of the others, in inode order with
// several readers. The goal is at least 5 times faster. The scan of every
// type (vantrel-scan --all-types) opens every entry; its figures are
// printed too.
//
// Warm: the files are in the page cache. Cold: the page cache is dropped
// before every pass (echo 3 > /proc/sys/vm/drop_caches, root only); where
// that is not allowed the cold benchmarks say so and are skipped.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "caches/firefox/MozillaCache2.h"
#include "support/FirefoxCache2Writer.h"
#include "support/TestSupport.h"

namespace {

constexpr int kEntries = 20000;

using testing_support::FirefoxCache2Writer;

// Sizes as a browser's cache has them: mostly small page resources, some
// larger images and scripts, a few media files.
class GeneratedCache2 {
public:
    GeneratedCache2() {
        struct Kind {
            const char* mime;
            const char* ext;
            int percent;
            std::uint32_t minSize, maxSize;
        };
        const Kind kinds[] = {
            {"image/png", "png", 27, 300, 8000},
            {"image/jpeg", "jpg", 20, 2000, 50000},
            {"text/html; charset=utf-8", "html", 12, 1000, 40000},
            {"application/javascript", "js", 20, 500, 60000},
            {"text/css", "css", 10, 300, 30000},
            {"video/mp4", "mp4", 3, 100000, 800000},
            {"audio/mpeg", "mp3", 3, 50000, 300000},
            {"video/webm", "webm", 3, 100000, 600000},
            {"application/x-shockwave-flash", "swf", 2, 5000, 60000},
        };
        std::mt19937 random(4242);
        std::vector<FirefoxCache2Writer::IndexRecord> records;
        const std::string entries = m_dir.Sub("cache2/entries");
        testing_support::MakeFolders(entries);
        testing_support::MakeFolders(m_dir.Sub("cache2/doomed"));
        std::string filler(1000000, '\0');
        for (char& c : filler) c = static_cast<char>(random());
        for (int i = 0; i < kEntries; ++i) {
            int pick = static_cast<int>(random() % 100);
            const Kind* kind = &kinds[0];
            for (const Kind& k : kinds) {
                if (pick < k.percent) {
                    kind = &k;
                    break;
                }
                pick -= k.percent;
            }
            const std::uint32_t size = kind->minSize + static_cast<std::uint32_t>(random() % (kind->maxSize - kind->minSize));
            FirefoxCache2Writer::Entry e;
            e.url = "https://host" + std::to_string(random() % 500) + ".example.com/path/to/resource/" +
                    std::to_string(i) + "." + kind->ext + (random() % 3 == 0 ? "?session=abcdef0123456789" : "");
            e.mime = kind->mime;
            e.data = filler.substr(random() % 1000, size);
            e.status = random() % 4 == 0 ? 206 : 200;
            e.time = 1700000000 + static_cast<std::uint32_t>(i);
            const std::string file = FirefoxCache2Writer::EntryFile(e);
            m_bytes += file.size();
            const std::string name = FirefoxCache2Writer::EntryName(e.url);
            std::ofstream out(entries + "/" + name, std::ios::binary);
            out.write(file.data(), static_cast<std::streamsize>(file.size()));
            const std::uint8_t contentClass = FirefoxCache2Writer::ContentClassOf(e.mime);
            records.push_back({name, contentClass, false, static_cast<std::uint32_t>(file.size() / 1024)});
            // Images (3), scripts (2) and style sheets (5) stay unopened.
            if (contentClass != 2 && contentClass != 3 && contentClass != 5) ++m_mayBeMedia;
        }
        // What Firefox leaves at its close: the index it wrote while it ran
        // and the journal of what changed since (here the last tenth).
        const std::size_t journaled = records.size() / 10;
        std::vector<FirefoxCache2Writer::IndexRecord> journal(records.end() - journaled, records.end());
        records.resize(records.size() - journaled);
        testing_support::WriteFileBytes(m_dir.Sub("cache2/index"), FirefoxCache2Writer::IndexFile(records));
        testing_support::WriteFileBytes(m_dir.Sub("cache2/index.log"), FirefoxCache2Writer::JournalFile(journal));
        m_folder = testing_support::Wide(m_dir.Sub("cache2"));
    }
    const std::wstring& folder() const { return m_folder; }
    std::string entries() const { return m_dir.Sub("cache2/entries"); }
    std::uint64_t bytes() const { return m_bytes; }
    // Entries a scan that keeps media only opens.
    std::size_t mayBeMedia() const { return m_mayBeMedia; }

private:
    testing_support::TempDir m_dir;
    std::wstring m_folder;
    std::uint64_t m_bytes = 0;
    std::size_t m_mayBeMedia = 0;
};

GeneratedCache2& Cache() {
    static GeneratedCache2 cache;
    return cache;
}


std::size_t Scan(bool mediaOnly) {
    CMozillaCache2 reader;
    reader.SetCacheFolder(Cache().folder());
    reader.SetScanScope({mediaOnly, 0});
    if (!reader.SafeOpen()) return 0;
    reader.LoadEntries();
    reader.Close();
    return reader.GetEntries().size();
}
std::size_t ScanMedia() { return Scan(true); }
std::size_t ScanAllTypes() { return Scan(false); }

// One listing, then every file opened and read to its end.
std::uint64_t ReadWhole() {
    static std::vector<char> buffer(256 * 1024);
    std::uint64_t total = 0;
    const std::string folder = Cache().entries();
    DIR* dir = ::opendir(folder.c_str());
    const int dirFd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::uint64_t>(got);
        ::close(fd);
    }
    ::closedir(dir);
    return total;
}

void BM_Scan(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) found = ScanMedia();
    if (found != Cache().mayBeMedia()) state.SkipWithError("the scan did not find every entry it should open");
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ScanAllTypes(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) found = ScanAllTypes();
    if (found != kEntries) state.SkipWithError("the scan did not find every entry");
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ReadWhole(benchmark::State& state) {
    std::uint64_t total = 0;
    for (auto _ : state) total = ReadWhole();
    if (total != Cache().bytes()) state.SkipWithError("the files did not read whole");
    state.SetItemsProcessed(state.iterations() * kEntries);
}

template <typename Work>
void Cold(benchmark::State& state, Work work) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!testing_support::DropPageCache()) {
            state.SkipWithError("the page cache cannot be dropped here (needs root): no cold figures");
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(work());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ScanCold(benchmark::State& state) { Cold(state, ScanMedia); }
void BM_ScanAllTypesCold(benchmark::State& state) { Cold(state, ScanAllTypes); }
void BM_ReadWholeCold(benchmark::State& state) { Cold(state, ReadWhole); }

BENCHMARK(BM_ReadWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanAllTypes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadWholeCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScanAllTypesCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Console output plus how many times faster the scan is than the whole read.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const std::string name = run.benchmark_name();
                m_times[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("entries: %d, %.0f MB in all\n", kEntries, Cache().bytes() / 1e6);
        std::printf("a media-only scan opens %zu of them\n", Cache().mayBeMedia());
        Print("warm, media only", "BM_Scan", "BM_ReadWhole");
        Print("cold, media only", "BM_ScanCold", "BM_ReadWholeCold");
        Print("warm, every type", "BM_ScanAllTypes", "BM_ReadWhole");
        Print("cold, every type", "BM_ScanAllTypesCold", "BM_ReadWholeCold");
    }

private:
    void Print(const char* what, const char* scan, const char* whole) {
        const auto s = m_times.find(scan);
        const auto w = m_times.find(whole);
        if (s == m_times.end() || w == m_times.end() || s->second <= 0) {
            std::printf("%s: no figures\n", what);
            return;
        }
        std::printf("%s: scan %.1f ms (%.0f entries/s), whole read %.1f ms; scan is %.1f times faster (goal: 5)\n",
                    what, s->second, kEntries / s->second * 1000, w->second, w->second / s->second);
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
