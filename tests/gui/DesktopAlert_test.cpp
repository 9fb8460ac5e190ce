// The desktop alert after a scan: its text and icon for each browser, its
// window settings, the link, closing by itself (not while hovered), several
// at once, its place beside the notification-area icon, and that it never
// takes the keyboard focus.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include <ctime>
#include <memory>
#include <optional>

#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "shell/DialogResources.h"
#include "shell/VantrelDesktopAlertWnd.h"
#include "support/ScanDoc.h"
#include "support/TestSupport.h"
#include "watch/VantrelMain.h"

using namespace testing_support;

namespace {

// Time limit in milliseconds for every wait in this file, used by WaitShown's deadline and the
// QTRY timeouts. It is long so that a slow or busy X server fails no test, while a real hang still
// ends.
constexpr int kWait = 60000;

// Seconds since the epoch as a 64-bit count, the unit in which the fake cache entries carry their
// times.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Which browser's close the Scanned fixture acts out. None skips the scan and fills the lists
// directly, which leaves the alert without a browser name.
enum class Scan { None, IE, Maxthon, Firefox, Opera, Chromium, Brave };

// Entries a scan will list: `video` FLVs, `sound` MP3s, `swf` SWFs, all newer
// than any last-scan time.
std::vector<FakeReader::Entry> Entries(int video, int sound, int swf) {
    // Entries(3, 0, 2), for example, gives three FLVs, two SWFs and the HTML page: six entries, of
    // which five are listed.
    std::vector<FakeReader::Entry> entries;
    // 100000 seconds, about 28 hours, past the present, so each entry counts as new against
    // whatever last-scan time the profile holds.
    const std::int64_t time = Now() + 100000;
    for (int i = 0; i < video; ++i) entries.push_back({L"http://h/v" + std::to_wstring(i) + L".flv", L"video/x-flv", CT_UNKNOWN, time});
    for (int i = 0; i < sound; ++i) entries.push_back({L"http://h/s" + std::to_wstring(i) + L".mp3", L"audio/mpeg", CT_UNKNOWN, time});
    for (int i = 0; i < swf; ++i)
        entries.push_back({L"http://h/f" + std::to_wstring(i) + L".swf", L"application/x-shockwave-flash", CT_UNKNOWN, time});
    entries.push_back({L"http://h/page.html", L"text/html", CT_UNKNOWN, time});  // never listed
    return entries;
}

// A document with fake readers, scanned the way a browser's close scans it.
struct Scanned {
    // doc is built from profile, so it works only because the members are declared home, profile,
    // doc: members are constructed in declaration order, not in the order of an initializer list.
    Scanned(Scan scan, int video, int sound, int swf) : doc(profile) {
        // The None rows expect "Web Browser: " with nothing after it and IDI_ALERT_NONE, because
        // this path returns before any reader or coordinator is involved.
        if (scan == Scan::None) {
            // Lists filled without a scan: there is no current reader.
            for (int i = 0; i < video; ++i) doc.m_videoList.Add(std::make_unique<CVantrelElement>(nullptr));
            for (int i = 0; i < sound; ++i) doc.m_soundList.Add(std::make_unique<CVantrelElement>(nullptr));
            for (int i = 0; i < swf; ++i) doc.m_swfList.Add(std::make_unique<CVantrelElement>(nullptr));
            return;
        }
        // Brave has no fixed id and is found in the browser table by its key. Every Scan value not
        // named here, which is only Chromium, falls through to BrowserChromium.
        const std::size_t id = scan == Scan::IE        ? BrowserIE
                               : scan == Scan::Maxthon ? BrowserMaxthon
                               : scan == Scan::Firefox ? BrowserFirefox
                               : scan == Scan::Opera   ? BrowserOpera
                               : scan == Scan::Brave   ? *CBrowserTable::Find(L"brave")
                                                       : BrowserChromium;
        // Maxthon shares the IE reader and Brave shares the Chromium one. This is why the Maxthon
        // row expects the IE icon and the Brave row the Chromium icon.
        FakeReader& reader = id == BrowserFirefox                        ? doc.mozilla
                             : id == BrowserOpera                        ? doc.opera
                             : id == BrowserIE || id == BrowserMaxthon ? doc.ie
                                                                         : doc.chromium;
        reader.entries = Entries(video, sound, swf);
        // The browsers read by profile have their folders: a close of one
        // with none scans nothing.
        for (const char* folder : {"/mozilla/firefox/a.default/cache2/entries", "/chromium/Default/Cache/Cache_Data",
                                   "/BraveSoftware/Brave-Browser/Default/Cache/Cache_Data"})
            MakeFolders(home.cache() + folder);
        // A local coordinator closes the browser, as the program's watcher would, and starts the
        // scan on the document's readers.
        CVantrelMain coordinator;
        coordinator.SetDocument(&doc);
        coordinator.OnBrowserClosed(static_cast<std::int32_t>(id));
        // Blocks until the scan ends, so the lists are complete before any test reads them.
        doc.WaitForScan();
    }
    // Declared first so that it outlives profile and doc, which are destroyed in reverse order.
    FakeHome home;
    MemoryProfile profile;
    ScanDoc doc;
};

// Polls every 20 ms until the alert reports Shown, for example once its fade-in ends. It returns
// false when the deadline passes, or when the alert is deleted first, because the QPointer then
// reads null.
bool WaitShown(const QPointer<CVantrelDesktopAlertWnd>& alert) {
    QDeadlineTimer deadline(kWait);
    while (alert && alert->GetState() != CVantrelDesktopAlertWnd::State::Shown) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
    // Shown alone is not enough: the window must also be visible on screen.
    return !alert.isNull() && alert->isVisible();
}

// Finds the alerts among the top-level widgets. An alert counts as a window even though it has the
// frame as parent, so alerts of any frame are found.
QList<CVantrelDesktopAlertWnd*> OpenAlerts() {
    QList<CVantrelDesktopAlertWnd*> alerts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<CVantrelDesktopAlertWnd*>(w)) alerts << alert;
    return alerts;
}

