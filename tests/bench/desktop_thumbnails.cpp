// The window while the background pool makes the pictures of 1,000 videos
// (generated 5-second clips, H.264 in MP4 at 640x360, in a Chromium
// cache): the longest the interface thread went without answering (goal:
// 50 ms at most) while the pool works, from when the window has shown the
// scan (its first 250 ms after the tree is filled, given on their own as
// scan_shown_gap_ms) until every file has its picture, and the time from
// the fill until then; then the same after a rescan, when the window knows
// them all already (its longest wait from the fill on).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gui/DesktopFixture.h"
#include "results/ThumbnailsModel.h"
#include "support/ProcessRunner.h"
#include "support/SimpleCacheWriter.h"

namespace {

constexpr int kClips = 1000;

// With VANTREL_SLOW_EVENTS=N: events and waits longer than N ms are named
// on stderr, each with its time since the start.
const int kSlowMs = std::getenv("VANTREL_SLOW_EVENTS") ? std::atoi(std::getenv("VANTREL_SLOW_EVENTS")) : 0;
QElapsedTimer g_clock;
double Now() { return g_clock.nsecsElapsed() / 1e6; }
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

// The first moments after a scan's tree is filled: the window shows the
// scan (paints the tree, loads the summary page, shows the alert), which
// it does with or without pictures.
constexpr int kScanShownMs = 250;

struct Waits {
    double scanShownMs = 0;  // the longest wait while the scan is shown
    double afterMs = 0;      // the longest wait after that, until every file has its answer
    double seconds = 0;      // from the fill until every file has its answer
};

// Scans, then turns the event loop until the pool has answered for every
// file; the longest waits between two turns of a 1 ms timer.
Waits ScanAndWait(desktop_testing::Desktop& desktop, benchmark::State& state) {
    CVantrelDoc* doc = desktop.doc.get();
    CVantrelElementsView* tree = desktop.frame->ElementsView();
    doc->StartOrQueueScan(CacheId::Chromium, false);
    doc->WaitForScan();
    while (tree->IsFillPending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Waits waits;
    QElapsedTimer total, gap;
    total.start();
    gap.start();
    double longest = 0;
    QTimer tick;
    tick.setInterval(1);
    if (kSlowMs > 0) std::fprintf(stderr, "%.0f ms: waiting for the pictures\n", Now());
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double waited = gap.nsecsElapsed() / 1e6;
        if (kSlowMs > 0 && waited > kSlowMs) std::fprintf(stderr, "%.0f ms: the timer waited %.1f ms\n", Now(), waited);
        longest = std::max(longest, waited);
        gap.restart();
    });
    tick.start();
    const auto allKnown = [tree] {
        const auto rows = tree->ShownRows();
        return std::all_of(rows.begin(), rows.end(),
                           [tree](const CResultsModel::Row* row) { return tree->Thumbnails()->DetailsOf(*row) != nullptr; });
    };
    bool known = allKnown();
    if (known) waits.seconds = total.nsecsElapsed() / 1e9;
    while (total.elapsed() < kScanShownMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (!known && (known = allKnown())) waits.seconds = total.nsecsElapsed() / 1e9;
    }
    waits.scanShownMs = longest;
    longest = 0;
    while (!known) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if ((known = allKnown())) waits.seconds = total.nsecsElapsed() / 1e9;
    }
    QCoreApplication::processEvents();  // the last batch
    waits.afterMs = longest;
    if (kSlowMs > 0) std::fprintf(stderr, "%.0f ms: every picture known\n", Now());
    if (tree->ShownRows().size() != static_cast<std::size_t>(kClips)) state.SkipWithError("not every clip was listed");
    return waits;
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
    Waits first, rescan;
    for (auto _ : state) {
        first = ScanAndWait(desktop, state);
        rescan = ScanAndWait(desktop, state);
    }
    state.counters["longest_gap_ms"] = first.afterMs;
    state.counters["scan_shown_gap_ms"] = first.scanShownMs;
    state.counters["thumbnails_s"] = first.seconds;
    state.counters["rescan_longest_gap_ms"] = std::max(rescan.scanShownMs, rescan.afterMs);
    state.counters["rescan_s"] = rescan.seconds;
}
BENCHMARK(BM_WindowWhileThumbnailing1000Clips)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (kSlowMs <= 0 || m_depth > 0) return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        ++m_depth;
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (ms > kSlowMs)
            std::fprintf(stderr, "%.0f ms: an event took %.1f ms, type %d, to %s \"%s\"\n", Now(), ms, type,
                         receiver->metaObject()->className(), receiver->objectName().toUtf8().constData());
        return result;
    }

private:
    int m_depth = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // As the program does: the window's pane brings a web engine.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CMainFrame::DeferPaneGraphics();
    g_clock.start();
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
