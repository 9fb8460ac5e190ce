// The result tree over 100,000 found files. Goals: opening the window and
// filling the view within half a second, a keystroke in the filter within
// 50 ms, a sort by size within 300 ms, and the process's resident memory
// within 150 MB. The files come from a scan, as after a scan of a large
// cache, so the document holds them as it does in the program.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>

#include <memory>
#include <string>

#include "core/VantrelDoc.h"
#include "results/VantrelElementsView.h"
#include "shell/MainFrame.h"
#include "support/ScanDoc.h"
#include "support/TestSupport.h"

namespace {

constexpr int kElements = 100000;

// The process's resident memory in megabytes.
double ResidentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

struct Fixture {
    Fixture() : doc(profile) {
        doc.m_settings.m_useIE = doc.m_settings.m_useMozilla = false;
        doc.m_settings.m_useMaxthon = doc.m_settings.m_useOpera = doc.m_settings.m_useChromium = false;
        const wchar_t* mimes[3] = {L"video/x-flv", L"audio/mpeg", L"application/x-shockwave-flash"};
        doc.ie.entries.reserve(kElements);
        for (int i = 0; i < kElements; ++i) {
            testing_support::FakeReader::Entry e;
            e.url = L"http://host" + std::to_wstring(i % 500) + L".example.com/path/to/media/" + std::to_wstring(i) +
                    (i % 3 == 0 ? L".flv" : i % 3 == 1 ? L".mp3" : L".swf");
            e.mime = mimes[i % 3];
            e.time = 1600000000 + i;
            e.size = (static_cast<std::int64_t>(i) * 7919) % 50000000;
            doc.ie.entries.push_back(std::move(e));
        }
        doc.StartIEScan(true);
        doc.WaitForScan();
        // The descriptions are the fixture's, not the program's: their
        // memory is given back before anything is measured.
        std::vector<testing_support::FakeReader::Entry>().swap(doc.ie.entries);
    }
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    testing_support::ScanDoc doc;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_FillTree(benchmark::State& state) {
    Fixture& f = Shared();
    CVantrelElementsView view(&f.doc);
    view.resize(600, 600);
    view.show();
    for (auto _ : state) {
        view.FillTree();
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.Model()->TotalRows());
    }
    // The whole process: Qt, the document's 100,000 entries and the tree's rows.
    state.counters["resident_MB"] = ResidentMegabytes();
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FillTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A new window over the document, shown with its tree filled. It runs after
// the others: its pane loads the web engine, whose memory the others' figure
// leaves out.
void BM_OpenWindowAndFill(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        CMainFrame frame(&f.doc, &f.profile);
        frame.OnCreate();
        frame.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(frame.ElementsView()->Model()->TotalRows());
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        frame.hide();
    }
    state.counters["resident_MB"] = ResidentMegabytes();
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_OpenWindowAndFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One keystroke in the filter: the rows filtered and the view repainted.
void BM_FilterKeystroke(benchmark::State& state) {
    Fixture& f = Shared();
    CVantrelElementsView view(&f.doc);
    view.resize(600, 600);
    view.show();
    view.FillTree();
    const QString texts[2] = {QStringLiteral("host12"), QStringLiteral("host1")};
    int i = 0;
    for (auto _ : state) {
        CResultsModel::Filter filter;
        filter.text = texts[i++ % 2];
        view.SetFilter(filter);
        view.repaint();
        benchmark::DoNotOptimize(view.Model()->ShownCount());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A click on the size column's heading: sorted and repainted.
void BM_SortBySize(benchmark::State& state) {
    Fixture& f = Shared();
    CVantrelElementsView view(&f.doc);
    view.resize(600, 600);
    view.show();
    view.FillTree();
    int i = 0;
    for (auto _ : state) {
        view.sortByColumn(CResultsModel::kSize, i++ % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        view.repaint();
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_SortBySize)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
