// Every media type the scan lists plays in the preview pane, as a user
// meets it: a Firefox cache holding one file of each (made by ffmpeg at test
// time) is scanned, each file is clicked in the tree, and its page's media
// element plays past its start, with lit pixels for a video. The types the
// engine cannot play (WMV, MPEG-2, Theora, H.264 in Matroska or MPEG-TS,
// Vorbis in Ogg) play through a WebM converted into the work folder; the cache's own
// bytes are left as they were.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>

#include <clocale>
#include <memory>

#include "DesktopFixture.h"
#include "GuiTestSupport.h"
#include "core/VantrelDoc.h"
#include "res/Resource.h"
#include "results/VantrelElementsView.h"
#include "results/VantrelView.h"
#include "support/TestSupport.h"

namespace {

constexpr int kWait = 120000;  // generous: a busy 2-core machine converts slowly

QVariant Eval(CVantrelView& view, const QString& script) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    view.page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!done) loop.exec();
    return done ? result : QVariant();
}

double LitShare(const QImage& image, const QRect& rect) {
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty()) return 0;
    int lit = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) lit += qGray(image.pixel(x, y)) > 48;
    return double(lit) / (area.width() * area.height());
}

struct Fixture {
    const char* file;
    const char* url;
    const char* mime;
    bool video;
    bool converted;  // the engine plays it only once converted
    const char* shot;  // a screenshot of the window while it plays, or null
    QStringList encode;  // ffmpeg's arguments after the sources
};

}  // namespace

class MediaPreviewTest : public QObject {
    Q_OBJECT

private:
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    QTemporaryDir work;
    std::unique_ptr<desktop_testing::Desktop> desktop;
    CVantrelDoc* doc = nullptr;
    std::vector<Fixture> fixtures;
    std::map<QString, QByteArray> bytes;  // each fixture's bytes, by URL

    static QStringList H264() { return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}; }

    void Encode(const QStringList& args) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + args);
        QVERIFY2(ffmpeg.waitForFinished(180000), "ffmpeg did not finish");
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
    }

    QModelIndex ItemOf(const QString& url) {
        CVantrelElementsView* tree = desktop->frame->ElementsView();
        for (const CResultsModel::Row* row : tree->ShownRows())
            if (row->url == url) return tree->Model()->IndexOfRow(row);
        return {};
    }

