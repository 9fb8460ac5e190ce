// The main window and its tray icon as a user meets them, in this process:
// hidden start with one tray icon, reveal by a click on the icon, hide on
// close, the three headings, the toolbar and its prompts, a scan by hand that
// fills the tree, a click that previews a Flash file, arrow keys that change
// nothing, Save As, a Chromium scan by hand, and Exit.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "results/DocCommands.h"
#include "results/VantrelElementsView.h"
#include "results/PaneSchemeHandler.h"
#include "results/VantrelView.h"
#include "support/SimpleCacheWriter.h"

using namespace desktop_testing;
using testing_support::ReadFileBytes;

namespace {

constexpr int kWait = 60000;

// The web engine's helper processes this process has started.
int EngineProcesses() {
    int count = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile cmdline(QStringLiteral("/proc/") + QString::fromLatin1(pid.trimmed()) + QStringLiteral("/cmdline"));
            if (!pid.trimmed().isEmpty() && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("QtWebEngineProcess"))
                ++count;
        }
    }
    return count;
}

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;
    testing_support::TempDir saved;
    testing_support::MemoryProfile profile;
    SmallCache cache;
    std::unique_ptr<Desktop> desktop;

    CMainFrame* frame() { return desktop->frame.get(); }
    CVantrelDoc* doc() { return desktop->doc.get(); }
    CVantrelElementsView* tree() { return frame()->ElementsView(); }
    std::string previewPage() { return ReadFileBytes(testing_support::Narrow(doc()->m_previewPath)); }

