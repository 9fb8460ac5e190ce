// The Options dialog over a real document: what it shows on an empty
// profile, what OK stores, settles and saves, what Cancel leaves alone, the
// watchers that follow the browser boxes, the autostart entry, the folder
// chooser, a profile that cannot be written, and large fonts.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <ctime>
#include <memory>

#include "GuiTestSupport.h"
#include "core/VantrelDoc.h"
#include "platform/Profile.h"
#include "res/Resource.h"
#include "settings/OptionsDlg.h"
#include "support/FirefoxCacheWriter.h"
#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"
#include "caches/BrowserTable.h"
#include "watch/VantrelMain.h"

using namespace testing_support;

namespace {

// Upper bound in milliseconds for each QTRY wait; a wait ends as soon as its condition holds, so
// the bound only costs time when a check fails.
constexpr int kWait = 60000;
// Documents made with this path have an autostart entry once constructed (clearingStartUp checks
// it); the build-folder test makes its document without it and no entry appears.
constexpr const wchar_t* kExe = L"/usr/bin/vantrel";
// All eight check boxes: on an empty profile each is expected checked, and cancelChangesNothing
// clears every one of them.
const int kBoxes[] = {IDC_START_WITH_STARTUP, IDC_SHOW_TRAY_MESSAGE, IDC_USE_IE,
                      IDC_USE_MAXTHON,        IDC_USE_MOZILLA,       IDC_USE_OPERA,
                      IDC_USE_CHROMIUM,       IDC_USE_WEBKIT};
// The three folder fields, each with a "browse" action; the refusal data makes two rows per entry,
// six in all.
const int kFolders[] = {IDC_MOZILLA_CACHE_PATH, IDC_OPERA_CACHE_PATH, IDC_CHROMIUM_CACHE_PATH};

// qobject_cast gives null when the control is not of that class, which the empty-profile test
// checks before reading it.
QCheckBox* Box(COptionsDlg& dlg, int id) { return qobject_cast<QCheckBox*>(dlg.GetDlgItem(id)); }
QLineEdit* Field(COptionsDlg& dlg, int id) { return qobject_cast<QLineEdit*>(dlg.GetDlgItem(id)); }

// Shows the dialog as OnOptions does, without blocking the test.
void Open(COptionsDlg& dlg) {
    // OnInitDialog fills the controls from the document first; open() then shows the dialog
    // without the nested event loop exec() would start, so the test can go on clicking.
    QVERIFY(dlg.OnInitDialog());
    dlg.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
}

// Clicks the real OK button so the dialog's own accept path, with its folder checks, runs; a
// refused folder keeps the dialog open and the wait below then times out.
void ClickOK(COptionsDlg& dlg) {
    QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), kWait);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
}

// Each test makes its own Fixture, so every test starts on a fresh home and an empty in-memory
// profile.
class Fixture {
public:
    std::string AutoStartEntry() { return home.config() + "/autostart/Vantrel.desktop"; }
    // The default profile's cache folder, which holds its Cache.
    std::string FirefoxDefault() { return home.cache() + "/mozilla/firefox/abc.default"; }
    // Chromium's Default profile's Cache_Data folder, where anEmptyChromiumFolderReadsEveryProfile
    // writes its cache.
    std::string ChromiumDefault() { return home.cache() + "/chromium/Default/Cache/Cache_Data"; }
    // What a row of the no-folder table types: "FILE" stands for a file
    // made here.
    QString NoFolder(const QString& typed) {
        // Any other text goes through unchanged, e.g. "/no/such/folder"; "FILE" becomes the path
        // of a one-byte file in the fake home, an existing entry that is not a folder.
        if (typed != "FILE") return typed;
        const std::string file = home.dir().Sub("not-a-folder");
        WriteFileBytes(file, "x");
        return QString::fromStdString(file);
    }
    FakeHome home;
    MemoryProfile profile;
};

}  // namespace

