// FillTree over 100,000 found files (goal: well under half a second): the
// tree rebuilt from the document's three lists, as after a scan of a large
// cache. Beside it, the cost of merely making the same number of bare tree
// items, which no rebuild can beat.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <memory>
#include <vector>

#include "core/VantrelDoc.h"
#include "results/VantrelElementsView.h"
#include "support/TestSupport.h"

namespace {

constexpr int kElements = 100000;

struct Fixture {
    Fixture() : doc(profile, L"") {
        CElementList* lists[3] = {&doc.m_videoList, &doc.m_soundList, &doc.m_swfList};
        for (int i = 0; i < kElements; ++i) {
            auto entry = std::make_unique<CCacheElement>();
            entry->m_url = L"http://host" + std::to_wstring(i % 500) + L".example.com/path/to/media/" +
                           std::to_wstring(i) + (i % 3 == 0 ? L".flv" : i % 3 == 1 ? L".mp3" : L".swf");
            lists[i % 3]->Add(std::make_unique<CVantrelElement>(entry.get()));
            entries.push_back(std::move(entry));
        }
    }
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    std::vector<std::unique_ptr<CCacheElement>> entries;
    CVantrelDoc doc;
};

void BM_FillTree(benchmark::State& state) {
    Fixture f;
    CVantrelElementsView view(&f.doc);
    view.resize(300, 600);
    for (auto _ : state) {
        view.FillTree();
        benchmark::DoNotOptimize(view.topLevelItemCount());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FillTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareTreeItems(benchmark::State& state) {
    QTreeWidget tree;
    const QString url = QStringLiteral("http://host1.example.com/path/to/media/12345.flv");
    for (auto _ : state) {
        tree.clear();
        auto* heading = new QTreeWidgetItem(QStringList(QStringLiteral("Video")));
        QList<QTreeWidgetItem*> children;
        children.reserve(kElements);
        for (int i = 0; i < kElements; ++i) children.append(new QTreeWidgetItem(QStringList(url)));
        heading->addChildren(children);
        tree.addTopLevelItem(heading);
        benchmark::DoNotOptimize(tree.topLevelItemCount());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_BareTreeItems)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Widgets without a screen: the figure is the tree's own work.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
