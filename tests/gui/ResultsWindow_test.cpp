// The window people work with: each browser's results stay when another
// browser closes, a missing cache says why, the columns sort, the filter
// leaves only matching rows, many files are saved at once without replacing
// anything, the list exports as vantrel-scan lists it, and a drag hands out
// copies of the cached bytes.

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QToolBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <memory>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "results/DocCommands.h"
#include "results/VantrelElementsView.h"
#include "support/SimpleCacheWriter.h"

using namespace desktop_testing;
using testing_support::ReadFileBytes;

namespace {

constexpr int kWait = 60000;

// Answers the folder dialog of Save Selected with this folder.
void AnswerFolderDialog(const QString& folder) {
    // The timer has no parent and must be started before the command that opens the dialog,
    // because that command blocks in the dialog's modal loop. The timer's slot still fires inside
    // that loop every 100 ms. It is deleted only after it has answered a dialog.
    auto* poll = new QTimer;
    // The timer itself is the context object, so the connection ends when deleteLater removes the
    // timer.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, folder] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            // Only a visible file dialog whose object name is SaveManyDialog is answered. Other
            // top-level widgets, and hidden or differently named file dialogs, are passed over on
            // each tick.
            if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String("SaveManyDialog")) continue;
            // Typed into the name field, as a user does: the parent open, the
            // folder's name typed.
            const QFileInfo target(folder);
            // The target is split into its parent and its last name. For a folder /tmp/x/saved,
            // the dialog is pointed at /tmp/x and the name field gets "saved".
            dialog->setDirectory(target.absolutePath());
            // fileNameEdit is the name field of Qt's own file dialog, which initTestCase forces
            // with AA_DontUseNativeDialogs. If the field is not there yet, the slot returns and
            // the next tick tries again.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) return;
            name->setText(target.fileName());
            // Accepting ends the dialog's modal loop, so the blocked save command resumes with the
            // directory and name set above.
            static_cast<QDialog*>(dialog)->accept();
            poll->deleteLater();
            return;
        }
    });
    // The first check runs 100 ms after this call, by which time the caller has started the
    // command that opens the dialog.
    poll->start(100);
}

}  // namespace

// QTest runs these private slots in declaration order against one shared window, document and
// home. Each test relies on what the earlier ones left (two scanned browsers, the size sort, the
// Video filter turned back on), and the last one empties the list.
class ResultsWindowTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;
    // The folder that the save and export tests write into. The save test first puts a user's own
    // a.flv here.
    testing_support::TempDir saved;
    // Settings held in memory. initTestCase seeds a Chromium timestamp into them, and the sort
    // test reads the saved header state back out of them.
    testing_support::MemoryProfile profile;
    // The bytes of the small Firefox cache that initTestCase writes. They are compared against the
    // saved and dragged files.
    SmallCache cache;
    std::string chromiumClip;
    // Built in initTestCase only after both caches and the profile are in place.
    std::unique_ptr<Desktop> desktop;

    CMainFrame* frame() { return desktop->frame.get(); }
    CVantrelDoc* doc() { return desktop->doc.get(); }
    CVantrelElementsView* tree() { return frame()->ElementsView(); }
    // The document keeps the preview page's path as a wide string. Narrow turns it into the
    // std::string that ReadFileBytes takes.
    std::string previewPage() { return ReadFileBytes(testing_support::Narrow(doc()->m_previewPath)); }
    void WaitForScan() {
        // The document's own wait is not enough on its own. The tree fills separately, so the loop
        // below also waits until IsFillPending is false.
        doc()->WaitForScan();
        QTRY_VERIFY_WITH_TIMEOUT(!doc()->IsScanRunning() && !tree()->IsFillPending(), kWait);
        // Delivers events still queued after the fill, so the checks that follow read the updated
        // model and labels.
        QCoreApplication::processEvents();
    }
    // The file rows of the Firefox heading, by name.
    QModelIndex Firefox(const QString& name) {
        // Only rows now shown are walked. A file hidden by the filter therefore gives an invalid
        // index, which callers test with isValid.
        for (const CResultsModel::Row* row : tree()->ShownRows())
            if (row->browser == int(CacheId::Mozilla) && row->Name() == name) return tree()->Model()->IndexOfRow(row);
        return {};
    }