void CloseAll() {
    // Deleting the alerts nulls every QPointer a test still holds to them.
    for (CVantrelDesktopAlertWnd* alert : OpenAlerts()) delete alert;
}

}  // namespace

class DesktopAlertTest : public QObject {
    Q_OBJECT

private slots:
    // The pointer is moved off every alert before each test, since a pointer resting on an alert
    // keeps it open (see staysOpenWhileThePointerRestsOnIt).
    void init() { QCursor::setPos(0, 0); }
    // Alerts whose auto-close was turned off would otherwise survive into the next test and break
    // its OpenAlerts count.
    void cleanup() { CloseAll(); }

    // The expected text is the browser line, then the heading, then one line for each category
    // whose count is above zero. In the IE row, 3 videos, 0 sounds and 2 SWFs give Video and SWF
    // lines but no Sound line.
    void textAndIconNameTheScannedBrowser_data() {
        QTest::addColumn<int>("scan");
        QTest::addColumn<int>("video");
        QTest::addColumn<int>("sound");
        QTest::addColumn<int>("swf");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("shot");
        const QString head = "Vantrel has detected the following:\n";
        QTest::newRow("IE") << int(Scan::IE) << 3 << 0 << 2
                            << "Web Browser: Internet Explorer\n" + head + "\nVideo files      - 3\nSWF files         - 2"
                            << IDI_ALERT_IE << "alert-ie";
        QTest::newRow("Maxthon scans the IE cache") << int(Scan::Maxthon) << 12 << 3 << 0
                            << "Web Browser: Maxthon\n" + head + "\nVideo files      - 12\nSound files     - 3"
                            << IDI_ALERT_IE << "alert-maxthon";
        QTest::newRow("Firefox") << int(Scan::Firefox) << 0 << 12 << 3
                            << "Web Browser: Firefox\n" + head + "\nSound files     - 12\nSWF files         - 3"
                            << IDI_ALERT_FIREFOX << "alert-firefox";
        QTest::newRow("Opera, SWF only") << int(Scan::Opera) << 0 << 0 << 3
                            << "Web Browser: Opera\n" + head + "\nSWF files         - 3" << IDI_ALERT_OPERA << "alert-opera";
        QTest::newRow("Chromium") << int(Scan::Chromium) << 2 << 1 << 0
                            << "Web Browser: Chromium\n" + head + "\nVideo files      - 2\nSound files     - 1"
                            << IDI_ALERT_CHROMIUM << "alert-chromium";
        QTest::newRow("Brave, of the Chromium family") << int(Scan::Brave) << 1 << 0 << 0
                            << "Web Browser: Brave\n" + head + "\nVideo files      - 1"
                            << IDI_ALERT_CHROMIUM << "alert-brave";
        QTest::newRow("no scan yet") << int(Scan::None) << 3 << 12 << 12
                            << "Web Browser: \n" + head + "\nVideo files      - 3\nSound files     - 12\nSWF files         - 12"
                            << IDI_ALERT_NONE << "alert-no-scan";
        // With nothing found only the two heading lines remain. The empty shot name means no
        // screenshot is saved.
        QTest::newRow("nothing found") << int(Scan::Firefox) << 0 << 0 << 0
                            << "Web Browser: Firefox\n" + head << IDI_ALERT_FIREFOX << "";
    }
    void textAndIconNameTheScannedBrowser() {
        QFETCH(int, scan);
        QFETCH(int, video);
        QFETCH(int, sound);
        QFETCH(int, swf);
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(QString, shot);
        Scanned scanned(Scan(scan), video, sound, swf);
        // A video count equal to the requested one shows the scan listed each FLV and left the
        // HTML page out.
        QCOMPARE(int(scanned.doc.m_videoList.Size()), video);

        // The text and icon are composed apart from any window, so they are checked before the
        // alert exists.
        const DetectionAlertContent content = ComposeDetectionAlert(scanned.doc);
        QCOMPARE(QString::fromStdWString(content.text), text);
        QCOMPARE(content.iconId, icon);
        QVERIFY(!dialog_res::Pixmap(icon, 32).isNull());  // the art is there

        QWidget frame;
        // ShowDetectionAlert can return null (see noAlertWhenTheOptionIsOff), so the pointer is
        // checked before use.
        QPointer<CVantrelDesktopAlertWnd> alert = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(alert);
        QCOMPARE(alert->GetText(), text);
        QVERIFY(WaitShown(alert));
        // Exactly one alert: cleanup has removed the alerts of earlier rows.
        QCOMPARE(OpenAlerts().size(), 1);
        if (!shot.isEmpty()) gui_testing::SaveScreenshot(alert, shot);
    }

