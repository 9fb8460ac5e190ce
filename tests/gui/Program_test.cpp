// The real program, run as a user runs it, with a temporary home: one
// instance per session, "Close", Exit from the tray menu, and the whole way
// from a browser that closes to the filled window and to the desktop alert,
// whose link shows the window.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>

#include <csignal>
#include <functional>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "support/ProcessRunner.h"

using namespace desktop_testing;
using gui_testing::RunTool;

namespace {

constexpr int kWait = 60000;

// The program's shown windows named "Vantrel": the main window, or the
// desktop alerts (utility windows that carry the same caption).
QList<QRect> VisibleWindows(bool alerts) {
    QList<QRect> found;
    const QString ids = RunTool("xdotool", {"search", "--onlyvisible", "--name", "^Vantrel$"}, 10000);
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        const QString type = RunTool("xprop", {"-id", id, "_NET_WM_WINDOW_TYPE"}, 10000);
        if (type.contains("_NET_WM_WINDOW_TYPE_UTILITY") != alerts) continue;
        const QString shell = RunTool("xdotool", {"getwindowgeometry", "--shell", id}, 10000);
        int x = -1, y = -1, w = 0, h = 0;
        for (const QString& line : shell.split('\n')) {
            const QString value = line.section('=', 1);
            if (line.startsWith("X=")) x = value.toInt();
            else if (line.startsWith("Y=")) y = value.toInt();
            else if (line.startsWith("WIDTH=")) w = value.toInt();
            else if (line.startsWith("HEIGHT=")) h = value.toInt();
        }
        if (w > 0 && h > 0) found << QRect(x, y, w, h);
    }
    return found;
}

// The program's main window if it is shown: its screen rectangle.
QRect VisibleMainWindow() { return VisibleWindows(false).value(0); }

int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) n += match(image.pixelColor(x, y)) ? 1 : 0;
    }
    return n;
}

