// A click on a file whose copy out of the cache takes long (a partial film
// of gigabytes, a slow disk), as a user meets it: the window keeps
// answering, the pane says it prepares the preview, a click on another file
// wins over the copy still under way, and Exit during a copy ends the
// program. The copy is made slow by a reader of the test's own that copies
// only when the test lets it, so nothing here depends on a clock.

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "core/CopyCancel.h"
#include "platform/FileSystem.h"
#include "res/Resource.h"
#include "results/VantrelElementsView.h"
#include "results/VantrelView.h"

using namespace desktop_testing;
using testing_support::Narrow;
using testing_support::ReadFileBytes;

namespace {

constexpr int kWait = 60000;

// Copies only once the test has let the entry's copy finish, and gives up
// when the copy is called off, as the readers do between pieces. So that a
// program that waits for the copy on its interface thread fails the test
// instead of hanging it, a copy finishes by itself after a long while.
class SlowCopyReader : public testing_support::FakeReader {
public:
    bool CopyEntry(const CCacheElement& element, const std::wstring& targetPath, bool failIfExists) override {
        const std::wstring url = element.m_url;
        testing_support::WriteFileBytes(Narrow(targetPath), "part");  // the first bytes come at once
        {
            std::unique_lock lock(m_lock);
            ++m_inside;
            m_changed.notify_all();
            const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (m_finish.count(url) == 0 && std::chrono::steady_clock::now() < patience) {
                if (copy_cancel::Requested()) {
                    ++m_calledOff;
                    --m_inside;
                    m_changed.notify_all();
                    throw CError();
                }
                m_changed.wait_for(lock, std::chrono::milliseconds(5));  // one piece
            }
        }
        const bool ok = FakeReader::CopyEntry(element, targetPath, failIfExists);
        std::lock_guard lock(m_lock);
        --m_inside;
        ++m_finished;
        m_changed.notify_all();
        return ok;
    }
    void Finish(const std::wstring& url) {
        std::lock_guard lock(m_lock);
        m_finish.insert(url);
        m_changed.notify_all();
    }
    int Inside() {
        std::lock_guard lock(m_lock);
        return m_inside;
    }
    int CalledOff() {
        std::lock_guard lock(m_lock);
        return m_calledOff;
    }
    int Finished() {
        std::lock_guard lock(m_lock);
        return m_finished;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::wstring> m_finish;
    int m_inside = 0;
    int m_calledOff = 0;
    int m_finished = 0;
};

// The program's document with the slow reader in place of the IE reader.
class SlowCopyDoc : public CVantrelDoc {
public:
    explicit SlowCopyDoc(testing_support::MemoryProfile& profile) : CVantrelDoc(profile, L"") {
        m_settings.m_useIE = m_settings.m_useMozilla = m_settings.m_useMaxthon = false;
        m_settings.m_useOpera = m_settings.m_useChromium = false;
        slow.SetTempFolder(m_tempFolder);
        slow.needsExtraction = true;
    }
    // The reader goes before the base: a copy still running lets go first.
    ~SlowCopyDoc() override {
        CancelPreview();
        WaitForScan();
    }
    CCacheBrowser& Reader(CacheId id) override {
        return id == CacheId::IE ? static_cast<CCacheBrowser&>(slow) : CVantrelDoc::Reader(id);
    }
    SlowCopyReader slow;
};

// A Flash movie of one frame whose only content is its background colour.
QByteArray SwfWithBackground(QRgb colour) {
    QByteArray rect;
    std::vector<bool> stream;
    for (int i = 4; i >= 0; --i) stream.push_back((15 >> i) & 1);
    for (int v : {0, 400 * 20, 0, 300 * 20})
        for (int i = 14; i >= 0; --i) stream.push_back((v >> i) & 1);
    while (stream.size() % 8) stream.push_back(false);
    for (std::size_t i = 0; i < stream.size(); i += 8) {
        int byte = 0;
        for (int b = 0; b < 8; ++b) byte = (byte << 1) | stream[i + b];
        rect.append(char(byte));
    }
    QByteArray body = rect;
    body.append(char(0)).append(char(12)).append(char(1)).append(char(0));
    body.append(char(0x43)).append(char(0x02));  // SetBackgroundColor
    body.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
    body.append(char(0x40)).append(char(0x00)).append(char(0x00)).append(char(0x00));  // ShowFrame, End
    QByteArray swf("FWS");
    swf.append(char(10));
    const quint32 length = quint32(8 + body.size());
    for (int i = 0; i < 4; ++i) swf.append(char((length >> (8 * i)) & 0xff));
    return swf + body;
}

}  // namespace

class MainFramePreviewTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;
    testing_support::TempDir cache;
    testing_support::MemoryProfile profile;
    std::unique_ptr<SlowCopyDoc> doc;
    std::unique_ptr<CMainFrame> frame;

