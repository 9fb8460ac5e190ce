// The main frame's alerts and its Options command over a real document.
// Alerts: a scan that fills the lists raises one alert naming Firefox and the
// counts; ticks with unchanged sizes raise none; a later scan that changed a
// size raises a new one; its link reveals the main window; with
// "ShowTrayMessage" off no alert window appears at all. Options: after OK the
// watchers follow the browser boxes; Cancel changes nothing.
#include <ctime>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "settings/OptionsDlg.h"
#include "shell/VantrelDesktopAlertWnd.h"
#include "watch/VantrelMain.h"

using namespace testing_support;

namespace {

constexpr int kWait = 60000;

// A Firefox cache in the home's default place with this many videos and
// Flash movies (and a page that is no media).
// freshVideos more videos are cached now; the others long ago.
void WriteFirefoxCache(const FakeHome& home, int videos, int swfs, int freshVideos = 0) {
    FirefoxCacheWriter w;
    std::uint32_t hash = 0x10000001;
    for (int i = 0; i < videos; ++i)
        w.Add({.hash = hash++, .url = "http://v.example/" + std::to_string(i) + ".flv", .mime = "video/x-flv",
               .data = "FLV\x01" + std::string(300, char('a' + i))});
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    for (int i = 0; i < freshVideos; ++i)
        w.Add({.hash = hash++, .url = "http://v.example/new" + std::to_string(i) + ".flv", .mime = "video/x-flv",
               .data = "FLV\x01" + std::string(300, char('A' + i)), .time = now});
    for (int i = 0; i < swfs; ++i)
        w.Add({.hash = hash++, .url = "http://g.example/" + std::to_string(i) + ".swf",
               .mime = "application/x-shockwave-flash", .data = "FWS\x09" + std::string(300, char('k' + i))});
    w.Add({.hash = hash++, .url = "http://www.example/", .mime = "text/html", .data = "<html></html>"});
    w.WriteTo(home.cache() + "/mozilla/firefox/abc.default/Cache");
}

QList<CVantrelDesktopAlertWnd*> OpenAlerts() {
    QList<CVantrelDesktopAlertWnd*> alerts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<CVantrelDesktopAlertWnd*>(w)) alerts << alert;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* alert = qobject_cast<CVantrelDesktopAlertWnd*>(w); alert && !alerts.contains(alert)) alerts << alert;
    return alerts;
}

// The alert among those open that has not been seen before.
CVantrelDesktopAlertWnd* NewAlert(const QList<QPointer<CVantrelDesktopAlertWnd>>& seen) {
    for (CVantrelDesktopAlertWnd* alert : OpenAlerts()) {
        bool known = false;
        for (const auto& s : seen) known = known || s == alert;
        if (!known) return alert;
    }
    return nullptr;
}

// Runs a command that shows a modal dialog of type T and acts on the dialog
// from inside its modal loop. True when the dialog was shown.
template <class T>
bool WithModal(const std::function<void()>& command, const std::function<void(T*)>& act) {
    bool shown = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || shown) return;
        shown = true;
        poll.stop();
        act(dialog);
    });
    poll.start();
    command();
    return shown;
}

}  // namespace

class MainFrameDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void closedBrowsersRaiseAlertsOfWhatIsNew() {
        FakeHome home;
        MemoryProfile profile;
        WriteFirefoxCache(home, 2, 1);
        desktop_testing::Desktop desktop(profile);  // no watchers: other tests' processes start no scans
        QVERIFY(desktop.created);
        CVantrelDoc* doc = desktop.doc.get();
        CMainFrame* frame = desktop.frame.get();
        QSignalSpy due(frame, &CMainFrame::detectionAlertDue);
        QList<QPointer<CVantrelDesktopAlertWnd>> seen;