class OptionsDlgTest : public QObject {
    Q_OBJECT

private slots:
    void emptyProfileShowsEveryBoxSetAndNoFolders() {
        Fixture f;
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        QCOMPARE(dlg.windowTitle(), QString("Options"));
        // The message names the id of the failing box.
        for (int id : kBoxes) QVERIFY2(Box(dlg, id) && Box(dlg, id)->isChecked(), qPrintable(QString::number(id)));
        for (int id : kFolders) {
            QVERIFY2(Field(dlg, id) && Field(dlg, id)->text().isEmpty(), qPrintable(QString::number(id)));
            // Each folder field carries a child QAction named "browse", which opens the folder
            // chooser.
            QVERIFY(Field(dlg, id)->findChild<QAction*>("browse"));
        }
        QCOMPARE(Box(dlg, IDC_START_WITH_STARTUP)->text(), QString("Start when I log in"));
        QCOMPARE(Box(dlg, IDC_USE_MOZILLA)->text(), QString("Use with Mozilla Firefox"));
        QCOMPARE(Box(dlg, IDC_USE_CHROMIUM)->text(), QString("Use with Chromium"));
        QCOMPARE(Box(dlg, IDC_USE_WEBKIT)->text(), QString("Use with GNOME Web"));
        // Each folder field has its label, which names the browser.
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            // Only the Chromium field's label text is checked.
            if (label->buddy() == Field(dlg, IDC_CHROMIUM_CACHE_PATH))
                QCOMPARE(label->text(), QString("Chromium Cache Folder"));
        }
        // The boxes in their order, top to bottom, in their groups.
        int previous = -1;
        // Folder fields follow all the boxes in this list, so they must sit below them.
        for (int id : {IDC_START_WITH_STARTUP, IDC_SHOW_TRAY_MESSAGE, IDC_USE_IE, IDC_USE_MAXTHON, IDC_USE_MOZILLA,
                       IDC_USE_OPERA, IDC_USE_CHROMIUM, IDC_USE_WEBKIT, IDC_MOZILLA_CACHE_PATH, IDC_OPERA_CACHE_PATH,
                       IDC_CHROMIUM_CACHE_PATH}) {
            // Positions mapped into dialog coordinates; each y must be strictly greater than the
            // one before.
            const int y = dlg.GetDlgItem(id)->mapTo(&dlg, QPoint(0, 0)).y();
            QVERIFY(y > previous);
            previous = y;
        }
        gui_testing::SaveScreenshot(&dlg, "options");
        // These changes serve only the second screenshot; reject() below drops them.
        Box(dlg, IDC_USE_MAXTHON)->setChecked(false);
        Box(dlg, IDC_SHOW_TRAY_MESSAGE)->setChecked(false);
        gui_testing::SaveScreenshot(&dlg, "options-some-clear");
        dlg.reject();
    }

    void textsAreNotClippedAtLargeFonts() {
        const QFont normal = QApplication::font();
        QFont large = normal;
        // Doubled point size, set before the dialog is built so its layout is made with the large
        // font.
        large.setPointSize(normal.pointSize() * 2);
        QApplication::setFont(large);
        Fixture f;
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        for (QWidget* w : dlg.findChildren<QWidget*>()) {
            const bool hasText = qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QPushButton*>(w) ||
                                 qobject_cast<QLineEdit*>(w) || qobject_cast<QGroupBox*>(w);
            // Only visible widgets that show text are measured.
            if (!w->isVisible() || !hasText) continue;
            // A widget smaller than its size hint in either direction would clip its text; the
            // message gives class, object name, actual and hinted sizes.
            QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height(),
                     qPrintable(QString("%1 %2: %3x%4 < %5x%6")
                                    .arg(w->metaObject()->className(), w->objectName())
                                    .arg(w->width()).arg(w->height())
                                    .arg(w->sizeHint().width()).arg(w->sizeHint().height())));
        }
        gui_testing::SaveScreenshot(&dlg, "options-large-font");
        dlg.reject();
        // Restored because the later tests run in the same application and would otherwise inherit
        // the large font.
        QApplication::setFont(normal);
    }

    void okStoresTheBoxesAndTheWatchersFollow() {
        Fixture f;
        CVantrelDoc doc(f.profile, kExe);
        CVantrelMain watchers;
        watchers.SetDocument(&doc);
        // A 100 ms poll makes the watcher threads react quickly to UpdateWatchers.
        watchers.SetPollInterval(100);
        // The walk visits no process names and reports success, so no browser is ever seen
        // running.
        watchers.SetProcessWalk([](const CBrowserActivity::NameVisitor&) { return true; });  // no browsers run
        watchers.StartWatchers();
        // Threads start asynchronously, so each watcher is waited for rather than checked once.
        for (BrowserId id : {BrowserIE, BrowserFirefox, BrowserOpera, BrowserMaxthon, BrowserChromium})
            QTRY_VERIFY_WITH_TIMEOUT(watchers.Watcher(id).IsThreadAlive(), kWait);

        COptionsDlg dlg(&doc);
        Open(dlg);
        // A click on the indicator at x = 8 toggles the box through its real mouse handling, not
        // setChecked.
        QTest::mouseClick(Box(dlg, IDC_USE_MOZILLA), Qt::LeftButton, {}, QPoint(8, Box(dlg, IDC_USE_MOZILLA)->height() / 2));
        QVERIFY(!Box(dlg, IDC_USE_MOZILLA)->isChecked());
        ClickOK(dlg);
        // The dialog does not touch the watchers itself; the test applies the new settings to them
        // as OnOptions would.
        watchers.UpdateWatchers();  // what OnOptions does after OK

        QVERIFY(!doc.m_settings.m_useMozilla);
        // Booleans are stored as "0" or "1"; Maxthon is stored as "1" although untouched, so OK
        // writes the options it did not change as well.
        QCOMPARE(f.profile.Raw(L"Options", L"Mozilla"), std::optional<std::wstring>(L"0"));
        QCOMPARE(f.profile.Raw(L"Options", L"Maxthon"), std::optional<std::wstring>(L"1"));
        // Only Firefox's watcher stops; the loop below proves the other four keep running.
        QTRY_VERIFY_WITH_TIMEOUT(!watchers.Watcher(BrowserFirefox).IsThreadAlive(), kWait);
        for (BrowserId id : {BrowserIE, BrowserOpera, BrowserMaxthon, BrowserChromium})
            QVERIFY(watchers.Watcher(id).IsThreadAlive());

        // And the reverse: Maxthon off, Firefox back on.
        COptionsDlg again(&doc);
        Open(again);
        QVERIFY(!Box(again, IDC_USE_MOZILLA)->isChecked());
        Box(again, IDC_USE_MOZILLA)->setChecked(true);
        Box(again, IDC_USE_MAXTHON)->setChecked(false);
        ClickOK(again);
        watchers.UpdateWatchers();
        QCOMPARE(f.profile.Raw(L"Options", L"Mozilla"), std::optional<std::wstring>(L"1"));
        QCOMPARE(f.profile.Raw(L"Options", L"Maxthon"), std::optional<std::wstring>(L"0"));
        QTRY_VERIFY_WITH_TIMEOUT(!watchers.Watcher(BrowserMaxthon).IsThreadAlive(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(watchers.Watcher(BrowserFirefox).IsThreadAlive(), kWait);

        // Chromium off: its option is stored and only its watcher stops.
        COptionsDlg third(&doc);
        Open(third);
        QVERIFY(Box(third, IDC_USE_CHROMIUM)->isChecked());
        QTest::mouseClick(Box(third, IDC_USE_CHROMIUM), Qt::LeftButton, {},
                          QPoint(8, Box(third, IDC_USE_CHROMIUM)->height() / 2));
        QVERIFY(!Box(third, IDC_USE_CHROMIUM)->isChecked());
        ClickOK(third);
        watchers.UpdateWatchers();
        QVERIFY(!doc.m_settings.m_useChromium);
        QCOMPARE(f.profile.Raw(L"Options", L"Chromium"), std::optional<std::wstring>(L"0"));
        QTRY_VERIFY_WITH_TIMEOUT(!watchers.Watcher(BrowserChromium).IsThreadAlive(), kWait);
        for (BrowserId id : {BrowserIE, BrowserFirefox, BrowserOpera}) QVERIFY(watchers.Watcher(id).IsThreadAlive());

        // GNOME Web has its own box: cleared, it is stored and its watcher stops.
        const std::size_t epiphany = *CBrowserTable::Find(L"epiphany");
        QTRY_VERIFY_WITH_TIMEOUT(watchers.Watcher(epiphany).IsThreadAlive(), kWait);
        COptionsDlg fourth(&doc);
        Open(fourth);
        QVERIFY(Box(fourth, IDC_USE_WEBKIT)->isChecked());
        Box(fourth, IDC_USE_WEBKIT)->setChecked(false);
        ClickOK(fourth);
        watchers.UpdateWatchers();
        QVERIFY(!doc.m_settings.m_useWebKit);
        QCOMPARE(f.profile.Raw(L"Options", L"WebKit"), std::optional<std::wstring>(L"0"));
        QTRY_VERIFY_WITH_TIMEOUT(!watchers.Watcher(epiphany).IsThreadAlive(), kWait);
        QVERIFY(watchers.Watcher(BrowserFirefox).IsThreadAlive());
        // Ends every watcher thread before the test's locals are destroyed.
        watchers.StopWatchers();
    }

    void aProgramRunFromItsBuildFolderRegistersNothingAndSaysSo() {
        Fixture f;
        // No executable path is passed, so the document sees a program run from its build.
        CVantrelDoc doc(f.profile);  // as the program makes it: this one runs from the build
        QVERIFY(!FileExists(f.AutoStartEntry()));
        COptionsDlg dlg(&doc);
        Open(dlg);
        QCheckBox* box = Box(dlg, IDC_START_WITH_STARTUP);
        QVERIFY(box->isChecked());  // the option itself is kept for an installed Vantrel
        // The box's text and tooltip tell that only an installed program registers for login.
        QCOMPARE(box->text(), QString("Start when I log in (installed Vantrel only)"));
        QVERIFY(box->toolTip().contains("build folder"));
        gui_testing::SaveScreenshot(&dlg, "options-build-folder");
        ClickOK(dlg);
        QVERIFY(!FileExists(f.AutoStartEntry()));
        // OK still stores the option as "1", yet writes no autostart entry.
        QCOMPARE(f.profile.Raw(L"Options", L"StartWithStartUp"), std::optional<std::wstring>(L"1"));
    }

    void clearingStartUpRemovesTheAutostartEntryAtOnce() {
        Fixture f;
        CVantrelDoc doc(f.profile, kExe);
        QVERIFY(FileExists(f.AutoStartEntry()));  // the first start registered the program
        COptionsDlg dlg(&doc);
        Open(dlg);
        Box(dlg, IDC_START_WITH_STARTUP)->setChecked(false);
        ClickOK(dlg);
        // The entry is gone as soon as OK returns, not at a later start.
        QVERIFY(!FileExists(f.AutoStartEntry()));
        QCOMPARE(f.profile.Raw(L"Options", L"StartWithStartUp"), std::optional<std::wstring>(L"0"));
    }

    // A typed folder that is none is refused with a message, the dialog
    // stays open and nothing is stored; clearing the field then goes.
    void aTypedFolderThatIsNoFolderIsRefused_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason");
        for (int id : kFolders) {
            // addRow formats the field id into the row name, e.g. "<id> missing" and "<id> a
            // file".
            QTest::addRow("%d missing", id) << id << "/no/such/folder" << "does not exist";
            QTest::addRow("%d a file", id) << id << "FILE" << "is not a folder";
        }
    }
    void aTypedFolderThatIsNoFolderIsRefused() {
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        Fixture f;
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        // The file for "FILE" is made only now, inside this test's own fake home.
        typed = f.NoFolder(typed);
        // Opera is cleared so that a refused OK can be seen storing nothing: m_useOpera stays true
        // and no "Opera" value appears.
        Box(dlg, IDC_USE_OPERA)->setChecked(false);
        QTest::keyClicks(Field(dlg, field), typed);
        // A raw click rather than ClickOK, because the dialog has to stay open here.
        QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        auto* error = dlg.findChild<QLabel*>("folderError");
        QVERIFY(error && error->isVisible());
        // The message names both the typed path and why it was refused.
        QVERIFY2(error->text().contains(typed) && error->text().contains(reason), qPrintable(error->text()));
        // Focus moves to the refused field so the user can correct it.
        QVERIFY(Field(dlg, field)->hasFocus());
        gui_testing::SaveScreenshot(&dlg, "options-refused-folder");
        // Nothing was stored.
        QVERIFY(doc.m_settings.m_useOpera);
        QVERIFY(!f.profile.Raw(L"Options", L"Opera").has_value());

        // With the field emptied the same dialog accepts: the Opera change is stored this time and
        // the error label is hidden.
        Field(dlg, field)->clear();
        ClickOK(dlg);
        QVERIFY(!doc.m_settings.m_useOpera);
        QVERIFY(!error->isVisible());
    }

    // An empty field (blanks too) stands for the caches found as at first
    // start: for Firefox every profile of the family, at once.
    void anEmptyFolderStandsForTheDefault_data() {
        QTest::addColumn<QString>("typed");
        // Blanks are trimmed: both rows expect an empty path stored.
        QTest::newRow("blank") << "   ";
        QTest::newRow("empty") << "";
    }
    void anEmptyFolderStandsForTheDefault() {
        QFETCH(QString, typed);
        Fixture f;
        FirefoxCacheWriter w;
        w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLV"});
        // One FLV entry in the default Firefox profile's Cache, the one place the empty path leads
        // the scan to.
        w.WriteTo(f.FirefoxDefault() + "/Cache");
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        // Cleared first because keyClicks appends to whatever the field holds.
        Field(dlg, IDC_MOZILLA_CACHE_PATH)->clear();
        QTest::keyClicks(Field(dlg, IDC_MOZILLA_CACHE_PATH), typed);
        ClickOK(dlg);
        QCOMPARE(doc.m_settings.m_mozillaCachePath, std::wstring());
        // value_or accepts either no stored value or an empty string.
        QCOMPARE(f.profile.Raw(L"Options", L"MozillaCachePath").value_or(L""), std::wstring());
        doc.StartMozillaScan();
        doc.WaitForScan();
        // WaitForScan blocks until the scan has finished, so the list size is final: the default
        // cache's single entry.
        QCOMPARE(int(doc.m_videoList.Size()), 1);
    }

    // A wrong folder set, then the field emptied: the next scan finds the
    // default cache again, without a restart.
    void anEmptiedFirefoxFolderFindsTheDefaultCacheAgainWithoutRestart() {
        Fixture f;
        FirefoxCacheWriter w;
        w.Add({.hash = 0x11111111, .url = "http://v.example/a.flv", .mime = "video/x-flv", .data = "FLV"});
        w.WriteTo(f.FirefoxDefault() + "/Cache");
        // An existing empty folder, so OK accepts it and the next scan finds nothing there.
        TempDir wrong;
        CVantrelDoc doc(f.profile, kExe);
        {
            COptionsDlg dlg(&doc);
            Open(dlg);
            QTest::keyClicks(Field(dlg, IDC_MOZILLA_CACHE_PATH), QString::fromStdString(wrong.path()));
            ClickOK(dlg);
        }
        doc.StartMozillaScan();
        doc.WaitForScan();
        QCOMPARE(int(doc.m_videoList.Size()), 0);
        {
            COptionsDlg dlg(&doc);
            Open(dlg);
            // The wrong path was stored and comes back into the field.
            QCOMPARE(Field(dlg, IDC_MOZILLA_CACHE_PATH)->text(), QString::fromStdString(wrong.path()));
            Field(dlg, IDC_MOZILLA_CACHE_PATH)->clear();
            ClickOK(dlg);
        }
        doc.StartMozillaScan();
        doc.WaitForScan();
        // The same document, never rebuilt, finds the default cache's entry again.
        QCOMPARE(int(doc.m_videoList.Size()), 1);
        QCOMPARE(doc.m_videoList.Items()[0]->GetEntry()->m_url, std::wstring(L"http://v.example/a.flv"));
    }

    // Chromium's default is every profile's cache, which an empty field
    // stands for, and a scan then reads the default profile's cache.
    void anEmptyChromiumFolderReadsEveryProfile() {
        Fixture f;
        SimpleCacheWriter w;
        w.Add({.key = SimpleCacheWriter::KeyOf("http://127.0.0.1/clip.mp4"),
               .head = "HTTP/1.1 200 OK\nContent-Type: video/mp4",
               .body = "VIDEO",
               .responseTime = static_cast<std::int64_t>(std::time(nullptr))});
        w.WriteTo(f.ChromiumDefault());
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        // Two blanks typed, which count as an empty field.
        QTest::keyClicks(Field(dlg, IDC_CHROMIUM_CACHE_PATH), "  ");
        ClickOK(dlg);
        QCOMPARE(doc.m_settings.m_chromiumCachePath, std::wstring());
        QCOMPARE(f.profile.Raw(L"Options", L"ChromiumCachePath").value_or(L""), std::wstring());
        // The Chromium cache object itself is emptied too, not only the stored setting.
        QCOMPARE(doc.m_chromiumCache.GetCacheFolder(), std::wstring());
        doc.StartChromiumScan(true);
        doc.WaitForScan();
        QCOMPARE(int(doc.m_videoList.Size()), 1);
        QCOMPARE(doc.m_videoList.Items()[0]->GetEntry()->m_url, std::wstring(L"http://127.0.0.1/clip.mp4"));

        COptionsDlg again(&doc);
        Open(again);
        // Reopened, the field shows the empty default rather than a filled-in folder.
        QCOMPARE(Field(again, IDC_CHROMIUM_CACHE_PATH)->text(), QString());
        again.reject();
    }

    // The chooser shows hidden folders, where the caches live.
    void theFolderChooserShowsHiddenFolders() {
        Fixture f;
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        // Triggering the field's browse action opens the chooser as a child of the dialog.
        Field(dlg, IDC_MOZILLA_CACHE_PATH)->findChild<QAction*>("browse")->trigger();
        QFileDialog* chooser = nullptr;
        // Polled, as the chooser may appear only after the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT((chooser = dlg.findChild<QFileDialog*>()) != nullptr, kWait);
        // The chooser's filter includes QDir::Hidden, so dot-folders are listed.
        QVERIFY(chooser->filter() & QDir::Hidden);
        QVERIFY(chooser->testOption(QFileDialog::DontUseNativeDialog));
        // Both dialogs are rejected, leaving nothing stored.
        chooser->reject();
        dlg.reject();
    }

    void anExistingFolderIsKeptAsTyped() {
        Fixture f;
        // Two existing temporary folders, so both typed paths pass the folder check.
        TempDir opera, chromium;
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        QTest::keyClicks(Field(dlg, IDC_OPERA_CACHE_PATH), QString::fromStdString(opera.path()));
        QTest::keyClicks(Field(dlg, IDC_CHROMIUM_CACHE_PATH), QString::fromStdString(chromium.path()));
        ClickOK(dlg);
        QCOMPARE(doc.m_settings.m_operaCachePath, opera.wpath());
        // The cache object gets the new folder as soon as OK is accepted, as well as the settings
        // and the profile.
        QCOMPARE(doc.m_operaCache.GetCacheFolder(), opera.wpath());
        QCOMPARE(f.profile.Raw(L"Options", L"OperaCachePath"), std::optional<std::wstring>(opera.wpath()));
        QCOMPARE(doc.m_settings.m_chromiumCachePath, chromium.wpath());
        QCOMPARE(doc.m_chromiumCache.GetCacheFolder(), chromium.wpath());
        QCOMPARE(f.profile.Raw(L"Options", L"ChromiumCachePath"), std::optional<std::wstring>(chromium.wpath()));

        COptionsDlg again(&doc);
        Open(again);
        // Reopened, the field shows the path exactly as typed.
        QCOMPARE(Field(again, IDC_CHROMIUM_CACHE_PATH)->text(), QString::fromStdString(chromium.path()));
        again.reject();
    }

    void cancelChangesNothing() {
        // One pass closes with the Cancel button, the other with Escape; each pass has a fresh
        // fixture and document.
        for (bool escape : {false, true}) {
            Fixture f;
            CVantrelDoc doc(f.profile, kExe);
            // The entry's bytes are kept to prove Cancel leaves the autostart file as it was.
            const std::string entry = ReadFileBytes(f.AutoStartEntry());
            QVERIFY(!entry.empty());
            COptionsDlg dlg(&doc);
            Open(dlg);
            // Every box cleared and every folder typed, so any write on Cancel would show.
            for (int id : kBoxes) Box(dlg, id)->setChecked(false);
            Field(dlg, IDC_MOZILLA_CACHE_PATH)->setText("/typed/firefox");
            Field(dlg, IDC_OPERA_CACHE_PATH)->setText("/typed/opera");
            Field(dlg, IDC_CHROMIUM_CACHE_PATH)->setText("/typed/chromium");
            if (escape) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
            } else {
                QTest::mouseClick(dlg.GetDlgItem(IDCANCEL), Qt::LeftButton);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), kWait);
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            const CSettings& s = doc.m_settings;
            QVERIFY(s.m_startWithStartUp && s.m_showTrayMessage && s.m_useIE && s.m_useMaxthon && s.m_useMozilla &&
                    s.m_useOpera && s.m_useChromium);
            QVERIFY(s.m_mozillaCachePath.empty() && s.m_operaCachePath.empty() && s.m_chromiumCachePath.empty());
            // Nothing reached the profile: no value exists under either key.
            QVERIFY(!f.profile.Raw(L"Options", L"Mozilla").has_value());  // nothing was written
            QVERIFY(!f.profile.Raw(L"Options", L"MozillaCachePath").has_value());
            QCOMPARE(ReadFileBytes(f.AutoStartEntry()), entry);
        }
    }

    void folderButtonPutsTheChosenFolderInTheField() {
        Fixture f;
        TempDir chosen;
        CVantrelDoc doc(f.profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        QLineEdit* field = Field(dlg, IDC_MOZILLA_CACHE_PATH);
        QAction* browse = field->findChild<QAction*>("browse");
        QVERIFY(browse);
        browse->trigger();
        QFileDialog* chooser = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((chooser = dlg.findChild<QFileDialog*>()) != nullptr, kWait);
        // Directory mode, so only folders can be chosen.
        QVERIFY(chooser->fileMode() == QFileDialog::Directory);
        chooser->selectFile(QString::fromStdString(chosen.path()));
        // Invoking the accept slot stands for a click on Choose.
        QMetaObject::invokeMethod(chooser, "accept");  // the Choose button
        // The chosen path reaches the field once the chooser is accepted.
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString::fromStdString(chosen.path()), kWait);
        dlg.reject();
    }

    void aProfileThatCannotBeWrittenKeepsTheOptionsInMemory() {
        // Its own fake home and the real application profile, instead of the in-memory one of the
        // Fixture.
        FakeHome home;
        // The profile's folder and the autostart folder are files: nothing can
        // be written there (even by root).
        WriteFileBytes(home.config() + "/Telvorn Software", "not a folder");
        WriteFileBytes(home.config() + "/autostart", "not a folder");
        std::unique_ptr<platform::IProfile> profile = platform::CreateApplicationProfile();
        CVantrelDoc doc(*profile, kExe);
        COptionsDlg dlg(&doc);
        Open(dlg);
        Box(dlg, IDC_USE_OPERA)->setChecked(false);
        Box(dlg, IDC_START_WITH_STARTUP)->setChecked(false);
        // OK is still accepted, and the settings change in memory.
        ClickOK(dlg);
        QVERIFY(!doc.m_settings.m_useOpera);
        QVERIFY(!doc.m_settings.m_startWithStartUp);
        // The blocking files are untouched, so nothing was written over them.
        QCOMPARE(ReadFileBytes(home.config() + "/Telvorn Software"), std::string("not a folder"));
        QCOMPARE(ReadFileBytes(home.config() + "/autostart"), std::string("not a folder"));

        // The program goes on: the dialog opens again with the values in memory.
        COptionsDlg again(&doc);
        // The reopened dialog reads the document's settings held in memory.
        Open(again);
        QVERIFY(!Box(again, IDC_USE_OPERA)->isChecked());
        again.reject();
    }
};

// QTEST_MAIN makes the application and runs each private slot in order, each _data slot feeding
// the rows of its test.
QTEST_MAIN(OptionsDlgTest)
#include "OptionsDlg_test.moc"