private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        const QString picture = QStringLiteral("testsrc=size=320x240:rate=25:duration=4");
        const QString tone = QStringLiteral("sine=frequency=440:sample_rate=44100:duration=4");
        fixtures = {
            {"clip.webm", "http://v.example/clip.webm", "video/webm", true, false, "media_webm",
             {"-c:v", "libvpx", "-deadline", "realtime", "-b:v", "500k", "-c:a", "libvorbis"}},
            {"clip.ogv", "http://v.example/clip.ogv", "video/ogg", true, true, nullptr,
             {"-c:v", "libtheora", "-c:a", "libvorbis"}},
            {"clip.mov", "http://v.example/clip.mov", "video/quicktime", true, false, nullptr,
             H264() + QStringList{"-c:a", "aac", "-movflags", "+faststart"}},
            {"clip.mkv", "http://v.example/clip.mkv", "video/x-matroska", true, true, nullptr,
             H264() + QStringList{"-c:a", "aac"}},
            {"clip.ts", "http://v.example/clip.ts", "video/mp2t", true, true, nullptr,
             H264() + QStringList{"-c:a", "aac", "-f", "mpegts"}},
            {"clip.wmv", "http://v.example/clip.wmv", "video/x-ms-wmv", true, true, "media_wmv_converted",
             {"-c:v", "wmv2", "-c:a", "wmav2"}},
            {"clip.mpg", "http://v.example/clip.mpg", "video/mpeg", true, true, nullptr,
             {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}},
            {"tone.m4a", "http://a.example/tone.m4a", "audio/mp4", false, false, nullptr, {"-c:a", "aac"}},
            {"tone.aac", "http://a.example/tone.aac", "audio/aac", false, false, nullptr, {"-c:a", "aac", "-f", "adts"}},
            {"tone.opus", "http://a.example/tone.opus", "audio/ogg", false, false, nullptr, {"-c:a", "libopus", "-f", "ogg"}},
            // Vorbis in Ogg as ffmpeg writes it starts before zero, which the
            // engine refuses: converted.
            {"tone.oga", "http://a.example/tone.oga", "audio/ogg", false, true, nullptr, {"-c:a", "libvorbis", "-f", "ogg"}},
            {"tone.flac", "http://a.example/tone.flac", "audio/flac", false, false, "media_flac", {"-c:a", "flac"}},
            {"tone.weba", "http://a.example/tone.weba", "audio/webm", false, false, nullptr, {"-c:a", "libopus", "-f", "webm"}},
        };
        testing_support::FirefoxCacheWriter cache;
        std::uint32_t hash = 0x10101010;
        for (const Fixture& f : fixtures) {
            const QString path = work.filePath(QString::fromLatin1(f.file));
            QStringList args = {"-f", "lavfi", "-i", tone};
            if (f.video) args = QStringList{"-f", "lavfi", "-i", picture} + args;
            Encode(args + f.encode + QStringList{path});
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray data = file.readAll();
            QVERIFY(!data.isEmpty());
            bytes[QString::fromLatin1(f.url)] = data;
            cache.Add({.hash = hash, .url = f.url, .mime = f.mime, .data = data.toStdString(), .dataFile = 0});
            hash += 0x01010101;
        }
        // A long MPEG-2, whose conversion a newer click calls off.
        const QString longPath = work.filePath(QStringLiteral("long.mpg"));
        Encode({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=640x480:rate=25:duration=120"), "-c:v", "mpeg2video",
                "-an", "-f", "mpeg", longPath});
        QFile longFile(longPath);
        QVERIFY(longFile.open(QIODevice::ReadOnly));
        cache.Add({.hash = 0x7e7e7e7e, .url = "http://v.example/long.mpg", .mime = "video/mpeg",
                   .data = longFile.readAll().toStdString(), .dataFile = 0});
        cache.WriteTo(desktop_testing::FirefoxCacheFolder(home));

        QVERIFY(gui_testing::WaitForTrayHost());
        desktop = std::make_unique<desktop_testing::Desktop>(profile);
        QVERIFY(desktop->created);
        doc = desktop->doc.get();
        desktop->frame->resize(1000, 640);
        desktop->frame->RevealMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(desktop->frame.get()));
        QVERIFY(desktop->frame->PreviewView());
    }

    void eachListedTypePlaysInThePane() {
        CVantrelElementsView* tree = desktop->frame->ElementsView();
        CVantrelView& pane = *desktop->frame->PreviewView();
        desktop->frame->OnCommand(ID_SCAN_MOZILLA);
        QTRY_VERIFY_WITH_TIMEOUT(!doc->IsScanRunning() && !tree->IsFillPending() && ItemOf(QStringLiteral("http://a.example/tone.weba")).isValid(), kWait);
        const QRect box = QRect(pane.width() / 2 - 100, 40, 200, 150);
        QString previous;
        for (const Fixture& f : fixtures) {
            const QString url = QString::fromLatin1(f.url);
            const QModelIndex item = ItemOf(url);
            QVERIFY2(item.isValid(), f.url);
            desktop_testing::ClickItem(tree, item);
            const QString element = QString::fromLatin1(f.video ? "video" : "audio");
            const QString time = QStringLiteral("(function () { var m = document.querySelector('%1');"
                                                " return m ? m.currentTime : -1; })()")
                                     .arg(element);
            // The new page (each file has a source of its own) has played past its start.
            const QString sourceScript =
                QStringLiteral("(function () { var m = document.querySelector('%1'); return m ? m.src : ''; })()")
                    .arg(element);
            QString source;
            QTRY_VERIFY2_WITH_TIMEOUT((source = Eval(pane, sourceScript).toString()) != previous &&
                                          !source.isEmpty() && Eval(pane, time).toDouble() > 0.2,
                                      f.url, kWait);
            previous = source;
            // The element plays the converted WebM from the work folder, or the
            // cache's file as it is.
            QVERIFY2(source.startsWith(QLatin1String("vantrel://pane/")), qPrintable(source));
            const bool fromConversion = source.contains(QLatin1String("/Preview-")) && source.contains(QLatin1String(".web"));
            QVERIFY2(fromConversion == f.converted, qPrintable(url + QStringLiteral(" played ") + source));
            if (f.video)
                QTRY_VERIFY2_WITH_TIMEOUT(LitShare(pane.grab().toImage(), box) > 0.3, f.url, kWait);
            if (f.shot) {
                QTest::qWait(300);  // the pane's picture follows the page
                gui_testing::SaveScreenshot(desktop->frame.get(), QString::fromLatin1(f.shot));
            }
        }
        // The cache's files are as they were (Save As copies those).
        const std::string folder = desktop_testing::FirefoxCacheFolder(home);
        QDir cacheDir(QString::fromStdString(folder));
        int same = 0;
        for (const QFileInfo& info : cacheDir.entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray data = file.readAll();
            for (const auto& [url, original] : bytes) same += data == original;
        }
        QVERIFY(same >= int(fixtures.size()));
    }

    // A newer click calls a conversion under way off: the pane shows the
    // newer file, and no converted file of the first is left behind.
    void aNewerClickCallsAConversionOff() {
        CVantrelElementsView* tree = desktop->frame->ElementsView();
        CVantrelView& pane = *desktop->frame->PreviewView();
        // Converted files are kept for a second click: start afresh.
        for (const QFileInfo& info : QDir(QString::fromStdWString(doc->m_tempFolder)).entryInfoList({"Preview-*"}, QDir::Files))
            QFile::remove(info.filePath());
        const QModelIndex mpeg = ItemOf(QStringLiteral("http://v.example/long.mpg"));
        const QModelIndex flac = ItemOf(QStringLiteral("http://a.example/tone.flac"));
        QVERIFY(mpeg.isValid() && flac.isValid());
        desktop_testing::ClickItem(tree, mpeg);
        QTRY_VERIFY_WITH_TIMEOUT(Eval(pane, QStringLiteral("document.body ? document.body.innerText : ''"))
                                     .toString()
                                     .contains(QLatin1String("Converting for the preview")),
                                 kWait);
        desktop_testing::ClickItem(tree, flac);
        QTRY_VERIFY_WITH_TIMEOUT(
            Eval(pane, QStringLiteral("(function () { var m = document.querySelector('audio'); return m ? m.currentTime : -1; })()"))
                    .toDouble() > 0.2,
            kWait);
        doc->WaitForPreview();
        // Neither a converted file nor the temporary one it was written to.
        QStringList left = QDir(QString::fromStdWString(doc->m_tempFolder)).entryList({"Preview-*", ".vantrel-??????"}, QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

    void cleanupTestCase() { desktop.reset(); }
};

int main(int argc, char** argv) {
    qputenv("LC_ALL", "C.UTF-8");
    std::setlocale(LC_ALL, "C.UTF-8");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    MediaPreviewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MediaPreview_test.moc"