// The tree's text colour and the summary page's count lines.
bool TreeText(QColor c) { return c.red() > 220 && c.green() > 220 && c.blue() > 90 && c.blue() < 170; }
bool SummaryCount(QColor c) { return c.red() < 60 && c.green() > 180 && c.blue() > 220; }

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;
    testing_support::TempDir bin;

    QProcessEnvironment Env() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.dir().path()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(home.cache()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.config()));
        env.insert("WINEPREFIX", QString::fromStdString(home.dir().Sub("wine")));
        return env;
    }

    std::unique_ptr<QProcess> Start(const QStringList& args = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(Env());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(VANTREL_PATH), args);
        p->waitForStarted(kWait);
        return p;
    }

    // A start that must end by itself at once; its exit code.
    int RunToEnd(const QStringList& args) {
        auto p = Start(args);
        if (!p->waitForFinished(30000)) {
            p->kill();
            p->waitForFinished();
            return -1;
        }
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    static void Stop(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.kill();
        p.waitForFinished(kWait);
    }

    // The program over the small Firefox cache, with only Firefox watched:
    // browsers of other programs on this machine must not start scans of
    // their own here.
    std::unique_ptr<QProcess> StartWatchingFirefoxOnly() {
        WriteSmallFirefoxCache(home);
        testing_support::WriteFileBytes(home.config() + "/Telvorn Software/Vantrel.conf",
                                        "[Options]\nIE=0\nMaxthon=0\nOpera=0\n");
        return Start();
    }

    // A browser runs for three polls of the watcher (every 2 s), then
    // closes: a watcher slowed by a busy machine still sees it run.
    void RunAndCloseFirefox() {
        const pid_t firefox = testing_support::StartNamedProcess(bin.path(), "firefox");
        QTest::qWait(6500);
        testing_support::EndProcess(firefox);
    }

    std::string PreviewPage() { return testing_support::ReadFileBytes(home.cache() + "/Vantrel/Preview.html"); }

private slots:
    void initTestCase() { QVERIFY(gui_testing::WaitForTrayHost()); }

    void startsWithOnlyItsTrayIconAndOnceOnly() {
        // Another program of the user under the same name, started first:
        // "Close" must end the instance of this session, not that one.
        const pid_t decoy = testing_support::StartNamedProcess(bin.path(), "vantrel");
        auto first = Start();
        QVERIFY2(!gui_testing::WaitForTrayIcon(kWait).isEmpty(), "no tray icon");
        QVERIFY(VisibleMainWindow().isEmpty());

        QCOMPARE(RunToEnd({}), 0);         // a second start ends at once...
        // ...and shows the running instance's window.
        QTRY_VERIFY_WITH_TIMEOUT(!VisibleMainWindow().isEmpty(), kWait);
        QCOMPARE(RunToEnd({"close"}), 0);  // not a close request: only ends itself
        QCOMPARE(first->state(), QProcess::Running);

        QCOMPARE(RunToEnd({"Close"}), 0);
        QVERIFY2(first->state() == QProcess::NotRunning || first->waitForFinished(30000),
                 "Close did not end the running instance");
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);  // asked, it took the Exit path

        QCOMPARE(::kill(decoy, 0), 0);
        QCOMPARE(RunToEnd({"Close"}), 1);  // with none running: starts nothing, ends nothing, says so
        QCOMPARE(::kill(decoy, 0), 0);
        testing_support::EndProcess(decoy);
        QTRY_VERIFY_WITH_TIMEOUT(gui_testing::FindTrayIcon().isEmpty(), kWait);
        // The lock went with the ended process: a new start runs.
        auto again = Start();
        QVERIFY(!gui_testing::WaitForTrayIcon(kWait).isEmpty());
        QCOMPARE(again->state(), QProcess::Running);
        Stop(*again);
        QTRY_VERIFY_WITH_TIMEOUT(gui_testing::FindTrayIcon().isEmpty(), kWait);
    }

    void exitFromTheTrayMenuRemovesTheIconThenEnds() {
        auto program = Start();
        QVERIFY(!gui_testing::WaitForTrayIcon(kWait).isEmpty());
        QElapsedTimer sinceIconGone;
        // Right click opens the tray menu; x is the key of "E&xit" in it.
        const bool gone = gui_testing::ClickTrayIconUntil(
            [&] {
                QTest::qWait(700);
                RunTool("xdotool", {"key", "x"});
                for (int i = 0; i < 20; ++i) {
                    if (gui_testing::FindTrayIcon().isEmpty()) {
                        sinceIconGone.start();
                        return true;
                    }
                    QTest::qWait(100);
                }
                return false;
            },
            3, kWait);
        QVERIFY2(gone, "Exit from the tray menu did not remove the icon");
        QVERIFY2(program->waitForFinished(kWait), "the program did not end after Exit");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY2(sinceIconGone.elapsed() >= 1500, qPrintable(QString::number(sinceIconGone.elapsed())));
        // The options and the layout were saved on the way out.
        const std::string conf = testing_support::ReadFileBytes(home.config() + "/Telvorn Software/Vantrel.conf");
        QVERIFY(conf.find("AppNameVer=Vantrel v 1.1") != std::string::npos);
        QVERIFY(conf.find("WindowGeometry=") != std::string::npos);
    }

    void aNewVersionDiscardsTheSavedLayout_data() {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<bool>("layoutKept");
        QTest::newRow("older version") << "Vantrel v 1.0" << false;
        QTest::newRow("none") << "" << false;
        QTest::newRow("this version") << "Vantrel v 1.1" << true;
    }
    void aNewVersionDiscardsTheSavedLayout() {
        QFETCH(QString, storedVersion);
        QFETCH(bool, layoutKept);
        const std::string conf = home.config() + "/Telvorn Software/Vantrel.conf";
        std::string text = "[General]\n";
        if (!storedVersion.isEmpty()) text += "AppNameVer=" + storedVersion.toStdString() + "\n";
        testing_support::WriteFileBytes(conf, text + "[Workspace]\nWindowGeometry=c2F2ZWQ=\n");
        auto program = Start();
        QVERIFY(!gui_testing::WaitForTrayIcon(kWait).isEmpty());  // start-up is past the check
        Stop(*program);  // killed: it saves nothing on the way out
        QTRY_VERIFY_WITH_TIMEOUT(gui_testing::FindTrayIcon().isEmpty(), kWait);
        const std::string after = testing_support::ReadFileBytes(conf);
        QVERIFY2(after.find("AppNameVer=Vantrel v 1.1") != std::string::npos, after.c_str());
        QCOMPARE(after.find("WindowGeometry=c2F2ZWQ=") != std::string::npos, layoutKept);
    }

    void aClosingBrowserFillsTheWindow() {
        auto program = StartWatchingFirefoxOnly();
        QVERIFY(!gui_testing::WaitForTrayIcon(kWait).isEmpty());
        QVERIFY(gui_testing::ClickTrayIconUntil([] { return !VisibleMainWindow().isEmpty(); }));
        const QRect window = VisibleMainWindow();
        const QRect treeArea(window.x(), window.y() + 90, 540, window.height() - 130);  // below the filter and the column titles
        const QRect paneArea(window.x() + 580, window.y() + 40, window.width() - 590, window.height() - 80);
        auto screen = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };

        // Before any scan the tree has no heading at all.
        QTRY_VERIFY_WITH_TIMEOUT(PreviewPage().find("No scan yet.") != std::string::npos, kWait);
        QTest::qWait(1000);
        const int emptyTree = CountPixels(screen(), treeArea, TreeText);
        gui_testing::SaveScreenScreenshot("e2e-empty");
        QCOMPARE(CountPixels(screen(), paneArea, SummaryCount), 0);

        RunAndCloseFirefox();

        QTRY_VERIFY_WITH_TIMEOUT(PreviewPage().find("Mozilla Firefox") != std::string::npos, kWait);
        QVERIFY(PreviewPage().find("Video files      - 2") != std::string::npos);
        QTRY_VERIFY_WITH_TIMEOUT(CountPixels(screen(), treeArea, TreeText) > emptyTree + 100, kWait);
        gui_testing::SaveScreenScreenshot("e2e-filled");
        QTRY_VERIFY_WITH_TIMEOUT(CountPixels(screen(), paneArea, SummaryCount) > 50, kWait);
        Stop(*program);
    }

    void aClosingBrowserRaisesTheAlertWhoseLinkShowsTheWindow() {
        auto program = StartWatchingFirefoxOnly();
        QVERIFY(!gui_testing::WaitForTrayIcon(kWait).isEmpty());
        QVERIFY(VisibleMainWindow().isEmpty());
        QVERIFY(VisibleWindows(true).isEmpty());

        RunAndCloseFirefox();

        // The alert shows by itself, near the tray, with the window still hidden.
        QRect alert;
        QTRY_VERIFY_WITH_TIMEOUT(!(alert = VisibleWindows(true).value(0)).isEmpty(), kWait);
        QVERIFY(VisibleMainWindow().isEmpty());
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(alert));
        QTest::qWait(1000);  // the fade-in, for the picture
        gui_testing::SaveScreenScreenshot("e2e-alert");

        // Its link sits along the bottom, right of the browser icon. It is
        // clicked until the main window shows: a click can land while the
        // alert is still being laid out on a busy machine.
        const QRect link(alert.left() + 60, alert.bottom() - 24, 180, 14);
        QDeadlineTimer deadline(kWait);
        while (VisibleMainWindow().isEmpty() && !deadline.hasExpired()) {
            QVERIFY(gui_testing::ClickAt(link));
            QTest::qWait(500);
        }
        QVERIFY2(!VisibleMainWindow().isEmpty(), "the alert's link did not show the main window");
        // The link has done what the alert was for: the alert goes.
        QTRY_VERIFY_WITH_TIMEOUT(VisibleWindows(true).isEmpty(), kWait);
        gui_testing::SaveScreenScreenshot("e2e-alert-link");
        Stop(*program);
    }
};

QTEST_MAIN(ProgramTest)
#include "Program_test.moc"
