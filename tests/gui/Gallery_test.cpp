// Thumbnails in the window: a scanned Chromium cache of media made by the
// ffmpeg program (two videos, an MP3 with a red cover picture, an MP3
// without one, an MP4 cut short). The list's columns get each file's
// duration and picture size and its row a small picture as the background
// pool answers; the gallery (the toolbar's toggle) shows each video's
// frame, the MP3's cover and the icon for the rest; the window answers
// clicks while the pool works.

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "results/ThumbnailsModel.h"
#include "results/VantrelElementsView.h"
#include "results/VantrelGalleryView.h"
#include "support/ProcessRunner.h"
#include "support/SimpleCacheWriter.h"

using namespace desktop_testing;

namespace {

// Two minutes, the limit for every wait on the scan, the pool or the window in this test.
constexpr int kWait = 120000;

// Runs ffmpeg on the given inputs and writes to the named file in dir, with at most 300000 ms to
// finish; returns the file's bytes when the exit status is 0, otherwise an empty string, which
// initTestCase treats as a failed encode.
std::string Make(const testing_support::TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
    // -nostdin keeps ffmpeg from reading the terminal, -v error keeps it quiet, and -y overwrites
    // a file left by an earlier run.
    std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    // The output path goes last, after all options and inputs, as ffmpeg reads it.
    all.push_back(dir.Sub(name));
    const testing_support::RunResult r = testing_support::RunProgram("/usr/bin/ffmpeg", all, {}, 300000);
    return r.status == 0 ? testing_support::ReadFileBytes(dir.Sub(name)) : std::string();
}

// How far the pixels of an image spread around their mean, over the channels.
double Spread(const QImage& image) {
    // Every colour channel of every pixel counts as one sample, so n is three times the pixel
    // count.
    double sum = 0, squares = 0, n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            for (int v : {c.red(), c.green(), c.blue()}) {
                sum += v;
                squares += double(v) * v;
                ++n;
            }
        }
    }
    // Population standard deviation: mean of squares minus square of mean. For the samples 0 and
    // 200 that is sqrt(20000 - 100*100) = 100. The max guards against a tiny negative from
    // rounding, and an empty image gives 0.
    return n > 0 ? std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n))) : 0;
}

// The share of an image's pixels that are clearly red.
double RedShare(const QImage& image) {
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Clearly red means red above 180 while green and blue both stay below 80.
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80) ++red;
        }
    // A null image gives 0 instead of dividing by zero; 30 red pixels out of 100 give 0.3.
    return image.isNull() ? 0 : double(red) / (image.width() * image.height());
}

}  // namespace

// Qt runs the private slots in declaration order and they share one desktop, so the gallery and
// rescan slots rely on the scan and the pool's answers from
// listShowsDurationsPicturesAndSmallTiles.
class GalleryTest : public QObject {
    Q_OBJECT

    testing_support::FakeHome home;
    testing_support::TempDir media;
    testing_support::MemoryProfile profile;
    std::unique_ptr<Desktop> desktop;

    CMainFrame* frame() { return desktop->frame.get(); }
    CVantrelDoc* doc() { return desktop->doc.get(); }
    CVantrelElementsView* tree() { return frame()->ElementsView(); }
    CThumbnailsModel* thumbnails() { return tree()->Thumbnails(); }