        // Firefox closes for the first time: every file is new.
        doc->StartOrQueueScan(CacheId::Mozilla, false);
        QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, kWait);
        QPointer<CVantrelDesktopAlertWnd> first = NewAlert(seen);
        QVERIFY(first);
        seen << first;
        first->SetAutoCloseTime(0);  // kept for the rest of the test
        QCOMPARE(first->GetText(), QString("Web Browser: Mozilla Firefox\nVantrel has detected the following:\n"
                                           "\nVideo files      - 2\nSWF files         - 1"));
        QVERIFY(!frame->isVisible());

        // Ticks after the scan raise nothing, and once the scan is over the
        // timer sleeps until the next one wakes it.
        QTest::qWait(2000);
        QCOMPARE(due.count(), 1);
        QVERIFY(!NewAlert(seen));
        QTRY_VERIFY_WITH_TIMEOUT(!frame->IsTimerRunning(), kWait);

        // A second close after two more videos were watched: the alert
        // counts those two and says how many it had seen before.
        doc->WaitForScan();
        QTest::qWait(1100);  // cached in a later second than the scan before
        WriteFirefoxCache(home, 2, 1, 2);
        doc->StartOrQueueScan(CacheId::Mozilla, false);
        QTRY_COMPARE_WITH_TIMEOUT(due.count(), 2, kWait);
        QPointer<CVantrelDesktopAlertWnd> second = NewAlert(seen);
        QVERIFY(second);
        seen << second;
        second->SetAutoCloseTime(0);
        QCOMPARE(second->GetText(), QString("Web Browser: Mozilla Firefox\nVantrel has detected the following:\n"
                                            "\nVideo files      - 2\nand 3 seen before"));
        QVERIFY(first);  // the first is still there: each lives on its own
        // The window lists all five files, old and new.
        QCOMPARE(doc->KeptList(CacheId::Mozilla, 0).Size(), 4u);
        QCOMPARE(doc->KeptList(CacheId::Mozilla, 2).Size(), 1u);

        // A close with nothing new raises no alert.
        doc->WaitForScan();
        doc->StartOrQueueScan(CacheId::Mozilla, false);
        doc->WaitForScan();
        QTest::qWait(1500);
        QCOMPARE(due.count(), 2);

        // Its link reveals the main window, and the alert goes.
        QTRY_COMPARE_WITH_TIMEOUT(second->GetState(), CVantrelDesktopAlertWnd::State::Shown, kWait);
        QPushButton* link = second->GetLinkButton();
        QDeadlineTimer deadline(kWait);
        while (!frame->isVisible() && !deadline.hasExpired()) {
            QVERIFY(gui_testing::ClickAt(QRect(link->mapToGlobal(QPoint(0, 0)), link->size())));
            QTRY_VERIFY_WITH_TIMEOUT(frame->isVisible() || deadline.hasExpired(), 5000);
        }
        QVERIFY(frame->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), kWait);
        gui_testing::SaveScreenScreenshot("alert-link-revealed-main-window");

        // A scan from the toolbar shows its result in the window, not in an alert.
        delete first;
        QTest::qWait(1100);
        WriteFirefoxCache(home, 2, 1, 3);
        doc->StartMozillaScan();
        doc->WaitForScan();
        QTest::qWait(1500);
        QCOMPARE(due.count(), 2);
        QVERIFY(OpenAlerts().isEmpty());

        // With the option off a due alert shows nothing.
        doc->m_settings.m_showTrayMessage = false;
        QTest::qWait(1100);
        WriteFirefoxCache(home, 2, 1, 4);
        doc->StartOrQueueScan(CacheId::Mozilla, false);
        QTRY_COMPARE_WITH_TIMEOUT(due.count(), 3, kWait);
        QCoreApplication::processEvents();
        QVERIFY(OpenAlerts().isEmpty());
    }

    void optionsOkMakesTheWatchersFollowAndCancelChangesNothing() {
        FakeHome home;
        MemoryProfile profile;
        desktop_testing::Desktop desktop(profile);  // every browser off
        QVERIFY(desktop.created);
        CMainFrame* frame = desktop.frame.get();
        CBrowserActivity& firefox = frame->Coordinator().Watcher(BrowserFirefox);
        // The watcher looks at no real processes here.
        firefox.SetProcessWalk([](const CBrowserActivity::NameVisitor&) { return true; });
        QVERIFY(!firefox.IsThreadAlive());

        auto setFirefox = [&](bool on, bool ok) {
            return WithModal<COptionsDlg>([&] { frame->OnCommand(ID_OPTIONS); }, [&](COptionsDlg* dlg) {
                qobject_cast<QAbstractButton*>(dlg->GetDlgItem(IDC_USE_MOZILLA))->setChecked(on);
                if (ok) {
                    QTest::mouseClick(dlg->GetDlgItem(IDOK), Qt::LeftButton);
                } else {
                    QTest::keyClick(dlg, Qt::Key_Escape);
                }
            });
        };
        QVERIFY(setFirefox(true, false));  // Cancel: still off
        QVERIFY(!desktop.doc->m_settings.m_useMozilla);
        QVERIFY(!firefox.IsThreadAlive());

        QVERIFY(setFirefox(true, true));
        QVERIFY(desktop.doc->m_settings.m_useMozilla);
        QCOMPARE(profile.Raw(L"Options", L"Mozilla"), std::optional<std::wstring>(L"1"));
        QTRY_VERIFY_WITH_TIMEOUT(firefox.IsThreadAlive(), kWait);

        QVERIFY(setFirefox(false, true));
        QCOMPARE(profile.Raw(L"Options", L"Mozilla"), std::optional<std::wstring>(L"0"));
        QTRY_VERIFY_WITH_TIMEOUT(!firefox.IsThreadAlive(), kWait);
    }
};

QTEST_MAIN(MainFrameDialogsTest)
#include "MainFrameDialogs_test.moc"
