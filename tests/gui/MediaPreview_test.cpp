// Every media type the scan lists plays in the preview pane, as a user
// meets it: a Firefox cache holding one file of each (made by ffmpeg at test
// time) is scanned, each file is clicked in the tree, and its page's media
// element plays past its start, with lit pixels for a video. The types the
// engine cannot play (WMV, MPEG-2, Theora, H.264 in Matroska or MPEG-TS,
// Vorbis in Ogg) play through a WebM converted into the work folder, as far
// as it is converted while the conversion runs; the cache's own bytes are
// left as they were.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QtEndian>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <clocale>
#include <cmath>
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

    // The fixture cache listed (each test can run alone).
    void Listed() {
        CVantrelElementsView* tree = desktop->frame->ElementsView();
        if (ItemOf(QStringLiteral("http://v.example/huge.wmv")).isValid()) return;
        desktop->frame->OnCommand(ID_SCAN_MOZILLA);
        QTRY_VERIFY_WITH_TIMEOUT(!doc->IsScanRunning() && !tree->IsFillPending() && ItemOf(QStringLiteral("http://v.example/huge.wmv")).isValid(), kWait);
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
        // Broken and hostile files, each under a media type's URL.
        const QString plain = work.filePath(QStringLiteral("plain.mp4"));
        Encode({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", plain});  // its index last
        const QString front = work.filePath(QStringLiteral("front.mp4"));
        Encode({"-i", plain, "-c", "copy", "-movflags", "+faststart", front});
        QFile plainFile(plain), frontFile(front);
        QVERIFY(plainFile.open(QIODevice::ReadOnly) && frontFile.open(QIODevice::ReadOnly));
        const QByteArray whole = plainFile.readAll();
        QByteArray spoilt = frontFile.readAll();
        const qsizetype moov = spoilt.indexOf("moov");
        QVERIFY(moov > 4);
        const qsizetype moovSize = qFromBigEndian<quint32>(spoilt.constData() + moov - 4);
        QVERIFY(moovSize > 8 && moov - 4 + moovSize <= spoilt.size());
        spoilt.replace(moov + 4, moovSize - 8, QByteArray(moovSize - 8, '\x5a'));
        // An ASF whose H.264 picture grows past the size the conversion
        // takes after its first seconds: the conversion fails midway.
        const QString small = work.filePath(QStringLiteral("small.wmv")), wide = work.filePath(QStringLiteral("wide.wmv"));
        const QStringList h264 = H264() + QStringList{"-x264-params", "repeat-headers=1", "-f", "asf"};
        Encode(QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=320x240:rate=25:duration=3")} + h264 + QStringList{small});
        Encode(QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=9000x64:rate=25:duration=1")} + h264 + QStringList{wide});
        QFile list(work.filePath(QStringLiteral("grows.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("file '" + small.toUtf8() + "'\nfile '" + wide.toUtf8() + "'\n");
        list.close();
        const QString grows = work.filePath(QStringLiteral("grows.wmv"));
        Encode({"-f", "concat", "-safe", "0", "-i", list.fileName(), "-c", "copy", "-f", "asf", grows});
        QFile growsFile(grows);
        QVERIFY(growsFile.open(QIODevice::ReadOnly));
        // A WMV whose header claims 16000x16000 pixels.
        QByteArray huge = bytes[QStringLiteral("http://v.example/clip.wmv")];
        const QByteArray size320x240("\x40\x01\x00\x00\xf0\x00\x00\x00", 8);
        const QByteArray size16000("\x80\x3e\x00\x00\x80\x3e\x00\x00", 8);
        QCOMPARE(huge.left(2000).count(size320x240), 2);
        huge = huge.left(2000).replace(size320x240, size16000) + huge.mid(2000);
        const struct {
            std::uint32_t hash;
            const char* url;
            const char* mime;
            QByteArray data;
        } broken[] = {
            {0x5b5b5b01, "http://v.example/cut.mp4", "video/mp4", whole.left(whole.size() / 2)},
            {0x5b5b5b02, "http://v.example/spoilt.mp4", "video/mp4", spoilt},
            {0x5b5b5b03, "http://v.example/grows.wmv", "video/x-ms-wmv", growsFile.readAll()},
            {0x5b5b5b04, "http://v.example/huge.wmv", "video/x-ms-wmv", huge},
        };
        for (const auto& b : broken)
            cache.Add({.hash = b.hash, .url = b.url, .mime = b.mime, .data = b.data.toStdString(), .dataFile = 0});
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
            // The new page (each file has a source of its own) has played past
            // its start. A conversion's page names the file it plays as it grows.
            const QString sourceScript =
                QStringLiteral("(function () { var m = document.querySelector('%1');"
                               " return m ? m.getAttribute('data-vantrel-stream') || m.src : ''; })()")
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

    // A long conversion plays long before it is done: the page plays the
    // converted part and seeks within it while the conversion runs; in the
    // end the page has the whole, and the converted file is kept for the
    // next click, which plays it at once.
    void aLongConversionPlaysBeforeItIsDone() {
        Listed();
        CVantrelElementsView* tree = desktop->frame->ElementsView();
        CVantrelView& pane = *desktop->frame->PreviewView();
        const QDir workDir(QString::fromStdWString(doc->m_tempFolder));
        for (const QFileInfo& info : workDir.entryInfoList({"Preview-*"}, QDir::Files)) QFile::remove(info.filePath());
        const auto converted = [&] { return workDir.entryList({"Preview-*.webm"}, QDir::Files).filter(QRegularExpression("^Preview-[0-9]+\\.webm$")); };
        const QModelIndex mpeg = ItemOf(QStringLiteral("http://v.example/long.mpg"));
        QVERIFY(mpeg.isValid());
        tree->scrollTo(mpeg);
        QElapsedTimer clock;  // told, not asserted
        clock.start();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(mpeg).center());
        const QString playing = QStringLiteral(
            "(function () { var p = window.vantrelPreview; var m = p && p.media;"
            " return !!(p && p.stream && m && m.currentTime > 0 && !p.stream.complete); })()");
        QTRY_VERIFY_WITH_TIMEOUT(Eval(pane, playing).toBool(), kWait);
        qInfo("the two-minute MPEG-2 played %.1f s after its click", clock.elapsed() / 1000.0);
        // Not yet converted when the page played.
        QVERIFY2(converted().isEmpty(), qPrintable(converted().join(' ')));

        // A seek to a second before the end of what is converted so far
        // lands there. Paused, so that the conversion gets ahead of the
        // picture however fast this machine converts.
        Eval(pane, QStringLiteral("(function () { var m = window.vantrelPreview.media; window.vantrelSeeks = []; m.pause();"
                                  " m.addEventListener('seeked', function () { window.vantrelSeeks.push(m.currentTime); }); })()"));
        QTRY_VERIFY_WITH_TIMEOUT(Eval(pane, QStringLiteral("(function () { var m = window.vantrelPreview.media;"
                                                           " var b = m.buffered; return b.length > 0 && b.end(b.length - 1) > m.currentTime + 3; })()"))
                                     .toBool(),
                                 kWait);
        const double target =
            Eval(pane, QStringLiteral("(function () { var m = window.vantrelPreview.media; var b = m.buffered;"
                                      " var t = b.end(b.length - 1) - 1; m.currentTime = t; return t; })()"))
                .toDouble();
        QVERIFY(target > 2);
        QTRY_VERIFY_WITH_TIMEOUT(Eval(pane, QStringLiteral("window.vantrelSeeks.length")).toInt() > 0, kWait);
        const double landed = Eval(pane, QStringLiteral("window.vantrelSeeks[0]")).toDouble();
        QVERIFY2(std::abs(landed - target) < 0.5, qPrintable(QStringLiteral("%1 for %2").arg(landed).arg(target)));
        Eval(pane, QStringLiteral("window.vantrelPreview.media.play()"));
        QVERIFY(!Eval(pane, QStringLiteral("window.vantrelPreview.stream.complete")).toBool());
        gui_testing::SaveScreenshot(desktop->frame.get(), QStringLiteral("media_mpeg2_streaming"));

        // The whole arrives: the page's media lasts the two minutes, and the
        // converted file is there.
        const QString ended = QStringLiteral("(function () { var s = window.vantrelPreview.stream;"
                                             " return s.complete ? 'complete' : s.failed ? 'failed' : ''; })()");
        QString end;
        QTRY_VERIFY_WITH_TIMEOUT(!(end = Eval(pane, ended).toString()).isEmpty(), 4 * kWait);
        QCOMPARE(end, QStringLiteral("complete"));
        qInfo("its conversion was whole in the page %.1f s after its click", clock.elapsed() / 1000.0);
        QVERIFY(std::abs(Eval(pane, QStringLiteral("window.vantrelPreview.media.duration")).toDouble() - 120) < 1);
        doc->WaitForPreview();
        QCOMPARE(converted().size(), 1);
        QVERIFY(!Eval(pane, QStringLiteral("window.vantrelPreview.stream.failed")).toBool());

        // Another file, then this one again: the kept conversion plays as it is.
        const QModelIndex flac = ItemOf(QStringLiteral("http://a.example/tone.flac"));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(flac).center());
        QTRY_VERIFY_WITH_TIMEOUT(Eval(pane, QStringLiteral("!!document.querySelector('audio')")).toBool(), kWait);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(mpeg).center());
        const QString kept = QStringLiteral(
            "(function () { var m = document.querySelector('video');"
            " return m && !m.hasAttribute('data-vantrel-stream') && m.currentTime > 0.2 ? m.src : ''; })()");
        QString source;
        QTRY_VERIFY_WITH_TIMEOUT(!(source = Eval(pane, kept).toString()).isEmpty(), kWait);
        QVERIFY2(source.endsWith(QLatin1String("/") + converted().value(0)), qPrintable(source));
        // The streaming copy went with the page that played it.
        QVERIFY2(workDir.entryList({"Preview-*-stream.*"}, QDir::Files).isEmpty(),
                 qPrintable(workDir.entryList({"Preview-*"}, QDir::Files).join(' ')));
        // The pane left on another file: a click on the MPEG is a new one.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(flac).center());
        QTRY_VERIFY_WITH_TIMEOUT(Eval(pane, QStringLiteral("!!document.querySelector('audio')")).toBool(), kWait);
    }

    // Broken and hostile files say that they cannot be played, whether the
    // engine finds out (an MP4 cut off before its index, one whose index is
    // spoilt) or the conversion (a picture that grows past the limit midway,
    // a header claiming absurd dimensions); no converted file is left, and
    // the program goes on: the next click plays.
    void brokenFilesSayTheyCannotBePlayed() {
        Listed();
        CVantrelElementsView* tree = desktop->frame->ElementsView();
        CVantrelView& pane = *desktop->frame->PreviewView();
        const QDir workDir(QString::fromStdWString(doc->m_tempFolder));
        const struct {
            const char* url;
            const char* line;
        } cases[] = {
            {"http://v.example/cut.mp4", "This video cannot be played."},
            {"http://v.example/spoilt.mp4", "This video cannot be played."},
            {"http://v.example/grows.wmv", "The preview cannot play WMV video."},
            {"http://v.example/huge.wmv", "The preview cannot play WMV video."},
        };
        const QModelIndex good = ItemOf(QStringLiteral("http://a.example/tone.m4a"));
        QVERIFY(good.isValid());
        const QString text = QStringLiteral("document.body ? document.body.innerText : ''");
        const QString soundPlays = QStringLiteral(
            "(function () { var m = document.querySelector('audio'); return !!m && m.currentTime > 0.2; })()");
        for (const auto& c : cases) {
            const QStringList before = workDir.entryList({"Preview-*"}, QDir::Files);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(good).center());
            QTRY_VERIFY2_WITH_TIMEOUT(Eval(pane, soundPlays).toBool(), c.url, kWait);
            const QModelIndex item = ItemOf(QString::fromLatin1(c.url));
            QVERIFY2(item.isValid(), c.url);
            tree->scrollTo(item);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(item).center());
            QTRY_VERIFY2_WITH_TIMEOUT(Eval(pane, text).toString().contains(QLatin1String(c.line)), c.url, kWait);
            doc->WaitForPreview();
            QCOMPARE(workDir.entryList({"Preview-*"}, QDir::Files), before);
        }
        gui_testing::SaveScreenshot(desktop->frame.get(), QStringLiteral("media_huge_wmv"));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(good).center());
        QTRY_VERIFY_WITH_TIMEOUT(Eval(pane, soundPlays).toBool(), kWait);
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
