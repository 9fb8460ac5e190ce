// Exit while a scan of a large cache runs, fifty times over: the window and
// its views go while the worker still fills the lists and calls them. No
// crash, no hang, and no watcher or scan thread is left behind.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "res/Resource.h"

using namespace desktop_testing;

class ExitDuringScanTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;

private slots:
    void exitDuringAScanNeitherCrashesNorHangs() {
        WriteLargeFirefoxCache(home, 20000);
        // How long a whole scan takes here and now: the exits below come at
        // fractions of it, so that they meet a running scan however fast
        // scanning is on this machine.
        // The fastest of three: the first scan of a process pays for more
        // than the later ones do.
        qint64 scanMs = 0;
        for (int timing = 0; timing < 3; ++timing) {
            testing_support::MemoryProfile profile;
            auto desktop = std::make_unique<Desktop>(profile);
            QVERIFY(desktop->created);
            QElapsedTimer scan;
            scan.start();
            desktop->frame->OnCommand(ID_SCAN_MOZILLA);
            // Looked at every millisecond or so: the waits below are parts
            // of this time.
            while (desktop->doc->IsScanRunning() && scan.elapsed() < 60000) QTest::qWait(1);
            QVERIFY(!desktop->doc->IsScanRunning());
            scanMs = timing == 0 ? scan.elapsed() : std::min(scanMs, scan.elapsed());
        }
        int exitsDuringScan = 0;
        for (int round = 0; round < 50; ++round) {
            testing_support::MemoryProfile profile;
            auto desktop = std::make_unique<Desktop>(profile);
            QVERIFY(desktop->created);
            CMainFrame* frame = desktop->frame.get();
            frame->SetExitPause(20);
            QSignalSpy finished(frame, &CMainFrame::exitFinished);

            frame->OnCommand(ID_SCAN_MOZILLA);
            // Exits at different points of the first half of a scan, which a
            // scan that runs faster than the one timed still reaches.
            QTest::qWait(static_cast<int>((round % 5) * scanMs / 10));
            if (desktop->doc->IsScanRunning()) ++exitsDuringScan;
            frame->OnExit();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
            for (BrowserId id : {BrowserIE, BrowserFirefox, BrowserOpera, BrowserMaxthon, BrowserChromium})
                QVERIFY(!frame->Coordinator().Watcher(id).IsThreadAlive());

            QElapsedTimer teardown;
            teardown.start();
            desktop.reset();  // waits for the scan; must not wait for ever
            QVERIFY2(teardown.elapsed() < 60000, qPrintable(QString::number(teardown.elapsed())));
        }
        qInfo("%d of 50 exits came while the scan ran", exitsDuringScan);
        // The loop means nothing unless most exits met a running scan.
        QVERIFY2(exitsDuringScan >= 25, qPrintable(QString::number(exitsDuringScan)));
    }
};

QTEST_MAIN(ExitDuringScanTest)
#include "ExitDuringScan_test.moc"
