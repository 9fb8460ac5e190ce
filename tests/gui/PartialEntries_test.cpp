// Files the cache holds only part of, as a user meets them in the main
// window: the tree marks them and gives their sizes while whole files look
// as they always did, the summary page names them, and Save As says what
// the saved file will hold before it saves (Cancel saves nothing).

#include <QTest>
#include <QTreeWidget>

#include <memory>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "results/VantrelElementsView.h"
#include "support/SimpleCacheWriter.h"

using namespace desktop_testing;
using testing_support::ReadFileBytes;
using testing_support::SimpleCacheWriter;

namespace {

constexpr int kWait = 60000;
const QString kSite = QStringLiteral("http://127.0.0.1:8000/media/");

// A media element's load as Chromium stores it: a 206 head and the ranges.
SimpleCacheWriter::Entry Sparse(const std::string& url, const std::string& media,
                                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    SimpleCacheWriter::Entry e;
    e.key = SimpleCacheWriter::KeyOf(url);
    e.head = "HTTP/1.1 206 Partial Content\nContent-Type: video/mp4\nContent-Range: bytes 0-" +
             std::to_string(media.size() - 1) + "/" + std::to_string(media.size());
    for (auto [from, length] : ranges) e.ranges.push_back({from, media.substr(from, length)});
    e.responseTime = 1700000000;
    return e;
}

// The row of the tree whose URL ends with the file name.
QModelIndex ItemOf(CVantrelElementsView* tree, const QString& name) {
    for (const CResultsModel::Row* row : tree->ShownRows())
        if (row->url == kSite + name) return tree->Model()->IndexOfRow(row);
    return {};
}

}  // namespace

class PartialEntriesTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;
    testing_support::TempDir saved;
    testing_support::MemoryProfile profile;
    std::string whole, cut, tune;
    std::unique_ptr<Desktop> desktop;

    CMainFrame* frame() { return desktop->frame.get(); }
    CVantrelDoc* doc() { return desktop->doc.get(); }
    CVantrelElementsView* tree() { return frame()->ElementsView(); }
    std::string previewPage() { return ReadFileBytes(testing_support::Narrow(doc()->m_previewPath)); }

    // Clicks the file's item and runs Save As, the question answered with
    // `answer` (none expected with NoButton) and the Save dialog with
    // `target` (none expected with an empty one), a picture of the question
    // taken when a name is given. Returns the question's text, empty when
    // none came.
    QString SaveAs(const QString& name, QMessageBox::StandardButton answer, const QString& target,
                   const QString& screenshot = QString()) {
        const QModelIndex item = ItemOf(tree(), name);
        if (!item.isValid()) return QStringLiteral("no item");
        ClickItem(tree(), item);
        if (doc()->m_pSelected != tree()->ElementOf(item)) return QStringLiteral("not selected");
        // Whatever is not expected is still answered, so that the command
        // ends, and counted.
        int unexpected = 0;
        QTimer guard;
        connect(&guard, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                auto* dialog = qobject_cast<QFileDialog*>(w);
                auto* box = qobject_cast<QMessageBox*>(w);
                if (dialog && target.isEmpty()) {
                    ++unexpected;
                    dialog->reject();
                } else if (box && answer == QMessageBox::NoButton) {
                    ++unexpected;
                    box->reject();
                }
            }
        });
        guard.start(100);
        std::shared_ptr<QString> question;
        if (answer != QMessageBox::NoButton) question = AnswerMessageBox(QStringLiteral("PartialSaveQuestion"), answer, screenshot);
        if (!target.isEmpty()) AnswerSaveDialog(target);
        frame()->OnCommand(ID_FILE_SAVE_AS);
        guard.stop();
        if (unexpected > 0) return QStringLiteral("unexpected dialog");
        return question ? *question : QString();
    }

