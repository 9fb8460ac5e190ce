// Scan of a generated Chromium simple-cache folder of 20,000 entries against
// the cost of merely opening and reading every file of it whole, warm (the
// files in the page cache) and cold (dropped from it before each pass).
// Prints entries per second for each.
//
// The entries are shaped like a browsing cache: most are page resources of
// a few KiB, a quarter are images and scripts of tens of KiB, one in twenty
// is a media file of up to a MiB, half of those stored as ranges.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "caches/ChromiumCache.h"
#include "platform/FileSystem.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

namespace {

constexpr int kEntries = 20000;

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
            e.responseTime = 1700000000 + i;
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
        for (const auto& entry : platform::ListFolder(m_dir.wpath())) {
            if (!entry.isDirectory) m_files.push_back(m_dir.path() + "/" + testing_support::Narrow(entry.name));
        }
        ::sync();
    }
    const testing_support::TempDir& Dir() const { return m_dir; }
    const std::vector<std::string>& Files() const { return m_files; }

    // Drops the files from the page cache, so the next pass reads the disk.
    void DropFromPageCache() const {
        for (const std::string& path : m_files) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) continue;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }

private:
    testing_support::TempDir m_dir;
    std::vector<std::string> m_files;
};

GeneratedCache& Cache() {
    static GeneratedCache cache;
    return cache;
}

void BM_Scan(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    GeneratedCache& cache = Cache();
    CChromiumCache reader;
    reader.SetCacheFolder(cache.Dir().wpath());
    std::size_t found = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            cache.DropFromPageCache();
            state.ResumeTiming();
        }
        reader.LoadEntries();
        found = reader.GetEntries().size();
    }
    if (found != static_cast<std::size_t>(kEntries)) state.SkipWithError("the scan lost entries");
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// Opens every file of the folder and reads it whole: the least any reader
// that looks at the whole of each entry must pay.
void BM_ReadEveryFileWhole(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    GeneratedCache& cache = Cache();
    std::vector<char> buffer(1 << 20);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            cache.DropFromPageCache();
            state.ResumeTiming();
        }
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

BENCHMARK(BM_ReadEveryFileWhole)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