    // Linear search of the rows shown now; nullptr when none has that name.
    const CResultsModel::Row* RowNamed(const QString& name) {
        for (const CResultsModel::Row* row : tree()->ShownRows())
            if (row->Name() == name) return row;
        return nullptr;
    }
    // Whether the pool has answered for every file listed.
    bool AllKnown() {
        // An empty list counts as not known, so a wait cannot pass before the scan's rows appear.
        const auto rows = tree()->ShownRows();
        return !rows.empty() && std::all_of(rows.begin(), rows.end(), [this](const CResultsModel::Row* row) {
            return thumbnails()->DetailsOf(*row) != nullptr;
        });
    }
    // Gives an empty string when the row is missing, as well as when the cell is empty.
    QString Cell(const QString& name, int column) {
        const CResultsModel::Row* row = RowNamed(name);
        return row ? tree()->Model()->IndexOfRow(row, column).data().toString() : QString();
    }

private slots:
    void initTestCase() {
        // Every media file is made by ffmpeg, so without it the whole test is skipped.
        if (::access("/usr/bin/ffmpeg", X_OK) != 0) QSKIP("ffmpeg is not installed (./test installs it)");
        QVERIFY(gui_testing::WaitForTrayHost());
        // A 4-second 440 Hz tone, shared by both MP3s, so both show 0:04.
        const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440:duration=4"};
        // 3 seconds at 320x240, hence the expected 0:03 and 320 × 240.
        const std::string clip = Make(media, "clip.webm", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3",
                                                          "-c:v", "libvpx", "-deadline", "realtime"});
        // 6 seconds at 640x360, hence 0:06 and 640 × 360.
        const std::string film = Make(media, "film.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=6",
                                                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        std::vector<std::string> covered = sound;
        // A second input, a single red 128x128 frame, is mapped next to the tone, encoded as one
        // JPEG and marked attached_pic, with ID3v2.3 tags, so it becomes the MP3's cover.
        for (const char* a : {"-f", "lavfi", "-i", "color=c=red:s=128x128:d=1", "-map", "0:a", "-map", "1:v",
                              "-frames:v", "1", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v", "attached_pic",
                              "-id3v2_version", "3"})
            covered.push_back(a);
        const std::string song = Make(media, "song.mp3", covered);
        std::vector<std::string> plain = sound;
        // The same tone with no picture stream, so tune.mp3 has no cover.
        plain.insert(plain.end(), {"-c:a", "libmp3lame"});
        const std::string tune = Make(media, "tune.mp3", plain);
        // Any failed encode stops the test here.
        QVERIFY(!clip.empty() && !film.empty() && !song.empty() && !tune.empty());

        testing_support::SimpleCacheWriter chromium;
        // Each entry is keyed by its URL and carries a 200 response whose Content-Type names the
        // media type.
        const auto add = [&](const std::string& name, const std::string& type, const std::string& body) {
            chromium.Add({.key = testing_support::SimpleCacheWriter::KeyOf("http://media.example/" + name),
                          .head = "HTTP/1.1 200 OK\nContent-Type: " + type,
                          .body = body,
                          .responseTime = 1700000000});
        };
        add("clip.webm", "video/webm", clip);
        add("film.mp4", "video/mp4", film);
        add("song.mp3", "audio/mpeg", song);
        add("tune.mp3", "audio/mpeg", tune);
        add("broken.mp4", "video/mp4", film.substr(0, film.size() / 2));  // its index is at the end: cut off
        // Written under the fake home's cache folder.
        chromium.WriteTo(home.cache() + "/chromium/Default/Cache/Cache_Data");
        profile.WriteInt(L"ChromiumLastModifiedTime", 1600000000);

        desktop = std::make_unique<Desktop>(profile);
        QVERIFY(desktop->created);
        frame()->resize(1200, 760);
        frame()->RevealMainWindow();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isVisible(), kWait);
    }

    void listShowsDurationsPicturesAndSmallTiles() {
        // Scans, waits for the scan, then waits for the list to finish filling before counting the
        // five rows.
        doc()->StartOrQueueScan(CacheId::Chromium, false);
        doc()->WaitForScan();
        QTRY_VERIFY_WITH_TIMEOUT(!tree()->IsFillPending(), kWait);
        QCOMPARE(int(tree()->ShownRows().size()), 5);
        // The window answers while the pool works: a click previews at once.
        const CResultsModel::Row* tune = RowNamed(QStringLiteral("tune.mp3"));
        QVERIFY(tune);
        // The click happens before the pool has answered, and the selection is checked at once
        // without waiting.
        ClickItem(tree(), tree()->Model()->IndexOfRow(tune));
        QCOMPARE(doc()->m_pSelected, tune->element);
        // Only once every row has details must the pool have nothing left waiting.
        QTRY_VERIFY_WITH_TIMEOUT(AllKnown(), kWait);
        QCOMPARE(thumbnails()->Waiting(), 0);

        struct Case {
            const char* name;
            const char* duration;
            const char* picture;
            bool tile;
        };
        // The song has a cover tile but no picture size; the plain MP3 has a duration only; the
        // cut MP4 yields nothing.
        const Case cases[] = {
            {"clip.webm", "0:03", "320 × 240", true},  {"film.mp4", "0:06", "640 × 360", true},
            {"song.mp3", "0:04", "", true},             {"tune.mp3", "0:04", "", false},
            {"broken.mp4", "", "", false},
        };
        for (const Case& c : cases) {
            const QString name = QString::fromLatin1(c.name);
            // fromUtf8 because the picture size contains the multiplication sign.
            QCOMPARE(Cell(name, CResultsModel::kDuration), QString::fromUtf8(c.duration));
            QCOMPARE(Cell(name, CResultsModel::kPicture), QString::fromUtf8(c.picture));
            const CResultsModel::Row* row = RowNamed(name);
            QVERIFY(row);
            const CThumbnailsModel::Details* details = thumbnails()->DetailsOf(*row);
            QVERIFY(details);
            QCOMPARE(!details->tile.isNull(), c.tile);
            // The row's icon is the small picture where there is one.
            const QIcon icon = tree()->Model()->IndexOfRow(row).data(Qt::DecorationRole).value<QIcon>();
            // Equal cache keys show the row uses the very icon the pool made; rows without a tile
            // must use another.
            QCOMPARE(icon.cacheKey() == details->smallIcon.cacheKey(), c.tile);
        }
        gui_testing::SaveScreenshot(frame(), QStringLiteral("thumbnails-list"));
    }

    void galleryShowsFramesCoverAndIcons() {
        QAction* toggle = frame()->findChild<QAction*>(QStringLiteral("GalleryAction"));
        QVERIFY(toggle);
        QVERIFY(toggle->isCheckable());
        // Triggering the checkable action swaps the list for the gallery; triggering it again
        // swaps back.
        toggle->trigger();
        auto* gallery = frame()->findChild<CVantrelGalleryView*>(QStringLiteral("GalleryView"));
        QVERIFY(gallery);
        QTRY_VERIFY_WITH_TIMEOUT(gallery->isVisible() && !tree()->isVisible(), kWait);
        QCOMPARE(gallery->model()->rowCount(), 5);
        // Gives the view time to paint its tiles before the grab.
        QTest::qWait(200);
        const QImage shot = gallery->viewport()->grab().toImage();
        // The plain MP3's tile serves as the picture of the generic icon, so the video tiles can
        // be shown to differ from it.
        const QImage icon = gallery->viewport()
                                ->grab(gallery->TileRect(thumbnails()->ItemOf(RowNamed(QStringLiteral("tune.mp3")))))
                                .toImage();
        for (const char* name : {"clip.webm", "film.mp4", "song.mp3", "tune.mp3", "broken.mp4"}) {
            const int item = thumbnails()->ItemOf(RowNamed(QString::fromLatin1(name)));
            QVERIFY2(item >= 0, name);
            const QImage tile = shot.copy(gallery->TileRect(item));
            QVERIFY2(!tile.isNull(), name);
            const QString n = QString::fromLatin1(name);
            if (n.endsWith(QLatin1String(".webm")) || n == QLatin1String("film.mp4")) {
                QVERIFY2(Spread(tile) > 30, name);  // a frame of the test pattern, not one colour
                QVERIFY2(tile != icon, name);
            } else if (n == QLatin1String("song.mp3")) {
                QVERIFY2(RedShare(tile) > 0.3, name);  // the cover picture
            } else {
                QVERIFY2(RedShare(tile) < 0.01, name);
                // The plain MP3 and the cut MP4 show the icon, with no tile behind it.
                QVERIFY2(!thumbnails()->index(item).data(CThumbnailsModel::kHasTileRole).toBool(), name);
            }
        }
        // The name, size and duration under each tile.
        const int film = thumbnails()->ItemOf(RowNamed(QStringLiteral("film.mp4")));
        QCOMPARE(thumbnails()->index(film).data(CThumbnailsModel::kDurationTextRole).toString(), QStringLiteral("0:06"));
        QVERIFY(!thumbnails()->index(film).data(CThumbnailsModel::kSizeTextRole).toString().isEmpty());
        const QString path = gui_testing::SaveScreenshot(frame(), QStringLiteral("gallery"));
        QVERIFY(!path.isEmpty());

        // A click on a tile previews its file, as in the tree.
        const int song = thumbnails()->ItemOf(RowNamed(QStringLiteral("song.mp3")));
        // Clicks the centre of the song's tile in viewport coordinates.
        QTest::mouseClick(gallery->viewport(), Qt::LeftButton, {}, gallery->TileRect(song).center());
        QCOMPARE(doc()->m_pSelected, RowNamed(QStringLiteral("song.mp3"))->element);

        // And back to the list.
        toggle->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(tree()->isVisible() && !gallery->isVisible(), kWait);
    }

    void aRescanDecodesNothingAgain() {
        // Scans the same cache again without clearing the pool's answers.
        doc()->StartOrQueueScan(CacheId::Chromium, false);
        doc()->WaitForScan();
        QTRY_VERIFY_WITH_TIMEOUT(!tree()->IsFillPending(), kWait);
        // Known by the window already: the columns filled at once, nothing
        // asked of the pool.
        QTRY_COMPARE_WITH_TIMEOUT(Cell(QStringLiteral("film.mp4"), CResultsModel::kDuration), QStringLiteral("0:06"), kWait);
        QCOMPARE(thumbnails()->Waiting(), 0);
    }

    // Ends the desktop while the application still runs, before the media folder and fake home go
    // with the test object.
    void cleanupTestCase() { desktop.reset(); }
};

// Creates the application and runs the slots in order.
QTEST_MAIN(GalleryTest)
#include "Gallery_test.moc"