    void windowSettingsAndCaption() {
        Scanned scanned(Scan::IE, 1, 0, 0);
        QWidget frame;
        QPointer<CVantrelDesktopAlertWnd> alert = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(alert);
        QCOMPARE(alert->GetAnimationType(), int(CVantrelDesktopAlertWnd::Fade));
        QCOMPARE(alert->GetAnimationSpeed(), 66);
        QCOMPARE(alert->GetTransparency(), 200);
        QCOMPARE(alert->GetSmallCaption(), false);
        QCOMPARE(alert->GetAutoCloseTime(), 8000);
        QCOMPARE(alert->GetCaptionText(), QString("Vantrel"));
        QCOMPARE(alert->GetLinkButton()->text(), QString("Click here to preview and save these files"));
        QVERIFY(alert->m_pMainFrame == &frame);
        QVERIFY(alert->parentWidget() == &frame);  // owned by the main frame
        const Qt::WindowFlags flags = alert->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);  // no taskbar entry
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(flags & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(WaitShown(alert));
        // 200 / 255 is about 0.784. QCOMPARE on doubles compares fuzzily, so the ratio passes as
        // written.
        QCOMPARE(alert->windowOpacity(), 200 / 255.0);  // faded in to its transparency
        // What a window manager reads: a utility window of the frame (no
        // taskbar entry), kept above others, never given the input focus,
        // drawn at 200/255.
        QApplication::sync();
        const QString props = gui_testing::RunTool("xprop", {"-id", QString::number(alert->winId())});
        QVERIFY2(props.contains(QRegularExpression("_NET_WM_WINDOW_TYPE\\(ATOM\\) = _NET_WM_WINDOW_TYPE_UTILITY")), qPrintable(props));
        QVERIFY(props.contains(QRegularExpression("_NET_WM_STATE\\(ATOM\\) = .*_NET_WM_STATE_ABOVE")));
        QVERIFY(props.contains(QString("WM_TRANSIENT_FOR(WINDOW): window id # 0x%1").arg(frame.winId(), 0, 16)));
        QVERIFY(props.contains("Client accepts input or input focus: False"));
        // The opacity cardinal scales 0 to 1 onto 0 to 0xffffffff. 4294967295 is 255 × 16843009,
        // so 200/255 of it is exactly 3368601800.
        QVERIFY(props.contains(QString("_NET_WM_WINDOW_OPACITY(CARDINAL) = %1").arg(qRound64(200 / 255.0 * 0xffffffffu))));
    }

