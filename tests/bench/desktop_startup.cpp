// Start-up of the real program to its tray icon (goal: under one second):
// from starting `vantrel` with a fresh home to its icon embedded in the
// tray host. Runs on the private display with a tray host that ./bench
// gives it (tests/gui/with-display.sh --tray).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>
#include <QTest>

#include "GuiTestSupport.h"
#include "support/TestSupport.h"

namespace {

void BM_StartupToTrayIcon(benchmark::State& state) {
    testing_support::TempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.path()));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(home.Sub("cache")));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.Sub("config")));
    env.insert("WINEPREFIX", QString::fromStdString(home.Sub("wine")));
    for (auto _ : state) {
        QProcess program;
        program.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        program.start(QStringLiteral(VANTREL_PATH), {});
        while (gui_testing::FindTrayIcon().isEmpty()) {
            if (clock.elapsed() > 60000 || program.state() == QProcess::NotRunning) {
                state.SkipWithError("no tray icon");
                break;
            }
            QTest::qWait(5);
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        program.kill();
        program.waitForFinished(30000);
        // The next start must not find this instance's icon or lock.
        while (!gui_testing::FindTrayIcon().isEmpty() && clock.elapsed() < 120000) QTest::qWait(20);
    }
}
BENCHMARK(BM_StartupToTrayIcon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (!gui_testing::WaitForTrayHost(30000)) {
        std::fprintf(stderr, "no tray host: run under tests/gui/with-display.sh --tray\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