private slots:
    void initTestCase() {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // A load left half-way (the ranges a real Chromium kept of a 353668
        // byte MP4), one that got every range, and an ordinary sound file.
        cut = Bytes('c', 353668);
        whole = Bytes('w', 3000);
        tune = "ID3" + Bytes('t', 800);
        SimpleCacheWriter chromium;
        chromium.Add(Sparse((kSite + "cut.mp4").toStdString(), cut, {{0, 32768}, {327680, 18432}}));
        chromium.Add(Sparse((kSite + "whole.mp4").toStdString(), whole, {{0, 1000}, {1000, 2000}}));
        chromium.Add({.key = SimpleCacheWriter::KeyOf((kSite + "tune.mp3").toStdString()),
                      .head = "HTTP/1.1 200 OK\nContent-Type: audio/mpeg",
                      .body = tune,
                      .responseTime = 1700000000});
        chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
        desktop = std::make_unique<Desktop>(profile);
        QVERIFY(desktop->created);
        frame()->resize(1000, 600);
        frame()->RevealMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isVisible(), kWait);
    }

    void theTreeAndTheSummarySayWhichFileIsPartial() {
        frame()->OnCommand(ID_SCAN_CHROMIUM);
        QTRY_VERIFY_WITH_TIMEOUT(!doc()->IsScanRunning() && !tree()->IsFillPending() &&
                                     CountIn(tree(), 0) == 2 && CountIn(tree(), 1) == 1,
                                 kWait);
        // A whole file: its name, its size, and its URL as the tooltip.
        const int size = CResultsModel::kSize;
        for (const char* name : {"whole.mp4", "tune.mp3"}) {
            const QModelIndex item = ItemOf(tree(), QString::fromLatin1(name));
            QVERIFY2(item.isValid(), name);
            QCOMPARE(item.data().toString(), QString::fromLatin1(name));
            QCOMPARE(item.data(Qt::ToolTipRole).toString(), kSite + QString::fromLatin1(name));
            QVERIFY(!item.siblingAtColumn(size).data().toString().contains("partial"));
        }
        const QModelIndex partial = ItemOf(tree(), QStringLiteral("cut.mp4"));
        QVERIFY(partial.isValid());
        QCOMPARE(partial.data().toString(), QStringLiteral("cut.mp4"));
        QCOMPARE(partial.siblingAtColumn(size).data().toString(), QStringLiteral("50 KB (partial)"));
        QCOMPARE(partial.siblingAtColumn(size).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Only part of this file is in the browser's cache: 50 KB of 346 KB."));

        QTRY_VERIFY_WITH_TIMEOUT(previewPage().find("Chromium") != std::string::npos, kWait);
        const std::string page = previewPage();
        QVERIFY2(page.find("Video files      - 2 (1 partial)</font>") != std::string::npos, page.c_str());
        QVERIFY2(page.find("Sound files     - 1</font>") != std::string::npos, page.c_str());
        QVERIFY2(page.find(">" + kSite.toStdString() + "cut.mp4 - 50 KB of 346 KB</font>") != std::string::npos,
                 page.c_str());
        QVERIFY(page.find("whole.mp4") == std::string::npos);
        QTest::qWait(1000);  // let the pane paint its page before the picture
        gui_testing::SaveScreenshot(frame(), "main-partial");
    }

    void saveAsOfAPartialFileAsksFirstAndCancelSavesNothing() {
        const QString question =
            SaveAs(QStringLiteral("cut.mp4"), QMessageBox::Cancel, QString(), QStringLiteral("save-partial-question"));
        QVERIFY2(question.startsWith(QStringLiteral("Only part of this file is in the browser's cache: "
                                                    "50 KB of 346 KB.")),
                 qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("filled with zeros")), qPrintable(question));
        QDir folder(QString::fromStdString(saved.path()));
        QVERIFY(folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void saveAsOfAPartialFileWritesTheRangesInPlaceAndZerosBetween() {
        const QString target = QString::fromStdString(saved.Sub("cut.mp4"));
        const QString question = SaveAs(QStringLiteral("cut.mp4"), QMessageBox::Save, target);
        QVERIFY2(question.contains(QStringLiteral("filled with zeros")), qPrintable(question));
        const std::string copy = ReadFileBytes(target.toStdString());
        QCOMPARE(copy.size(), cut.size());
        QVERIFY(copy.substr(0, 32768) == cut.substr(0, 32768));
        QVERIFY(copy.substr(32768, 327680 - 32768) == std::string(327680 - 32768, '\0'));
        QVERIFY(copy.substr(327680, 18432) == cut.substr(327680, 18432));
        QVERIFY(copy.substr(327680 + 18432) == std::string(cut.size() - 327680 - 18432, '\0'));
    }

    void saveAsOfAWholeFileAsksNothing() {
        for (const auto& [name, bytes] : {std::pair{QStringLiteral("whole.mp4"), &whole},
                                          std::pair{QStringLiteral("tune.mp3"), &tune}}) {
            const QString target = QString::fromStdString(saved.Sub("saved-" + name.toStdString()));
            QCOMPARE(SaveAs(name, QMessageBox::NoButton, target), QString());
            QVERIFY(ReadFileBytes(target.toStdString()) == *bytes);
        }
    }

    void cleanupTestCase() { desktop.reset(); }
};

QTEST_MAIN(PartialEntriesTest)
#include "PartialEntries_test.moc"