    void noAlertWhenTheOptionIsOff() {
        Scanned scanned(Scan::Opera, 2, 2, 2);
        scanned.doc.m_settings.m_showTrayMessage = false;
        QWidget frame;
        // With the option off nothing is made. The wait below checks that no alert appears later
        // either.
        QVERIFY(!CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame));
        QTest::qWait(200);
        QVERIFY(OpenAlerts().isEmpty());
    }

    void linkRevealsTheMainWindowAndClosesTheAlert() {
        Scanned scanned(Scan::Firefox, 2, 0, 0);
        QWidget frame;
        frame.resize(400, 300);
        QPointer<CVantrelDesktopAlertWnd> alert = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        int reveals = 0;
        // The frame is the connection's context, so the lambda is dropped with the frame.
        connect(alert, &CVantrelDesktopAlertWnd::revealMainWindowRequested, &frame, [&] {
            ++reveals;
            frame.show();
            frame.raise();
        });
        QVERIFY(WaitShown(alert));
        alert->SetAutoCloseTime(0);  // a busy machine must not close it under the click
        QPushButton* link = alert->GetLinkButton();
        // Taken once in global coordinates: the alert does not move while shown.
        const QRect linkRect(link->mapToGlobal(QPoint(0, 0)), link->size());
        // A real click through the X server, until it has arrived.
        QDeadlineTimer deadline(kWait);
        // A click can be lost while the window is still being mapped, so it is repeated, waiting
        // up to 5 s after each one, until the slot has run or kWait is spent.
        while (reveals == 0 && !deadline.hasExpired()) {
            QVERIFY(gui_testing::ClickAt(linkRect));
            QTRY_VERIFY_WITH_TIMEOUT(reveals > 0 || deadline.hasExpired(), 5000);
        }
        QVERIFY(reveals > 0);
        QTRY_VERIFY_WITH_TIMEOUT(frame.isVisible(), kWait);
        // The link has done its work: the alert goes by itself.
        QTRY_VERIFY_WITH_TIMEOUT(alert.isNull(), kWait);

        // Without a main frame the link does nothing, and the alert stays.
        QPointer<CVantrelDesktopAlertWnd> another = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(WaitShown(another));
        another->m_pMainFrame = nullptr;
        const int before = reveals;
        // With no main frame, OnClickLinkButton returns false, and the alert stays in the Shown
        // state.
        QCOMPARE(another->OnClickLinkButton(ID_ALERT_LINK), false);
        QCOMPARE(reveals, before);
        QCOMPARE(another->GetState(), CVantrelDesktopAlertWnd::State::Shown);
    }

    void closesByItselfAfterEightSeconds() {
        Scanned scanned(Scan::IE, 0, 1, 0);
        QWidget frame;
        QElapsedTimer since;
        // Timed from before creation, so the 8000 ms include the fade-in. Elapsed time below 8000
        // would mean the alert closed before its auto-close time.
        since.start();
        QPointer<CVantrelDesktopAlertWnd> alert = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(WaitShown(alert));
        QTRY_VERIFY_WITH_TIMEOUT(alert.isNull(), kWait);
        QVERIFY2(since.elapsed() >= 8000, qPrintable(QString::number(since.elapsed())));
    }

    void closeButtonClosesIt() {
        Scanned scanned(Scan::IE, 0, 1, 0);
        QWidget frame;
        QPointer<CVantrelDesktopAlertWnd> alert = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(WaitShown(alert));
        alert->GetCloseButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(alert.isNull(), kWait);
    }

    void staysOpenWhileThePointerRestsOnIt() {
        QWidget frame;
        // Made directly, without a document, so that its close time and animation can be set
        // before it is created.
        QPointer<CVantrelDesktopAlertWnd> alert = new CVantrelDesktopAlertWnd;
        // No animation, so it is shown at once and nothing fades while the pointer is moved.
        alert->SetAnimationType(CVantrelDesktopAlertWnd::NoAnimation);
        alert->SetAutoCloseTime(300);
        CVantrelDesktopAlertInfo info;
        info.text = "hovered";
        info.linkText = "link";
        // The pointer is put on it before it can close.
        alert->SetAutoCloseTime(0);
        QVERIFY(alert->Create(&frame, info));
        QVERIFY(WaitShown(alert));
        const QPoint centre = alert->frameGeometry().center();
        QCursor::setPos(centre);
        // QCursor::setPos goes through the X server, so the test waits until the pointer has
        // really arrived.
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), centre, kWait);
        // The short close time returns only once the pointer rests on the alert, so any close from
        // here on would come while hovered.
        alert->SetAutoCloseTime(300);
        QTest::qWait(3000);  // ten times its close time
        QVERIFY(alert);
        // Once the pointer leaves, the 300 ms close applies again and the alert goes.
        QCursor::setPos(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(alert.isNull(), kWait);
    }

    void severalAlertsLiveSideBySide() {
        Scanned scanned(Scan::Opera, 0, 0, 4);
        QWidget frame;
        QList<QPointer<CVantrelDesktopAlertWnd>> alerts;
        // All four come from the same document, so any difference between them is in where they
        // are placed.
        for (int i = 0; i < 4; ++i) alerts << CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        for (auto& alert : alerts) {
            QVERIFY(WaitShown(alert));
            // Auto-close is turned off for each one, so none goes during the geometry checks.
            alert->SetAutoCloseTime(0);
        }
        QCOMPARE(OpenAlerts().size(), 4);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        for (int i = 0; i < alerts.size(); ++i) {
            QVERIFY(screen.contains(alerts[i]->frameGeometry()));
            // Each pair is compared once, j > i: six pairs for four alerts.
            for (int j = i + 1; j < alerts.size(); ++j)
                QVERIFY2(!alerts[i]->frameGeometry().intersects(alerts[j]->frameGeometry()), "alerts on top of each other");
        }
        gui_testing::SaveScreenScreenshot("alerts-several");

        // Closing one leaves the others.
        alerts[1]->GetCloseButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(alerts[1].isNull(), kWait);
        QVERIFY(alerts[0] && alerts[2] && alerts[3]);
        // A new one takes the free place.
        QPointer<CVantrelDesktopAlertWnd> next = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(WaitShown(next));
        // The new alert is checked against the three alerts that remain.
        for (int i : {0, 2, 3}) QVERIFY(!next->frameGeometry().intersects(alerts[i]->frameGeometry()));
    }

    void placedBesideTheNotificationAreaIcon() {
        Scanned scanned(Scan::IE, 1, 0, 0);
        QWidget frame;
        // Without a known icon place: the work area's bottom-right corner.
        QPointer<CVantrelDesktopAlertWnd> corner = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(WaitShown(corner));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(area.contains(corner->frameGeometry()));
        // Within 20 px of the available area's right and bottom edges, the area that excludes
        // panels.
        QVERIFY(area.right() - corner->frameGeometry().right() < 20);
        QVERIFY(area.bottom() - corner->frameGeometry().bottom() < 20);
        // Deleted so that it does not hold the corner place when the next alert is placed.
        delete corner;

        // No tray icon can be shown until a notification-area host is running.
        QVERIFY(gui_testing::WaitForTrayHost());
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::darkBlue);
        QSystemTrayIcon tray{QIcon(pixmap)};
        tray.show();
        const QRect icon = gui_testing::WaitForTrayIcon();
        QVERIFY(!icon.isEmpty());
        // With the icon's rectangle passed in, placement follows the icon instead of the corner.
        QPointer<CVantrelDesktopAlertWnd> alert = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame, icon);
        QVERIFY(WaitShown(alert));
        const QRect placed = alert->frameGeometry();
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(placed));
        // Above the icon, less than 20 px over it, and overlapping its columns or starting at most
        // 20 px to their left.
        QVERIFY2(placed.bottom() < icon.top(), "the alert covers the icon");
        QVERIFY2(icon.top() - placed.bottom() < 20, "the alert is far from the icon");
        QVERIFY(placed.left() <= icon.right() && placed.right() >= icon.left() - 20);
        gui_testing::SaveScreenScreenshot("alert-beside-tray");
    }

    void neverTakesTheKeyboardFocus() {
        QWidget typing;
        auto* edit = new QLineEdit(&typing);
        typing.resize(300, 60);
        typing.move(100, 100);
        typing.show();
        // The line edit must hold the focus before the alert exists, so that a later change can
        // only come from the alert.
        QApplication::setActiveWindow(&typing);
        edit->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == edit, kWait);

        Scanned scanned(Scan::Opera, 1, 0, 0);
        QWidget frame;
        QPointer<CVantrelDesktopAlertWnd> alert = CVantrelDesktopAlertWnd::ShowDetectionAlert(scanned.doc, &frame);
        QVERIFY(WaitShown(alert));
        // Gives a late activation, such as one after the fade-in, time to happen before focus and
        // the active window are checked.
        QTest::qWait(300);
        QVERIFY(QApplication::focusWidget() == edit);
        QVERIFY(QApplication::activeWindow() != alert);
    }
};

// Builds the QApplication the widgets need, then runs each slot with init before it and cleanup
// after it.
QTEST_MAIN(DesktopAlertTest)
#include "DesktopAlert_test.moc"