private slots:
    void initTestCase() {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(gui_testing::WaitForTrayHost());
        // cache keeps the bytes written for Firefox, so later tests can compare copies against
        // them.
        cache = WriteSmallFirefoxCache(home);
        testing_support::SimpleCacheWriter chromium;
        chromiumClip = Bytes('c', 2000);
        // The single Chromium entry is a 2000-byte video/mp4 response keyed by its URL. It becomes
        // the one Chromium file in the list.
        chromium.Add({.key = testing_support::SimpleCacheWriter::KeyOf("http://127.0.0.1:8000/media/clip.mp4"),
                      .head = "HTTP/1.1 200 OK\nContent-Type: video/mp4",
                      .body = chromiumClip,
                      .responseTime = 1700000000});
        chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
        // Chromium was last scanned long before that file was cached.
        profile.WriteInt(L"ChromiumLastModifiedTime", 1600000000);
        desktop = std::make_unique<Desktop>(profile);
        QVERIFY(desktop->created);
        // A fixed size gives the header clicks and the screenshots a known layout.
        frame()->resize(1100, 650);
        frame()->RevealMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isVisible(), kWait);
    }

    void twoBrowsersClosingOneAfterTheOtherLeaveBothBrowsersFiles() {
        // The two scans run one after another, each awaited. The checks below show that the second
        // scan added Chromium's heading without dropping Firefox's rows.
        doc()->StartOrQueueScan(CacheId::Mozilla, false);
        WaitForScan();
        doc()->StartOrQueueScan(CacheId::Chromium, false);
        WaitForScan();
        CResultsModel* model = tree()->Model();
        // There are two top-level rows, one per browser, in the order in which they were scanned.
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Mozilla Firefox"));
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Chromium"));
        QCOMPARE(model->HeadingIndex(int(CacheId::Mozilla), 0).data().toString(), QStringLiteral("Video (2)"));
        // The three category counts, 3, 1 and 1, add up to the 5 files that the count label
        // reports below.
        QCOMPARE(CountIn(tree(), 0), 3);
        QCOMPARE(CountIn(tree(), 1), 1);
        QCOMPARE(CountIn(tree(), 2), 1);
        // The columns: name, size, type, date, site; the URL as tooltip.
        const QModelIndex flv = Firefox(QStringLiteral("a.flv"));
        QVERIFY(flv.isValid());
        QCOMPARE(flv.siblingAtColumn(CResultsModel::kSize).data().toString(), QStringLiteral("704 bytes"));
        QCOMPARE(flv.siblingAtColumn(CResultsModel::kType).data().toString(), QStringLiteral("FLV"));
        QVERIFY(!flv.siblingAtColumn(CResultsModel::kDate).data().toString().isEmpty());
        QCOMPARE(flv.siblingAtColumn(CResultsModel::kSite).data().toString(), QStringLiteral("video.example"));
        QCOMPARE(flv.siblingAtColumn(CResultsModel::kUrl).data().toString(), QStringLiteral("http://video.example/clip/a.flv"));
        QCOMPARE(flv.data(Qt::ToolTipRole).toString(), QStringLiteral("http://video.example/clip/a.flv"));
        auto* counts = frame()->findChild<QLabel*>(QStringLiteral("ResultCounts"));
        QVERIFY(counts);
        // Only the start is compared, because the rest of the label carries the byte total.
        QVERIFY2(counts->text().startsWith(QStringLiteral("5 files, ")), qPrintable(counts->text()));
        QTest::qWait(500);
        gui_testing::SaveScreenshot(frame(), "window-two-browsers");
    }

    void sortBySizePutsTheLargestFirst() {
        QHeaderView* header = tree()->header();
        // This is the horizontal middle of the Size section in viewport coordinates, so the click
        // lands on that column's title.
        const int x = header->sectionViewportPosition(CResultsModel::kSize) + header->sectionSize(CResultsModel::kSize) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        // If the first click sorted ascending, a second click flips the sort to descending.
        if (header->sortIndicatorOrder() != Qt::DescendingOrder)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(header->sortIndicatorSection(), int(CResultsModel::kSize));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        const QModelIndex videos = tree()->Model()->HeadingIndex(int(CacheId::Mozilla), 0);
        QCOMPARE(tree()->Model()->index(0, 0, videos).data().toString(), QStringLiteral("b.mp4"));  // 3000 bytes
        QCOMPARE(tree()->Model()->index(1, 0, videos).data().toString(), QStringLiteral("a.flv"));  // 704 bytes
        // The sort is remembered with the columns.
        QTRY_VERIFY_WITH_TIMEOUT(!profile.GetProfileString(L"Workspace", L"TreeHeader").empty(), kWait);
        // A fresh header restores the stored base64 state. This proves that the sort section was
        // saved along with the columns.
        QHeaderView restored(Qt::Horizontal);
        restored.setModel(tree()->Model());
        QVERIFY(restored.restoreState(QByteArray::fromBase64(
            QString::fromStdWString(profile.GetProfileString(L"Workspace", L"TreeHeader")).toLatin1())));
        QCOMPARE(restored.sortIndicatorSection(), int(CResultsModel::kSize));
    }

    void theFilterLeavesOnlyMatchingRows() {
        QTest::keyClick(frame(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(frame()->FilterEdit()->hasFocus(), kWait);
        QTest::keyClicks(frame()->FilterEdit(), QStringLiteral("B.MP"));  // any case
        // "B.MP" is typed in upper case against lower-case names and URLs, and still matches
        // b.mp4.
        const auto shown = tree()->ShownRows();
        QCOMPARE(int(shown.size()), 1);
        QCOMPARE(shown[0]->url, QStringLiteral("http://video.example/b.mp4"));
        // The heading shows the filtered count against the total: 1 of Firefox's 2 videos.
        QCOMPARE(tree()->Model()->HeadingIndex(int(CacheId::Mozilla), 0).data().toString(), QStringLiteral("Video (1 of 2)"));
        // Either outcome passes: Chromium's heading is removed, or it stays with no children.
        QVERIFY(!tree()->Model()->HeadingIndex(int(CacheId::Chromium)).isValid() ||
                tree()->Model()->rowCount(tree()->Model()->HeadingIndex(int(CacheId::Chromium), 0)) == 0);
        // The site matches too.
        frame()->FilterEdit()->setText(QStringLiteral("games.example"));
        QCOMPARE(int(tree()->ShownRows().size()), 1);
        QCOMPARE(tree()->ShownRows()[0]->Name().toString(), QStringLiteral("d.swf"));
        frame()->FilterEdit()->setText(QStringLiteral("b.mp"));
        QTest::qWait(300);
        gui_testing::SaveScreenshot(frame(), "window-filter");
        frame()->FilterEdit()->clear();
        // An empty filter brings back all five rows from both browsers.
        QCOMPARE(int(tree()->ShownRows().size()), 5);
        // The menu: only sound files, then only files over 1 MB (none).
        QAction* video = nullptr;
        for (QAction* a : frame()->FilterMenu()->actions())
            if (a->text() == QLatin1String("Video")) video = a;
        QVERIFY(video);
        // Unchecking the Video entry in the menu hides rows by category, leaving 2 of the 5.
        video->setChecked(false);
        QCOMPARE(int(tree()->ShownRows().size()), 2);
        // Checked again, so the later tests see every row.
        video->setChecked(true);
    }

    void savingThreeSelectedFilesKeepsWhatTheFolderHeld() {
        // The folder already holds a file with the name of a cached file. The save must keep it
        // and pick another name.
        testing_support::WriteFileBytes(saved.Sub("a.flv"), "the user's own a.flv");
        tree()->clearSelection();
        for (const char* name : {"a.flv", "b.mp4", "c.mp3"}) {
            const QModelIndex index = Firefox(QString::fromLatin1(name));
            QVERIFY2(index.isValid(), name);
            // Select with the Rows flag adds each whole row to the selection rather than replacing
            // it.
            tree()->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QCOMPARE(int(tree()->SelectedRows().size()), 3);
        auto* counts = frame()->findChild<QLabel*>(QStringLiteral("ResultCounts"));
        QVERIFY2(counts->text().contains(QStringLiteral("; 3 selected, 8 KB")), qPrintable(counts->text()));
        // Both answers are armed before OnSaveSelected is called, because that call blocks in the
        // folder dialog and then in the summary box.
        AnswerFolderDialog(QString::fromStdString(saved.path()));
        // summary receives the text of the box once it has been answered, and is read after the
        // command returns.
        auto summary = AnswerMessageBox(QStringLiteral("SaveManySummary"), QMessageBox::Ok, QStringLiteral("save-many-summary"));
        frame()->Commands()->OnSaveSelected();
        QCOMPARE(*summary, QStringLiteral("3 of 3 files saved to %1.").arg(QString::fromStdString(saved.path())));
        QCOMPARE(ReadFileBytes(saved.Sub("a.flv")), std::string("the user's own a.flv"));
        // entryList sorts by name. The cached a.flv was saved as "a (2).flv" beside the user's
        // file.
        QCOMPARE(QDir(QString::fromStdString(saved.path())).entryList(QDir::Files),
                 (QStringList{"a (2).flv", "a.flv", "b.mp4", "c.mp3"}));
        QCOMPARE(ReadFileBytes(saved.Sub("a (2).flv")).size(), cache.flv.size());
        QVERIFY(ReadFileBytes(saved.Sub("a (2).flv")) == cache.flv);
        QVERIFY(ReadFileBytes(saved.Sub("b.mp4")) == cache.mp4);
        QVERIFY(ReadFileBytes(saved.Sub("c.mp3")) == cache.mp3);
        // The next save dialog starts where this one saved.
        QCOMPARE(frame()->Commands()->StartFolder(false), QString::fromStdString(saved.path()));
        // Confirmed in the status bar, with the way to the folder.
        QTRY_VERIFY_WITH_TIMEOUT(frame()->findChild<QToolButton*>(QStringLiteral("ShowSavedInFolder"))->isVisible(), kWait);
    }

    void exportsParseAndMatchTheCommandLineListing() {
        // The command line's listing of the same cache.
        QProcess scan;
        // The command-line tool prints one JSON object per line, which the loop below parses one
        // by one.
        scan.start(QStringLiteral(VANTREL_SCAN_PATH), {QStringLiteral("firefox"), QStringLiteral("--json")});
        QVERIFY(scan.waitForFinished(kWait));
        QCOMPARE(scan.exitCode(), 0);
        QMap<QString, QJsonObject> expected;
        for (const QByteArray& line : scan.readAllStandardOutput().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            QJsonObject o = QJsonDocument::fromJson(line).object();
            // Dropped because the exported objects are compared whole below and must equal these.
            o.remove(QStringLiteral("number"));
            // Keyed by URL, so the export may list the files in any order.
            expected[o[QStringLiteral("url")].toString()] = o;
        }
        // These are Firefox's four files, matching the four Firefox rows exported below.
        QCOMPARE(expected.size(), 4);

        std::vector<const CResultsModel::Row*> firefox;
        for (const CResultsModel::Row* row : tree()->ShownRows())
            if (row->browser == int(CacheId::Mozilla)) firefox.push_back(row);
        QString why;
        const QString json = QString::fromStdString(saved.Sub("list.json"));
        const QString csv = QString::fromStdString(saved.Sub("list.csv"));
        // The third argument selects JSON (true) or CSV (false). On failure, why holds the reason,
        // which is then shown in the message.
        QVERIFY2(frame()->Commands()->ExportRows(firefox, json, true, why), qPrintable(why));
        QVERIFY2(frame()->Commands()->ExportRows(firefox, csv, false, why), qPrintable(why));

        QJsonParseError error;
        const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFileBytes(json.toStdString())), &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(array.size(), 4);
        for (const QJsonValue& value : array) {
            const QJsonObject o = value.toObject();
            QVERIFY(expected.contains(o[QStringLiteral("url")].toString()));
            QCOMPARE(o, expected[o[QStringLiteral("url")].toString()]);
        }

        const QStringList lines = QString::fromStdString(ReadFileBytes(csv.toStdString())).split('\n', Qt::SkipEmptyParts);
        // One header line plus one line for each of the four Firefox files.
        QCOMPARE(lines.size(), 5);
        const QStringList header = lines[0].split(',');
        QCOMPARE(header, (QStringList{"category", "type", "mime", "url", "size", "partial", "total_size", "time",
                                      "time_utc", "local_file", "browser", "profile"}));
        for (int i = 1; i < lines.size(); ++i) {
            // A plain comma split; this holds only while no field itself contains a comma.
            const QStringList fields = lines[i].split(',');
            QCOMPARE(fields.size(), header.size());
            // Column 3 is url in the header above, so each CSV line is matched to its JSON object
            // by URL.
            const QJsonObject o = expected.value(fields[3]);
            QVERIFY2(!o.isEmpty(), qPrintable(fields[3]));
            for (int f = 0; f < header.size(); ++f) {
                const QJsonValue v = o.value(header[f]);
                // The expected text for each column is built from the JSON value. A missing field
                // gives empty text, except partial, which gives "false". Numbers are printed as
                // integers, for example a size of 704 as "704", booleans as true or false, and
                // anything else as its string.
                const QString text = v.isUndefined() ? (header[f] == "partial" ? QStringLiteral("false") : QString())
                                     : v.isDouble()  ? QString::number(v.toInteger())
                                     : v.isBool()    ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                                     : v.toString();
                QCOMPARE(fields[f], text);
            }
        }
    }

    void aDragCarriesCopiesOfTheCachedBytes() {
        tree()->clearSelection();
        for (const char* name : {"a.flv", "d.swf"})
            tree()->selectionModel()->select(Firefox(QString::fromLatin1(name)),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The unique_ptr takes ownership of the returned mime data.
        std::unique_ptr<QMimeData> data(tree()->DragData());
        QVERIFY(data);
        QVERIFY(data->hasFormat(QStringLiteral("text/uri-list")));
        const QList<QUrl> urls = data->urls();
        QCOMPARE(urls.size(), 2);
        const QString work = QString::fromStdWString(doc()->m_tempFolder);
        QStringList contents;
        for (const QUrl& url : urls) {
            QVERIFY(url.isLocalFile());
            // The dragged files are placed under the document's temp folder.
            QVERIFY2(url.toLocalFile().startsWith(work + '/'), qPrintable(url.toLocalFile()));  // a copy, not the cache's file
            // The bytes are kept as hex text so that QStringList::contains can compare binary
            // contents.
            contents << QString::fromLatin1(QByteArray::fromStdString(ReadFileBytes(url.toLocalFile().toStdString())).toHex());
        }
        QVERIFY(contents.contains(QString::fromLatin1(QByteArray::fromStdString(cache.flv).toHex())));
        QVERIFY(contents.contains(QString::fromLatin1(QByteArray::fromStdString(cache.swf).toHex())));
    }

    void aMissingCacheSaysWhy() {
        // No Opera cache in this home.
        doc()->StartOrQueueScan(CacheId::Opera, true);
        WaitForScan();
        QTRY_VERIFY_WITH_TIMEOUT(previewPage().find("No cache of Opera was found. Vantrel looked in") != std::string::npos,
                                 kWait);
        // The message names the place searched, which lies under the fake home.
        QVERIFY(previewPage().find(home.dir().path() + "/.opera/cache") != std::string::npos);
        // The other browsers' files stay listed.
        QCOMPARE(tree()->Model()->rowCount(), 2);
        QTest::qWait(800);
        gui_testing::SaveScreenshot(frame(), "window-empty-result-reason");
    }

    void enterPreviewsAndSaveAsIsOffWhereItHasNoFile() {
        QAction* saveAs = nullptr;
        for (QAction* a : frame()->ToolBar()->actions())
            if (a->data().toInt() == ID_FILE_SAVE_AS) saveAs = a;
        QVERIFY(saveAs);
        // A heading: nothing to save.
        const QModelIndex heading = tree()->Model()->HeadingIndex(int(CacheId::Mozilla), 0);
        tree()->setCurrentIndex(heading);
        QVERIFY(!saveAs->isEnabled());
        // The keyboard moves to a file; Enter previews it and makes it current.
        const QModelIndex swf = Firefox(QStringLiteral("d.swf"));
        tree()->setFocus();
        tree()->setCurrentIndex(swf);
        QVERIFY(saveAs->isEnabled());
        QTest::keyClick(tree(), Qt::Key_Return);
        // Pressing Enter makes the document's selected element the one behind the d.swf row.
        QCOMPARE(doc()->m_pSelected, tree()->ElementOf(swf));
        // Several files: Save As is for one.
        tree()->selectionModel()->select(Firefox(QStringLiteral("a.flv")), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Two rows are now selected (d.swf and a.flv), so Save As turns off.
        QVERIFY(!saveAs->isEnabled());
    }

    void aContextMenuOffersTheFileCommands() {
        tree()->clearSelection();
        const QModelIndex flv = Firefox(QStringLiteral("a.flv"));
        tree()->selectionModel()->select(flv, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The menu is built with a null parent and is owned here.
        std::unique_ptr<QMenu> menu(frame()->Commands()->ContextMenu(nullptr));
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        // Separators are skipped, so only the commands are compared, in their order.
        QCOMPARE(texts, (QStringList{"Preview", "Save As...", "Save Selected...", "Copy URL", "Copy File Name",
                                     "Open with Default Application", "Show in Folder"}));
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String("Copy URL")) a->trigger();
        // Triggering Copy URL puts the full URL of a.flv on the clipboard.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://video.example/clip/a.flv"));
    }

    // Last: it empties the list.
    void clearListEmptiesEveryBrowsersFiles() {
        // Looked up by object name, which the window gives the action.
        auto* clear = frame()->findChild<QAction*>(QStringLiteral("ClearListAction"));
        QVERIFY(clear && clear->isEnabled());
        clear->trigger();
        QCOMPARE(tree()->Model()->rowCount(), 0);
        QCOMPARE(frame()->findChild<QLabel*>(QStringLiteral("ResultCounts"))->text(), QStringLiteral("0 files, 0 bytes"));
        // Once the list is empty, the action turns off.
        QVERIFY(!clear->isEnabled());
        // A later close lists only what was cached after the clearing: here, nothing.
        doc()->StartOrQueueScan(CacheId::Mozilla, false);
        WaitForScan();
        // The rescan of Firefox's unchanged cache adds no rows.
        QCOMPARE(tree()->Model()->rowCount(), 0);
    }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order.
QTEST_MAIN(ResultsWindowTest)
#include "ResultsWindow_test.moc"