private slots:
    void initTestCase() {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(gui_testing::WaitForTrayHost());
        cache = WriteSmallFirefoxCache(home);
        // Chromium's default cache, read only by its scan by hand (its
        // watcher is off here).
        testing_support::SimpleCacheWriter chromium;
        auto add = [&](const std::string& url, const std::string& type, const std::string& body) {
            chromium.Add({.key = testing_support::SimpleCacheWriter::KeyOf(url),
                          .head = "HTTP/1.1 200 OK\nContent-Type: " + type,
                          .body = body,
                          .responseTime = 1700000000});
        };
        add("http://127.0.0.1:8000/media/clip.mp4", "video/mp4", Bytes('c', 2000));
        add("http://127.0.0.1:8000/media/tune.mp3", "audio/mpeg", "ID3" + Bytes('t', 800));
        add("http://127.0.0.1:8000/index.html", "text/html", "<html></html>");
        chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
        desktop = std::make_unique<Desktop>(profile);
        QVERIFY(desktop->created);
    }

    void startsHiddenWithOneTrayIconAndTheThreeHeadings() {
        QVERIFY(!frame()->isVisible());
        QVERIFY2(!gui_testing::WaitForTrayIcon(kWait).isEmpty(), "no tray icon");
        QCOMPARE(frame()->TrayIcon().ToolTip(), QStringLiteral("Vantrel"));
        QVERIFY(!frame()->isVisible());

        // No browser has results yet: no heading at all, and the pane says
        // how scans come about.
        QCOMPARE(tree()->Model()->rowCount(), 0);
        QVERIFY2(previewPage().find("No scan yet.") != std::string::npos, previewPage().c_str());
        // A window never shown has no pane: its web engine (and the engine's
        // processes) would weigh on a program that lives in the tray.
        QVERIFY(!frame()->PreviewView());
        QCOMPARE(EngineProcesses(), 0);
    }

    void toolbarMenusAndStatusBar() {
        QStringList texts;
        for (QAction* a : frame()->ToolBar()->actions()) {
            if (!a->isSeparator()) {
                texts << frame()->ToolBar()->widgetForAction(a)->property("text").toString();
                QVERIFY2(!a->icon().isNull(), qPrintable(a->text()));
            }
        }
        QCOMPARE(texts, (QStringList{"Save As...", "Internet Explorer", "Mozilla Firefox", "Opera", "Chromium", "GNOME Web",
                                     "Options", "About", "Gallery"}));
        // Each scan has its hidden menu entry, its prompt and its tooltip.
        const struct {
            int id;
            const char* menuText;
            const char* tip;
        } scans[] = {{ID_SCAN_IE, "&Internet Explorer", "Scan Internet Explorer"},
                     {ID_SCAN_MOZILLA, "&Mozilla", "Scan Mozilla Firefox"},
                     {ID_SCAN_OPERA, "O&pera", "Scan Opera"},
                     {ID_SCAN_CHROMIUM, "&Chromium", "Scan Chromium"},
                     {ID_SCAN_WEBKIT, "&GNOME Web", "Scan GNOME Web"}};
        for (const auto& scan : scans) {
            QAction* entry = nullptr;
            for (QAction* menu : frame()->menuBar()->actions())
                for (QAction* a : menu->menu() ? menu->menu()->actions() : QList<QAction*>())
                    if (a->data().toInt() == scan.id && a->text() == QLatin1String(scan.menuText)) entry = a;
            QVERIFY2(entry, scan.menuText);
            QVERIFY(!entry->icon().isNull());
            QVERIFY(entry->statusTip().startsWith("Scan ") && entry->statusTip().contains("to find all the video"));
            QCOMPARE(entry->toolTip(), QString::fromLatin1(scan.tip));
        }
        QCOMPARE(res::PromptStatusText(ID_SCAN_CHROMIUM),
                 QStringLiteral("Scan Chromium and Google Chrome browser cache to find all the video, music and flash files"));
        QVERIFY(frame()->menuBar()->isHidden());
        QStringList tray;
        for (QAction* a : frame()->TrayMenu()->actions()) tray << (a->isSeparator() ? QString("-") : a->text());
        // The maker's pages only when the build names a site (none by default).
        const QStringList site = CDocCommands::SiteAddress().isEmpty()
                                     ? QStringList()
                                     : QStringList{"&Visit Our Site", "&Download The Last Version", "-"};
        QCOMPARE(tray, (QStringList{"&Vantrel", "-"} + site + QStringList{"&Options", "&About", "-", "E&xit"}));
        for (QAction* a : frame()->TrayMenu()->actions()) QVERIFY(a->isSeparator() || !a->icon().isNull());
        QCOMPARE(frame()->statusBar()->currentMessage(), QStringLiteral("Ready"));
        // A 200-character tooltip is cut to 127.
        CSystemTray longTip;
        longTip.Create(nullptr, QString(200, QLatin1Char('x')), frame()->windowIcon());
        QCOMPARE(longTip.ToolTip().size(), 127);
    }

    void leftClickOnTheTrayIconRevealsTheWindowAndCloseHidesIt() {
        QVERIFY(gui_testing::ClickTrayIconUntil([&] { return frame()->isVisible() && frame()->isActiveWindow(); }));
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isActiveWindow(), kWait);
        QCOMPARE(frame()->Splitter()->sizes().first(), 560);  // room for the columns
        // The pane is made with the window's first showing and starts on the
        // page of a program that has not scanned yet.
        QVERIFY(frame()->PreviewView());
        QTRY_COMPARE_WITH_TIMEOUT(frame()->PreviewView()->url(), CPaneSchemeHandler::UrlOf(doc()->m_previewPath), kWait);
        QVERIFY(previewPage().find("No scan yet. Vantrel scans a browser's cache when the browser closes; or use the toolbar.") !=
                std::string::npos);
        QTest::qWait(500);  // let the pane paint its page before the picture
        gui_testing::SaveScreenshot(frame(), "main-empty");

        frame()->close();
        QVERIFY(!frame()->isVisible());
        QVERIFY(!gui_testing::FindTrayIcon().isEmpty());
        frame()->RevealMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isVisible(), kWait);
    }

    void aManualScanFillsTheTreeWithoutAnAlert() {
        QSignalSpy alerts(frame(), &CMainFrame::detectionAlertDue);
        frame()->OnCommand(ID_SCAN_MOZILLA);
        QTRY_VERIFY_WITH_TIMEOUT(!doc()->IsScanRunning() && !tree()->IsFillPending() && CountIn(tree(), 0) == 2,
                                 kWait);
        QCOMPARE(CountIn(tree(), 1), 1);
        QCOMPARE(CountIn(tree(), 2), 1);
        QCOMPARE(UrlOf(tree(), Child(tree(), 0, 0)), QStringLiteral("http://video.example/clip/a.flv"));
        QCOMPARE(Child(tree(), 0, 0).data().toString(), QStringLiteral("a.flv"));  // the name column
        QCOMPARE(UrlOf(tree(), Child(tree(), 2, 0)), QStringLiteral("http://games.example/d.swf"));
        QCOMPARE(tree()->Model()->HeadingIndex(int(CacheId::Mozilla)).data().toString(), QStringLiteral("Mozilla Firefox"));
        QCOMPARE(tree()->Model()->HeadingIndex(int(CacheId::Mozilla), 0).data().toString(), QStringLiteral("Video (2)"));
        QTRY_VERIFY_WITH_TIMEOUT(previewPage().find("Mozilla Firefox") != std::string::npos, kWait);
        // The user asked: the window shows the result, no alert pops up.
        QTest::qWait(1200);
        QCOMPARE(alerts.size(), 0);
        gui_testing::SaveScreenshot(frame(), "main-filled");
    }

    void aClickOnAFlashFileShowsItsPageAndMakesItCurrent() {
        QSignalSpy shown(frame()->PreviewView(), &CVantrelView::pageShown);
        const QModelIndex swf = Child(tree(), 2, 0);
        ClickItem(tree(), swf);
        QCOMPARE(doc()->m_pSelected, tree()->ElementOf(swf));
        // The movie is copied out of its block file on the preview's worker.
        QTRY_VERIFY_WITH_TIMEOUT(previewPage().find("<object") != std::string::npos, kWait);
        const std::string page = previewPage();
        QVERIFY2(page.find("d.swf") != std::string::npos || page.find(".swf") != std::string::npos, page.c_str());
        QVERIFY(page.find("<embed") != std::string::npos || page.find("<object") != std::string::npos);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kWait);
        QTest::qWait(500);
        gui_testing::SaveScreenshot(frame(), "main-swf");
    }

    void arrowKeysMoveTheHighlightOnly() {
        const CVantrelElement* before = doc()->m_pSelected;
        const std::string page = previewPage();
        const QModelIndex current = tree()->currentIndex();
        tree()->setFocus();
        QTest::keyClick(tree(), Qt::Key_Up);
        QTest::keyClick(tree(), Qt::Key_Up);
        QVERIFY(tree()->currentIndex() != current);
        QTest::keyClick(tree(), Qt::Key_Down);
        QTest::qWait(300);
        QCOMPARE(doc()->m_pSelected, before);
        QCOMPARE(previewPage(), page);
    }

    void saveAsCopiesTheClickedFileByteForByte_data() {
        QTest::addColumn<int>("heading");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedSuggestion");
        QTest::newRow("block-file video") << 0 << "saved.flv" << "a.flv";
        QTest::newRow("second block file, no preview") << 0 << "saved.mp4" << "b.mp4";
        QTest::newRow("separate file") << 1 << "saved.mp3" << "c.mp3";
    }
    void saveAsCopiesTheClickedFileByteForByte() {
        QFETCH(int, heading);
        QFETCH(QString, name);
        QFETCH(QString, expectedSuggestion);
        const QModelIndex item = Child(tree(), heading, name.endsWith("mp4") ? 1 : 0);
        ClickItem(tree(), item);
        QCOMPARE(doc()->m_pSelected, tree()->ElementOf(item));

        const QString target = QString::fromStdString(saved.Sub(name.toStdString()));
        auto suggested = AnswerSaveDialog(target);
        frame()->OnCommand(ID_FILE_SAVE_AS);
        QVERIFY2(suggested->endsWith(expectedSuggestion), qPrintable(*suggested));
        const std::string expected = name.endsWith("flv") ? cache.flv : name.endsWith("mp4") ? cache.mp4 : cache.mp3;
        const std::string copy = ReadFileBytes(target.toStdString());
        QCOMPARE(copy.size(), expected.size());
        QVERIFY(copy == expected);
    }

    void saveAsCancelledOrWithoutCurrentFileCopiesNothing() {
        ClickItem(tree(), Child(tree(), 0, 0));
        const QString target = QString::fromStdString(saved.Sub("cancelled.flv"));
        AnswerSaveDialog(QString());
        frame()->OnCommand(ID_FILE_SAVE_AS);
        QVERIFY(!testing_support::FileExists(target.toStdString()));

        // A heading clears the current file and blanks the pane: no dialog.
        ClickItem(tree(), tree()->Model()->HeadingIndex(int(CacheId::Mozilla), 1));
        QCOMPARE(doc()->m_pSelected, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(previewPage().find("<body bgcolor=#000000>\r\n</body>") != std::string::npos, kWait);
        QElapsedTimer t;
        t.start();
        frame()->OnCommand(ID_FILE_SAVE_AS);  // would block in the dialog if one came
        QVERIFY(t.elapsed() < 5000);
    }

    void aChromiumScanByHandFillsTheTreeFromChromiumsCache() {
        frame()->RevealMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isVisible(), kWait);
        // The toolbar's button, as a user clicks it.
        QAction* button = nullptr;
        for (QAction* a : frame()->ToolBar()->actions())
            if (a->data().toInt() == ID_SCAN_CHROMIUM) button = a;
        QVERIFY(button);
        QWidget* widget = frame()->ToolBar()->widgetForAction(button);
        QVERIFY(widget);
        QTRY_VERIFY_WITH_TIMEOUT(widget->isVisible(), kWait);  // not pushed into the overflow menu
        QTest::mouseClick(widget, Qt::LeftButton);
        const int chromium = int(CacheId::Chromium);
        QTRY_VERIFY_WITH_TIMEOUT(!doc()->IsScanRunning() && !tree()->IsFillPending() &&
                                     tree()->Model()->HeadingIndex(chromium).isValid(),
                                 kWait);
        QCOMPARE(tree()->Model()->rowCount(tree()->Model()->HeadingIndex(chromium, 0)), 1);
        QCOMPARE(tree()->Model()->rowCount(tree()->Model()->HeadingIndex(chromium, 1)), 1);
        QVERIFY(!tree()->Model()->HeadingIndex(chromium, 2).isValid());
        QCOMPARE(UrlOf(tree(), Child(tree(), 0, 0, chromium)), QStringLiteral("http://127.0.0.1:8000/media/clip.mp4"));
        QCOMPARE(UrlOf(tree(), Child(tree(), 1, 0, chromium)), QStringLiteral("http://127.0.0.1:8000/media/tune.mp3"));
        // Firefox's files of the scan before stay under their own heading.
        QVERIFY(tree()->Model()->HeadingIndex(int(CacheId::Mozilla)).isValid());
        QVERIFY(doc()->GetCurrentCacheId() == CacheId::Chromium);
        QTRY_VERIFY_WITH_TIMEOUT(previewPage().find("Chromium") != std::string::npos, kWait);
        QTest::qWait(500);  // let the pane paint its page before the picture
        gui_testing::SaveScreenshot(frame()->ToolBar(), "toolbar");
        gui_testing::SaveScreenshot(frame(), "main-chromium");
    }

    // Hidden for the release delay, the window lets its pane go; shown
    // again it makes a new one that shows the page the document wrote last
    // (here the Chromium scan's summary). Hidden for less, it keeps it.
    void aPaneHiddenForLongIsLetGoAndMadeAgain() {
        CVantrelView* first = frame()->PreviewView();
        QVERIFY(first);
        frame()->SetPreviewReleaseDelay(60 * 60 * 1000);
        frame()->close();
        frame()->RevealMainWindow();
        QCOMPARE(frame()->PreviewView(), first);

        QSignalSpy changes(frame(), &CMainFrame::previewViewChanged);
        frame()->SetPreviewReleaseDelay(50);
        frame()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!frame()->PreviewView(), kWait);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(frame()->Splitter()->widget(1)->objectName(), QStringLiteral("PreviewPlaceholder"));
        frame()->SetPreviewReleaseDelay(60 * 60 * 1000);
        frame()->RevealMainWindow();
        QVERIFY(frame()->PreviewView());
        QCOMPARE(changes.size(), 2);
        QCOMPARE(frame()->Splitter()->count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(frame()->PreviewView()->url(), CPaneSchemeHandler::UrlOf(doc()->m_previewPath), kWait);
        QVERIFY(previewPage().find("Chromium") != std::string::npos);
        // The new pane has the room the old one had, beside the tree.
        QTRY_VERIFY_WITH_TIMEOUT(frame()->PreviewView()->isVisible() && frame()->PreviewView()->width() > 100, kWait);
        QVERIFY(frame()->PreviewView()->width() > frame()->width() / 3);
        QTest::qWait(500);
        gui_testing::SaveScreenshot(frame(), "main-pane-made-again");
    }

    void minimisingHidesAndRevealRestores() {
        frame()->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!frame()->isVisible(), kWait);
        frame()->RevealMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isVisible() && !frame()->isMinimized(), kWait);
    }

    void exitRemovesTheIconAtOnceAndFinishesAboutThreeSecondsLater() {
        QSignalSpy finished(frame(), &CMainFrame::exitFinished);
        QElapsedTimer t;
        t.start();
        frame()->OnExit();
        QVERIFY(!frame()->isVisible());
        QVERIFY(!frame()->TrayIcon().IsShown());
        QTRY_VERIFY_WITH_TIMEOUT(gui_testing::FindTrayIcon().isEmpty(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWait);
        QVERIFY2(t.elapsed() >= 2500, qPrintable(QString::number(t.elapsed())));
        for (BrowserId id : {BrowserIE, BrowserFirefox, BrowserOpera, BrowserMaxthon, BrowserChromium})
            QVERIFY(!frame()->Coordinator().Watcher(id).IsThreadAlive());
        desktop.reset();
    }
};

QTEST_MAIN(MainFrameTest)
#include "MainFrame_test.moc"