    CVantrelElementsView* tree() { return frame->ElementsView(); }
    std::string previewPage() { return ReadFileBytes(Narrow(doc->m_previewPath)); }
    QString PaneText() {
        QVariant result;
        bool done = false;
        frame->PreviewView()->page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                                                    [&](const QVariant& v) { result = v, done = true; });
        if (!QTest::qWaitFor([&] { return done; }, kWait)) return QStringLiteral("no answer");
        return result.toString();
    }
    void ClickFile(int row) {
        ClickItem(tree(), Child(tree(), 2, row));
        QCOMPARE(doc->m_pSelected, tree()->ElementOf(Child(tree(), 2, row)));
    }

private slots:
    void initTestCase() {
        QVERIFY(gui_testing::WaitForTrayHost());
        testing_support::WriteFileBytes(cache.Sub("green"), SwfWithBackground(qRgb(0x20, 0xa0, 0x60)).toStdString());
        testing_support::WriteFileBytes(cache.Sub("blue"), SwfWithBackground(qRgb(0x20, 0x40, 0xd0)).toStdString());
        testing_support::WriteFileBytes(cache.Sub("red"), SwfWithBackground(qRgb(0xd0, 0x20, 0x20)).toStdString());
        doc = std::make_unique<SlowCopyDoc>(profile);
        doc->slow.SetCacheFolder(cache.wpath());
        doc->slow.entries = {{L"http://films.example/green.swf", L"application/x-shockwave-flash", CT_UNKNOWN, 0, L"green"},
                             {L"http://films.example/blue.swf", L"application/x-shockwave-flash", CT_UNKNOWN, 0, L"blue"},
                             {L"http://films.example/red.swf", L"application/x-shockwave-flash", CT_UNKNOWN, 0, L"red"}};
        frame = std::make_unique<CMainFrame>(doc.get(), &profile);
        QVERIFY(frame->OnCreate());
        frame->resize(900, 600);
        frame->RevealMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        frame->OnCommand(ID_SCAN_IE);
        QTRY_VERIFY_WITH_TIMEOUT(!doc->IsScanRunning() && !tree()->IsFillPending() &&
                                     CountIn(tree(), 2) == 3,
                                 kWait);
        QVERIFY(frame->PreviewView());
    }

    // The click returns while the copy is still under way, the window goes
    // on answering, and the pane says what it is doing.
    void theWindowAnswersWhileACopyRuns() {
        ClickFile(0);
        QVERIFY2(doc->slow.Finished() == 0, "the click waited for the copy to end");
        QTRY_COMPARE_WITH_TIMEOUT(doc->slow.Inside(), 1, kWait);
        bool answered = false;
        QTimer::singleShot(0, this, [&] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(PaneText().contains(QStringLiteral("Preparing the preview")), kWait);
        QCOMPARE(doc->slow.Inside(), 1);
        QTest::qWait(300);  // the pane's picture follows its page
        gui_testing::SaveScreenshot(frame.get(), QStringLiteral("pane-preparing"));
    }

    // A click on another file calls the first copy off; the first copy
    // finishing late changes nothing: the pane plays the second file.
    void theNewerClickWins() {
        ClickFile(1);
        QTRY_COMPARE_WITH_TIMEOUT(doc->slow.CalledOff(), 1, kWait);
        doc->slow.Finish(L"http://films.example/blue.swf");
        doc->slow.Finish(L"http://films.example/green.swf");
        QTRY_VERIFY_WITH_TIMEOUT(doc->slow.Inside() == 0 && previewPage().find("<object") != std::string::npos, kWait);
        const std::string page = previewPage();
        const std::size_t at = page.find("data=\"");
        QVERIFY(at != std::string::npos);
        const std::string file = page.substr(at + 6, page.find('"', at + 6) - at - 6);
        QCOMPARE(QByteArray::fromStdString(ReadFileBytes(file)), SwfWithBackground(qRgb(0x20, 0x40, 0xd0)));
        CVantrelView* pane = frame->PreviewView();
        const QPoint centre(pane->width() / 2, pane->height() / 2);
        const auto blue = [&] {
            const QRgb p = pane->grab().toImage().pixel(centre);
            return qAbs(qRed(p) - 0x20) < 12 && qAbs(qGreen(p) - 0x40) < 12 && qAbs(qBlue(p) - 0xd0) < 12;
        };
        QTRY_VERIFY_WITH_TIMEOUT(blue(), kWait);
        gui_testing::SaveScreenshot(frame.get(), QStringLiteral("pane-preview-after-copy"));
    }

    // Exit while a copy runs: the program ends, the copy is called off and
    // leaves nothing in the work folder.
    void exitDuringACopyEnds() {
        ClickFile(2);
        QTRY_COMPARE_WITH_TIMEOUT(doc->slow.Inside(), 1, kWait);
        frame->SetExitPause(0);
        QSignalSpy finished(frame.get(), &CMainFrame::exitFinished);
        frame->OnExit();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWait);
        const std::wstring folder = doc->m_tempFolder;
        frame.reset();
        doc.reset();
        for (const auto& e : platform::ListFolder(folder)) QFAIL(Narrow(e.name).c_str());
    }
};

int main(int argc, char** argv) {
    // Started as the program starts: the engine's graphics wait for the pane.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CMainFrame::DeferPaneGraphics();
    QApplication app(argc, argv);
    MainFramePreviewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "MainFramePreview_test.moc"
