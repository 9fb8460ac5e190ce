// A stream as a user meets it in the main window: one item under Video
// named by its playlist and marked with its pieces, none of the pieces
// listed, the summary counting it once, and the pane playing the joined
// file after a click.

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "res/Resource.h"
#include "results/VantrelElementsView.h"
#include "results/VantrelView.h"
#include "support/SimpleCacheWriter.h"

using namespace desktop_testing;
using testing_support::ReadFileBytes;
using testing_support::SimpleCacheWriter;

namespace {

// Used by every QTRY wait below, in milliseconds, for the scan, the tree fill, the summary and
// playback alike.
constexpr int kWait = 90000;  // a busy 2-core machine joins and decodes slowly
// Each cache entry's URL is this prefix plus a file name from the media folder, so the playlist's
// row must carry kSite plus media.m3u8.
const std::string kSite = "http://127.0.0.1:8000/show/";

QVariant Eval(CVantrelView* view, const QString& script) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!done) loop.exec();
    return result;
}

}  // namespace

class StreamEntriesTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;
    testing_support::TempDir media;
    testing_support::MemoryProfile profile;
    std::unique_ptr<Desktop> desktop;
    bool haveMedia = false;

    CMainFrame* frame() { return desktop->frame.get(); }
    CVantrelDoc* doc() { return desktop->doc.get(); }
    CVantrelElementsView* tree() { return frame()->ElementsView(); }
    // Read anew on each call, so a QTRY wait sees the preview file as the document rewrites it.
    std::string previewPage() { return ReadFileBytes(testing_support::Narrow(doc()->m_previewPath)); }

private slots:
    void initTestCase() {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // 8 s of a moving test picture and a tone, as HLS with fMP4 segments.
        haveMedia = std::system(("cd '" + media.path() +
                                 "' && ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=8 -f lavfi -i "
                                 "sine=frequency=440:duration=8 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
                                 "-c:a aac -f hls -hls_time 1 -hls_list_size 0 -hls_segment_type fmp4 "
                                 "-hls_fmp4_init_filename init.mp4 -hls_segment_filename 'seg_%03d.m4s' media.m3u8 "
                                 ">/dev/null 2>&1")
                                    .c_str()) == 0;
        if (!haveMedia) QSKIP("ffmpeg could not make the stream");
        SimpleCacheWriter chromium;
        // responseTime rises by one per file, so no two entries share a time.
        std::int64_t time = 1700000000;
        for (const auto& e : std::filesystem::directory_iterator(media.path())) {
            const std::string name = e.path().filename().string();
            // Only the playlist gets the HLS playlist type; init.mp4 and every seg_ file get the
            // segment type.
            const std::string type = name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/iso.segment";
            const std::string body = ReadFileBytes(e.path().string());
            chromium.Add({.key = SimpleCacheWriter::KeyOf(kSite + name),
                          .head = "HTTP/1.1 200 OK\nContent-Type: " + type + "\nContent-Length: " + std::to_string(body.size()),
                          .body = body,
                          .responseTime = time++});
        }
        // The cache is on disk before Desktop is made, so the scan started in the test finds it.
        chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
        desktop = std::make_unique<Desktop>(profile);
        QVERIFY(desktop->created);
        frame()->resize(1100, 600);
        frame()->RevealMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isVisible(), kWait);
    }

    void theStreamIsOneItemAndThePanePlaysItJoined() {
        frame()->OnCommand(ID_SCAN_CHROMIUM);
        const int chromium = int(CacheId::Chromium);
        // Waits for the scan to end, the tree to finish filling and exactly one row under the
        // Chromium cache's first heading; no row or more than one would mean the stream was missed
        // or split.
        QTRY_VERIFY_WITH_TIMEOUT(!doc()->IsScanRunning() && !tree()->IsFillPending() &&
                                     tree()->Model()->rowCount(tree()->Model()->HeadingIndex(chromium, 0)) == 1,
                                 kWait);
        const QModelIndex item = Child(tree(), 0, 0, chromium);
        const CResultsModel::Row* row = tree()->Model()->RowOf(item);
        QVERIFY(row);
        QCOMPARE(row->url, QString::fromStdString(kSite + "media.m3u8"));
        QCOMPARE(item.data().toString(), QStringLiteral("media.m3u8 (stream, 9 pieces)"));
        // Its pieces are not listed on their own.
        QVERIFY(!tree()->Model()->HeadingIndex(chromium, 1).isValid());
        // Waits until the summary page names the Chromium cache, so that the counts checked next
        // belong to this scan.
        QTRY_VERIFY_WITH_TIMEOUT(previewPage().find("Chromium") != std::string::npos, kWait);
        const std::string summary = previewPage();
        // A count of 1 shows the stream counted once and not once per piece; the match includes
        // the page's exact spacing and closing tag.
        QVERIFY2(summary.find("Video files      - 1</font>") != std::string::npos, summary.c_str());
        gui_testing::SaveScreenshot(frame(), "main-stream-item");

        ClickItem(tree(), item);
        CVantrelView* pane = frame()->PreviewView();
        QVERIFY(pane);
        // The script yields 0 until the preview object and its media element exist, and the wait
        // holds until more than 2 s have played.
        QTRY_VERIFY_WITH_TIMEOUT(
            Eval(pane, QStringLiteral("window.vantrelPreview && vantrelPreview.media ? vantrelPreview.media.currentTime : 0"))
                    .toDouble() > 2.0,
            kWait);
        // Held still for the picture: the test pattern's counter and the
        // player's time show how far it played.
        Eval(pane, QStringLiteral("vantrelPreview.media.pause()"));
        QTest::qWait(500);
        const double duration =
            Eval(pane, QStringLiteral("window.vantrelPreview && vantrelPreview.media ? vantrelPreview.media.duration : 0")).toDouble();
        // The source was made 8 s long, so a duration near 8 s shows the pane plays the joined
        // file and not a single segment.
        QVERIFY2(duration > 7.5 && duration < 8.5, QByteArray::number(duration).constData());
        gui_testing::SaveScreenshot(frame(), "main-stream-playing");
    }

    // Destroys the window and document before the fake home, media folder and profile they use go
    // with the test object.
    void cleanupTestCase() { desktop.reset(); }
};

QTEST_MAIN(StreamEntriesTest)
#include "StreamEntries_test.moc"
