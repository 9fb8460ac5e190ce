// The window while the background pool makes the pictures of 1,000 videos
// (generated 5-second clips, H.264 in MP4 at 640x360, in a Chromium
// cache): the longest the interface thread went without answering (goal:
// 50 ms at most), from the scan's end until every file has its picture,
// and that time itself; then the same after a rescan, when the window
// knows them all already.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "gui/DesktopFixture.h"
#include "results/ThumbnailsModel.h"
#include "support/ProcessRunner.h"
#include "support/SimpleCacheWriter.h"

namespace {

constexpr int kClips = 1000;
constexpr int kDistinct = 10;

struct Fixture {
    Fixture() {
        std::string clips[kDistinct];
        for (int i = 0; i < kDistinct; ++i) {
            const std::string path = media.Sub("clip" + std::to_string(i) + ".mp4");
            const testing_support::RunResult r = testing_support::RunProgram(
                "/usr/bin/ffmpeg",
                {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 std::string(i % 2 ? "testsrc" : "testsrc2") + "=size=640x360:rate=25:duration=5,hue=h=" +
                     std::to_string(i * 36),
                 "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path},
                {}, 300000);
            if (r.status != 0) {
                error = r.err;
                return;
            }
            clips[i] = testing_support::ReadFileBytes(path);
        }
        testing_support::SimpleCacheWriter cache;
        for (int i = 0; i < kClips; ++i)
            cache.Add({.key = testing_support::SimpleCacheWriter::KeyOf("http://video.example/" + std::to_string(i) + ".mp4"),
                       .head = "HTTP/1.1 200 OK\nContent-Type: video/mp4",
                       .body = clips[i % kDistinct],
                       .responseTime = 1700000000});
        cache.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
        profile.WriteInt(L"ChromiumLastModifiedTime", 1600000000);
    }
    testing_support::FakeHome home;
    testing_support::TempDir media;
    testing_support::MemoryProfile profile;
    std::string error;
};

// Scans, then turns the event loop until the pool has answered for every
// file; the longest wait between two turns of a 1 ms timer.
void ScanAndWait(desktop_testing::Desktop& desktop, benchmark::State& state, double& longestGapMs, double& seconds) {
    CVantrelDoc* doc = desktop.doc.get();
    CVantrelElementsView* tree = desktop.frame->ElementsView();
    doc->StartOrQueueScan(CacheId::Chromium, false);
    doc->WaitForScan();
    while (tree->IsFillPending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QElapsedTimer total, gap;
    total.start();
    gap.start();
    longestGapMs = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    tick.start();
    const auto allKnown = [tree] {
        const auto rows = tree->ShownRows();
        return std::all_of(rows.begin(), rows.end(),
                           [tree](const CResultsModel::Row* row) { return tree->Thumbnails()->DetailsOf(*row) != nullptr; });
    };
    while (!allKnown()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();  // the last batch
    seconds = total.nsecsElapsed() / 1e9;
    if (tree->ShownRows().size() != static_cast<std::size_t>(kClips)) state.SkipWithError("not every clip was listed");
}

void BM_WindowWhileThumbnailing1000Clips(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.error.empty()) {
        state.SkipWithError(fixture.error.c_str());
        return;
    }
    desktop_testing::Desktop desktop(fixture.profile);
    desktop.frame->resize(1200, 760);
    desktop.frame->RevealMainWindow();
    double gap = 0, seconds = 0, rescanGap = 0, rescanSeconds = 0;
    for (auto _ : state) {
        ScanAndWait(desktop, state, gap, seconds);
        ScanAndWait(desktop, state, rescanGap, rescanSeconds);
    }
    state.counters["longest_gap_ms"] = gap;
    state.counters["thumbnails_s"] = seconds;
    state.counters["rescan_longest_gap_ms"] = rescanGap;
    state.counters["rescan_s"] = rescanSeconds;
}
BENCHMARK(BM_WindowWhileThumbnailing1000Clips)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // As the program does: the window's pane brings a web engine.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CMainFrame::DeferPaneGraphics();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
