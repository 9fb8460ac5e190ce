// Thumbnails of 1,000 videos (generated 5-second clips, H.264 and AAC in
// MP4 at 640x360, ten different ones each copied a hundred times) through
// the background pool with two workers (goal: all of them in 30 s at most
// on two cores), then the same 1,000 again with their results kept in the
// work folder, as after a rescan (goal: 1 s at most). Beside them, the
// cost of merely reading the same files whole.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ThumbnailPool.h"
#include "support/ProcessRunner.h"
#include "support/TestSupport.h"

namespace {

constexpr int kClips = 1000;
constexpr int kDistinct = 10;

struct Clips {
    static Clips& Get() {
        static Clips clips;
        return clips;
    }
    std::vector<std::string> paths;
    std::string error;

private:
    Clips() {
        for (int i = 0; i < kDistinct; ++i) {
            const std::string source = dir.Sub("source" + std::to_string(i) + ".mp4");
            const std::string pattern = i % 2 ? "testsrc" : "testsrc2";
            const testing_support::RunResult r = testing_support::RunProgram(
                "/usr/bin/ffmpeg",
                {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 pattern + "=size=640x360:rate=25:duration=5,hue=h=" + std::to_string(i * 36), "-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(300 + 50 * i) + ":duration=5", "-c:v", "libx264", "-preset",
                 "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", source},
                {}, 300000);
            if (r.status != 0) {
                error = r.err;
                return;
            }
        }
        for (int i = 0; i < kClips; ++i) {
            const std::string path = dir.Sub("clip" + std::to_string(i) + ".mp4");
            std::filesystem::copy_file(dir.Sub("source" + std::to_string(i % kDistinct) + ".mp4"), path);
            paths.push_back(path);
        }
    }
    testing_support::TempDir dir;
};

std::vector<ThumbnailRequest> Requests() {
    std::vector<ThumbnailRequest> requests;
    for (int i = 0; i < kClips; ++i) {
        ThumbnailRequest request;
        request.id = static_cast<std::uint64_t>(i);
        request.key = L"http://video.example.com/clips/" + std::to_wstring(i) + L".mp4";
        const std::string path = Clips::Get().paths[static_cast<std::size_t>(i)];
        request.size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        request.source = [wide = testing_support::Wide(path)](ThumbnailSource& source) {
            source.path = wide;
            return true;
        };
        requests.push_back(std::move(request));
    }
    return requests;
}

// One pass of the pool over every clip; the number of results with a picture.
int Pass(const std::vector<ThumbnailRequest>& requests, const std::string& work, bool& allKept) {
    std::atomic<int> pictures{0}, kept{0};
    {
        CThumbnailPool pool(testing_support::Wide(work), testing_support::Wide(work + "/thumbnails"), 2,
                            [&](ThumbnailResult&& result) {
                                if (result.kind == TileKind::VideoFrame) ++pictures;
                                if (result.fromKept) ++kept;
                            });
        for (const ThumbnailRequest& request : requests) pool.Add(request);
        pool.WaitIdle();
    }
    allKept = kept.load() == kClips;
    return pictures.load();
}

void BM_ThumbnailsOf1000Clips(benchmark::State& state) {
    if (!Clips::Get().error.empty()) {
        state.SkipWithError(Clips::Get().error.c_str());
        return;
    }
    const std::vector<ThumbnailRequest> requests = Requests();
    for (auto _ : state) {
        state.PauseTiming();
        testing_support::TempDir work;
        state.ResumeTiming();
        bool allKept = false;
        const int pictures = Pass(requests, work.path(), allKept);
        if (pictures != kClips) state.SkipWithError("a clip gave no picture");
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_ThumbnailsOf1000Clips)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RescanWithKeptThumbnails(benchmark::State& state) {
    if (!Clips::Get().error.empty()) {
        state.SkipWithError(Clips::Get().error.c_str());
        return;
    }
    const std::vector<ThumbnailRequest> requests = Requests();
    testing_support::TempDir work;
    bool allKept = false;
    Pass(requests, work.path(), allKept);  // the first scan keeps them
    for (auto _ : state) {
        const int pictures = Pass(requests, work.path(), allKept);
        if (pictures != kClips || !allKept) state.SkipWithError("a result was not read back from the work folder");
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_RescanWithKeptThumbnails)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// What reading the 1,000 clips whole costs (warm): no thumbnail can take less.
void BM_ReadClipsWhole(benchmark::State& state) {
    if (!Clips::Get().error.empty()) {
        state.SkipWithError(Clips::Get().error.c_str());
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& path : Clips::Get().paths) bytes += static_cast<std::int64_t>(testing_support::ReadFileBytes(path).size());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_ReadClipsWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
