// The preview pane's players: pages written by the document's page writers,
// shown by the program's preview pane in its main window, play each kind of
// file, also when a user clicks it in the tree after a scan. Checked
// in the page (the player's state, the media element's current time) and by
// the pixels of the pane. Fixtures are made at test time: ffmpeg encodes the
// video and sound files, the SWF is written byte by byte. They live in a
// folder whose name holds a blank, '#', '&' and a national character.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineScriptCollection>

#include <clocale>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "PreviewPlayers.h"
#include "core/VantrelDoc.h"
#include "DesktopFixture.h"
#include "res/Resource.h"
#include "results/VantrelElementsView.h"
#include "results/PaneSchemeHandler.h"
#include "results/VantrelView.h"
#include "support/TestSupport.h"

namespace {

constexpr int kWait = 60000;  // generous: a busy 2-core machine decodes slowly

// The program's preview pane, with a log of the requests its pages make.
class Pane {
public:
    explicit Pane(CVantrelView* pane) : view(*pane) {
        QObject::connect(&view, &CVantrelView::pageShown, &view, [this] { ++loads; });
        QObject::connect(&view, &CVantrelView::requestIntercepted, &view,
                         [this](const QUrl& url, bool blocked) { requests.append({url, blocked}); });
    }

    bool PlayersAdded() const {
        return !view.page()->scripts().find(QStringLiteral("vantrel-preview-players")).isEmpty() &&
               !vantrel_players::PlayersFolder().isEmpty();
    }

    // The value of a script in the page; an invalid value on timeout.
    QVariant Eval(const QString& script, int timeoutMs = 10000) {
        QVariant result;
        bool done = false;
        QEventLoop loop;
        view.page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
            loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!done) loop.exec();
        return done ? result : QVariant();
    }
    // The value a script's promise resolves to (its text), run in the page.
    QString EvalAsync(const QString& promise, int timeoutMs = 30000) {
        static int next = 0;
        const QString slot = QStringLiteral("__vantrelTest%1").arg(++next);
        Eval(QStringLiteral("window.%1 = undefined; Promise.resolve().then(function () { return %2; })"
                            ".then(function (v) { window.%1 = String(v); }, function (e) { window.%1 = 'rejected: ' + e; });"
                            " 0")
                 .arg(slot, promise));
        QVariant value;
        const bool answered = QTest::qWaitFor(
            [&] { return (value = Eval(QStringLiteral("window.%1").arg(slot))).isValid() && !value.isNull(); }, timeoutMs);
        return answered ? value.toString() : QStringLiteral("no answer");
    }
    QString Status() { return Eval(QStringLiteral("window.vantrelPreview ? vantrelPreview.status : ''")).toString(); }
    QString Message() { return Eval(QStringLiteral("window.vantrelPreview ? vantrelPreview.message : ''")).toString(); }
    double MediaTime() {
        return Eval(QStringLiteral("window.vantrelPreview && vantrelPreview.media ? vantrelPreview.media.currentTime : 0"))
            .toDouble();
    }
    QImage Grab() { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    CVantrelView& view;
    int loads = 0;
    QList<QPair<QUrl, bool>> requests;
};

// How many of the pixels in the rectangle are far from black.
double LitShare(const QImage& image, const QRect& rect) {
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty()) return 0;
    int lit = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) lit += qGray(image.pixel(x, y)) > 48;
    return double(lit) / (area.width() * area.height());
}

bool Near(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) < 12 && qAbs(qGreen(a) - qGreen(b)) < 12 && qAbs(qBlue(a) - qBlue(b)) < 12;
}

// A movie of one frame, 400 x 300 pixels, whose only content is its
// background colour.
QByteArray SwfWithBackground(QRgb colour) {
    QByteArray rect;
    {
        // RECT: 5 bits of field width, then xmin, xmax, ymin, ymax in twips.
        const int bits = 15;
        const int values[] = {0, 400 * 20, 0, 300 * 20};
        std::vector<bool> stream;
        for (int i = 4; i >= 0; --i) stream.push_back((bits >> i) & 1);
        for (int v : values)
            for (int i = bits - 1; i >= 0; --i) stream.push_back((v >> i) & 1);
        while (stream.size() % 8) stream.push_back(false);
        for (std::size_t i = 0; i < stream.size(); i += 8) {
            int byte = 0;
            for (int b = 0; b < 8; ++b) byte = (byte << 1) | stream[i + b];
            rect.append(char(byte));
        }
    }
    QByteArray body = rect;
    body.append(char(0)).append(char(12));  // 12 frames a second (8.8 fixed point)
    body.append(char(1)).append(char(0));   // one frame
    body.append(char(0x43)).append(char(0x02));  // SetBackgroundColor, 3 bytes
    body.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
    body.append(char(0x40)).append(char(0x00));  // ShowFrame
    body.append(char(0x00)).append(char(0x00));  // End
    QByteArray swf("FWS");
    swf.append(char(10));
    const quint32 length = quint32(8 + body.size());
    for (int i = 0; i < 4; ++i) swf.append(char((length >> (8 * i)) & 0xff));
    return swf + body;
}

}  // namespace

class PlayersTest : public QObject {
    Q_OBJECT

private:
    testing_support::FakeHome home;
    testing_support::MemoryProfile profile;
    QTemporaryDir work;
    QString media;  // the fixture files
    std::unique_ptr<desktop_testing::Desktop> desktop;
    CVantrelDoc* doc = nullptr;
    std::unique_ptr<Pane> pane;

    QByteArray Fixture(const QString& name) {
        QFile file(media + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::wstring File(const QString& name) { return (media + QLatin1Char('/') + name).toStdWString(); }

    void Encode(const QStringList& args) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                           QStringLiteral("error"), QStringLiteral("-y")} + args);
        QVERIFY2(ffmpeg.waitForFinished(180000), "ffmpeg did not finish");
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
    }

    // Writes a page through the document and waits until the pane has loaded
    // it, so what the test reads next is the new page's.
    void Show(const std::function<bool()>& write, const char* what = "page") {
        const int before = pane->loads;
        QVERIFY2(write(), what);
        QTRY_VERIFY2_WITH_TIMEOUT(pane->loads > before, what, kWait);
    }

    // Waits for the player's status; an error ends the wait at once, with
    // the player's message.
    void ExpectStatus(const QString& expected) {
        QString status;
        QTRY_VERIFY_WITH_TIMEOUT((status = pane->Status()) == expected || status == QLatin1String("error"), kWait);
        QVERIFY2(status == expected, qPrintable(status + QStringLiteral(": ") + pane->Message() + QStringLiteral(" charset ") + pane->Eval(QStringLiteral("document.characterSet")).toString() + pane->view.page()->settings()->defaultTextEncoding()));
    }

    // Saves a picture of the pane once it shows what `shown` looks for: the
    // pane paints a page a little after the page reports its state.
    void Save(const char* name, const std::function<bool(const QImage&)>& shown) {
        QTRY_VERIFY2_WITH_TIMEOUT(shown(pane->Grab()), name, kWait);
        gui_testing::SaveScreenshot(&pane->view, QString::fromLatin1(name));
    }
    // A page of one line of text at its top and nothing else.
    static bool ShowsOnlyALine(const QImage& image) {
        const double top = LitShare(image, QRect(0, 0, image.width(), 60));
        return top > 0.002 && top < 0.2 && LitShare(image, QRect(0, 60, image.width(), image.height() - 60)) == 0;
    }
    // The sound player: its controls at the top, the rest black.
    static bool ShowsAudioControls(const QImage& image) {
        return LitShare(image, QRect(image.width() / 2 - 100, 10, 200, 40)) > 0.5 &&
               LitShare(image, QRect(0, 80, image.width(), image.height() - 80)) == 0;
    }

    // Waits until the pane's media element has played past its start and
    // shows lit pixels where the video is.
    void ExpectVideoPlaying(const char* shot) {
        QTRY_VERIFY_WITH_TIMEOUT(pane->MediaTime() > 0.2 || pane->Status() == QLatin1String("error"), kWait);
        QVERIFY2(pane->MediaTime() > 0.2, qPrintable(pane->Message()));
        const QRect box = QRect(pane->view.width() / 2 - 100, 40, 200, 150);
        Save(shot, [&](const QImage& image) { return LitShare(image, box) > 0.3; });
    }

private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        // Characters that a path must keep through a page and a URL: a blank,
        // '#', '&', '%' (never decoded), a quote and a national character.
        media = work.path() + QStringLiteral("/cache a#b&c %41 \"q\" \u00e9");
        QVERIFY(QDir().mkpath(media));

        const QString source = QStringLiteral("testsrc=size=320x240:rate=25");
        const QString tone = QStringLiteral("sine=frequency=440:sample_rate=44100");
        const QString lavfi = QStringLiteral("lavfi");
        const QString seconds = QStringLiteral("6");
        Encode({"-f", lavfi, "-i", source, "-f", lavfi, "-i", tone, "-t", seconds, "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-c:a", "aac", media + "/clip h264.flv"});
        Encode({"-f", lavfi, "-i", source, "-f", lavfi, "-i", tone, "-t", seconds, "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", media + "/clip.mp4"});
        Encode({"-f", lavfi, "-i", source, "-t", seconds, "-c:v", "flv1", "-an", media + "/sorenson.flv"});
        Encode({"-f", lavfi, "-i", tone, "-t", seconds, "-c:a", "libmp3lame", media + "/tone.mp3"});
        Encode({"-f", lavfi, "-i", tone, "-t", seconds, "-c:a", "pcm_s16le", media + "/tone.wav"});
        QFile swf(media + QStringLiteral("/movie.swf"));
        QVERIFY(swf.open(QIODevice::WriteOnly));
        swf.write(SwfWithBackground(qRgb(0x20, 0xa0, 0x60)));
        swf.close();
        // A cache file cut short.
        QFile whole(media + QStringLiteral("/clip h264.flv"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(media + QStringLiteral("/cut.flv"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(3000));

        // The same files as a Firefox cache: each in a separate cache file
        // but the small movie, which sits in a block file.
        testing_support::FirefoxCacheWriter cache;
        const struct {
            std::uint32_t hash;
            const char* url;
            const char* mime;
            const char* file;
            int dataFile;
        } entries[] = {
            {0x11111111, "http://video.example/h264.flv", "video/x-flv", "clip h264.flv", 0},
            {0x22222222, "http://video.example/sorenson.flv", "video/x-flv", "sorenson.flv", 0},
            {0x33333333, "http://video.example/clip.mp4", "video/mp4", "clip.mp4", 0},
            {0x44444444, "http://music.example/tone.mp3", "audio/mpeg", "tone.mp3", 0},
            {0x55555555, "http://games.example/movie.swf", "application/x-shockwave-flash", "movie.swf", 1},
        };
        for (const auto& e : entries) {
            const QByteArray bytes = Fixture(QString::fromLatin1(e.file));
            QVERIFY(!bytes.isEmpty());
            cache.Add({.hash = e.hash, .url = e.url, .mime = e.mime, .data = bytes.toStdString(), .dataFile = e.dataFile});
        }
        cache.WriteTo(desktop_testing::FirefoxCacheFolder(home));

        QVERIFY(gui_testing::WaitForTrayHost());
        desktop = std::make_unique<desktop_testing::Desktop>(profile);
        QVERIFY(desktop->created);
        doc = desktop->doc.get();
        desktop->frame->resize(1000, 640);
        desktop->frame->RevealMainWindow();  // makes the pane
        QVERIFY(QTest::qWaitForWindowExposed(desktop->frame.get()));
        QVERIFY(desktop->frame->PreviewView());
        pane = std::make_unique<Pane>(desktop->frame->PreviewView());
        QVERIFY2(pane->PlayersAdded(), "the staged players (preview.js) were not found");
        QTRY_VERIFY_WITH_TIMEOUT(pane->view.url().scheme() == QLatin1String("vantrel"), kWait);  // the blank page
    }

    void swfDrawsItsFirstFrame() {
        Show([&] { return doc->WriteSwfPage(File(QStringLiteral("movie.swf"))); });
        ExpectStatus(QStringLiteral("playing"));
        const QPoint centre(pane->view.width() / 2, pane->view.height() / 2);
        Save("players_swf", [&](const QImage& image) { return Near(image.pixel(centre), qRgb(0x20, 0xa0, 0x60)); });
    }

    void h264FlvPlaysInAVideoElement() {
        Show([&] { return doc->WriteFlvPage(File(QStringLiteral("clip h264.flv"))); });
        ExpectVideoPlaying("players_flv_h264");
        QCOMPARE(pane->Eval(QStringLiteral("vantrelPreview.codec")).toString(), QStringLiteral("avc"));
    }

    void mp4PlaysInAVideoElement() {
        Show([&] { return doc->WriteVideoPage(File(QStringLiteral("clip.mp4"))); });
        ExpectVideoPlaying("players_mp4");
    }

    // Sorenson H.263 is beyond the engine: the FLV plays in Ruffle through a
    // player movie of our own.
    void sorensonFlvPlaysInRuffle() {
        Show([&] { return doc->WriteFlvPage(File(QStringLiteral("sorenson.flv"))); });
        ExpectStatus(QStringLiteral("playing"));
        QCOMPARE(pane->Eval(QStringLiteral("vantrelPreview.kind")).toString(), QStringLiteral("flv-flash"));
        const QRect box = QRect(pane->view.width() / 2 - 100, 60, 200, 150);
        Save("players_flv_sorenson", [&](const QImage& image) { return LitShare(image, box) > 0.3; });
        // It moves: the test picture's counter changes every second.
        const QImage first = pane->Grab();
        QTRY_VERIFY_WITH_TIMEOUT(pane->Grab() != first, kWait);
    }

    void soundsPlay_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("mp3") << QStringLiteral("tone.mp3");
        QTest::newRow("wav") << QStringLiteral("tone.wav");
    }
    void soundsPlay() {
        QFETCH(QString, name);
        Show([&] { return doc->WriteSoundPage(File(name)); });
        QTRY_VERIFY_WITH_TIMEOUT(pane->MediaTime() > 0.2, kWait);
        QCOMPARE(pane->Status(), QStringLiteral("playing"));
        Save(qPrintable(QStringLiteral("players_sound_") + QString::fromLatin1(QTest::currentDataTag())),
             ShowsAudioControls);
    }

    void mpegAndWmvSayTheyCannotBePlayed() {
        Show([&] { return doc->WriteUnplayablePage(L"WMV"); });
        QTRY_VERIFY_WITH_TIMEOUT(pane->Eval(QStringLiteral("document.body.innerText")).toString().contains(
                                     QStringLiteral("cannot play WMV video")),
                                 kWait);
        Save("players_wmv", ShowsOnlyALine);
    }

    // Files that are cut short, vanished or not what they claim give an error
    // state or a player that stays still, and the next page still plays.
    void badFilesDoNotStopTheNextPage() {
        struct Case {
            const char* what;
            std::function<bool()> write;
            bool errorExpected;  // else the player's own state: anything but a hang
        } cases[] = {
            {"cut flv", [&] { return doc->WriteFlvPage(File(QStringLiteral("cut.flv"))); }, false},
            {"vanished flv", [&] { return doc->WriteFlvPage(File(QStringLiteral("gone.flv"))); }, true},
            {"no flv path", [&] { return doc->WriteFlvPage(L""); }, true},
            {"vanished swf", [&] { return doc->WriteSwfPage(File(QStringLiteral("gone.swf"))); }, true},
            {"wav as swf", [&] { return doc->WriteSwfPage(File(QStringLiteral("tone.wav"))); }, false},
            {"vanished mp3", [&] { return doc->WriteSoundPage(File(QStringLiteral("gone.mp3"))); }, true},
            {"swf as mp4", [&] { return doc->WriteVideoPage(File(QStringLiteral("movie.swf"))); }, true},
        };
        for (const Case& c : cases) {
            Show(c.write, c.what);
            if (c.errorExpected) {
                QTRY_COMPARE_WITH_TIMEOUT(pane->Status(), QStringLiteral("error"), kWait);
                // The line that says so is wholly inside the pane, even below a
                // player that fills it.
                const QString inView = QStringLiteral(
                    "(function () { var l = document.querySelector('.vantrel-line'); if (!l) return 'none';"
                    " var r = l.getBoundingClientRect(); return r.top >= 0 && r.bottom <= window.innerHeight"
                    " ? 'in view' : 'out: ' + r.top + '-' + r.bottom + ' of ' + window.innerHeight; })()");
                QCOMPARE(pane->Eval(inView).toString(), QStringLiteral("in view"));
            }
            // The page still answers: nothing hangs it.
            QVERIFY2(pane->Eval(QStringLiteral("1 + 1")).toInt() == 2, c.what);
        }
        Show([&] { return doc->WriteSoundPage(File(QStringLiteral("tone.wav"))); });
        QTRY_VERIFY_WITH_TIMEOUT(pane->MediaTime() > 0.2, kWait);
    }

    // A scan of a Firefox cache holding each kind, then a click on each
    // file in the tree, as a user does: each plays in the pane.
    void eachKindPlaysFromAScannedCache() {
        CVantrelElementsView* tree = desktop->frame->ElementsView();
        desktop->frame->OnCommand(ID_SCAN_MOZILLA);
        QTRY_VERIFY_WITH_TIMEOUT(!doc->IsScanRunning() && !tree->IsFillPending() &&
                                     desktop_testing::CountIn(tree, 0) == 3,
                                 kWait);
        QCOMPARE(desktop_testing::CountIn(tree, 1), 1);
        QCOMPARE(desktop_testing::CountIn(tree, 2), 1);
        const QRect box = QRect(pane->view.width() / 2 - 100, 60, 200, 150);
        const auto litVideo = [&](const QImage& image) { return LitShare(image, box) > 0.3; };
        const struct {
            int heading, row;
            const char* url;
            const char* shot;
        } clicks[] = {
            {0, 0, "http://video.example/h264.flv", "players_tree_flv_h264"},
            {0, 1, "http://video.example/sorenson.flv", "players_tree_flv_sorenson"},
            {0, 2, "http://video.example/clip.mp4", "players_tree_mp4"},
            {1, 0, "http://music.example/tone.mp3", "players_tree_mp3"},
            {2, 0, "http://games.example/movie.swf", "players_tree_swf"},
        };
        for (const auto& c : clicks) {
            const QModelIndex item = desktop_testing::Child(tree, c.heading, c.row);
            QCOMPARE(desktop_testing::UrlOf(tree, item), QString::fromLatin1(c.url));
            Show([&] {
                tree->scrollTo(item);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(item).center());
                return true;
            }, c.url);
            ExpectStatus(QStringLiteral("playing"));
            if (c.heading == 2) {
                const QPoint centre(pane->view.width() / 2, pane->view.height() / 2);
                QTRY_VERIFY_WITH_TIMEOUT(Near(pane->Grab().pixel(centre), qRgb(0x20, 0xa0, 0x60)), kWait);
            } else if (c.heading == 1) {
                QTRY_VERIFY_WITH_TIMEOUT(pane->MediaTime() > 0.2, kWait);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(litVideo(pane->Grab()), kWait);
            }
            QTest::qWait(300);  // the pane's picture follows the page
            gui_testing::SaveScreenshot(desktop->frame.get(), QString::fromLatin1(c.shot));
        }
    }

    void nothingReachesTheNetwork() {
        QVERIFY(!pane->requests.isEmpty());
        for (const auto& [url, blocked] : pane->requests) {
            const QString scheme = url.scheme();
            QVERIFY2(scheme == QLatin1String("vantrel") || scheme == QLatin1String("blob") ||
                         scheme == QLatin1String("data"),
                     qPrintable(url.toString()));
            QVERIFY(!blocked);
        }
    }

    // Script that ran in a page (it never should) can read no file but the
    // pane's own and reach no socket: file: URLs, the pane's scheme outside
    // the work folder (by name, through "..", "%2e%2e" or an encoded "/"), a
    // link in the work folder that leads out; HTTP, WebSocket and WebRTC
    // (STUN) to servers of this test on this machine.
    void scriptInThePageReadsNoFileAndOpensNoSocket() {
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString secretPath = outside.path() + QStringLiteral("/secret.txt");
        QFile secret(secretPath);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("SECRET-OF-THE-USER");
        secret.close();
        const QString work = QString::fromStdWString(doc->m_tempFolder);
        QFile own(work + QStringLiteral("/own.txt"));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("OWN-FILE");
        own.close();
        QVERIFY(QFile::link(secretPath, work + QStringLiteral("/link.txt")));
        Show([&] { return doc->WriteBlankPage(); });
        QCOMPARE(pane->view.url().scheme(), QStringLiteral("vantrel"));

        // Reads a URL by XMLHttpRequest: its text, or "failed".
        const auto xhr = [&](const QString& url) {
            return pane->EvalAsync(QStringLiteral(
                "new Promise(function (resolve) { try { var x = new XMLHttpRequest(); x.open('GET', %1);"
                " x.onload = function () { resolve(x.status + ':' + x.responseText); };"
                " x.onerror = function () { resolve('failed'); }; x.send(); } catch (e) { resolve('failed: ' + e); } })")
                                       .arg(QLatin1Char('"') + url + QLatin1Char('"')));
        };
        const auto fetched = [&](const QString& url) {
            return pane->EvalAsync(QStringLiteral("fetch(\"%1\").then(function (r) { return r.text(); })").arg(url));
        };
        const QString workUrl = QStringLiteral("vantrel://pane") + QUrl::fromLocalFile(work).path(QUrl::FullyEncoded);
        const QString up = QStringLiteral("/..").repeated(work.count(QLatin1Char('/')));
        const QString upEncoded = QStringLiteral("/%2e%2e").repeated(work.count(QLatin1Char('/')));
        const QString secretUrlPath = QUrl::fromLocalFile(secretPath).path(QUrl::FullyEncoded);
        // The pane reads its own files: the refusals below are not all reads failing.
        QCOMPARE(xhr(workUrl + QStringLiteral("/own.txt")), QStringLiteral("200:OWN-FILE"));
        const QString reads[] = {
            QStringLiteral("file:///etc/passwd"),
            QUrl::fromLocalFile(secretPath).toString(QUrl::FullyEncoded),
            QStringLiteral("vantrel://pane/etc/passwd"),
            QStringLiteral("vantrel://pane") + secretUrlPath,
            workUrl + up + secretUrlPath,
            workUrl + upEncoded + secretUrlPath,
            workUrl + QStringLiteral("/..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd"),
            workUrl + QStringLiteral("/link.txt"),
            QStringLiteral("vantrel://other") + secretUrlPath,
        };
        for (const QString& url : reads) {
            for (const QString& got : {xhr(url), fetched(url)}) {
                QVERIFY2(!got.contains(QStringLiteral("SECRET")) && !got.contains(QStringLiteral("root:")) &&
                             got != QStringLiteral("no answer"),
                         qPrintable(url + QStringLiteral(" -> ") + got));
            }
        }

        // Servers on this machine that count what reaches them.
        QTcpServer web;
        QVERIFY(web.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&web, &QTcpServer::newConnection, &web, [&] {
            while (QTcpSocket* s = web.nextPendingConnection()) {
                ++connections;
                s->deleteLater();
            }
        });
        QUdpSocket stun;
        QVERIFY(stun.bind(QHostAddress::LocalHost, 0));
        const QString http = QStringLiteral("http://127.0.0.1:%1/").arg(web.serverPort());
        fetched(http);
        xhr(http);
        pane->EvalAsync(QStringLiteral(
            "new Promise(function (resolve) { try { var s = new WebSocket('ws://127.0.0.1:%1/');"
            " s.onopen = function () { resolve('open'); }; s.onerror = function () { resolve('error'); };"
            " } catch (e) { resolve('refused: ' + e); } })")
                            .arg(web.serverPort()));
        // Gathers ICE candidates against the STUN server until the engine
        // says it is done (or, should it never, for a few seconds).
        const QString candidates = pane->EvalAsync(QStringLiteral(
            "new Promise(function (resolve) {"
            "  if (!window.RTCPeerConnection) { resolve('no WebRTC'); return; }"
            "  var found = [];"
            "  var pc = new RTCPeerConnection({ iceServers: [{ urls: 'stun:127.0.0.1:%1' }] });"
            "  pc.onicecandidate = function (e) { if (e.candidate && e.candidate.candidate) found.push(e.candidate.candidate);"
            "    else resolve('done:' + found.join('|')); };"
            "  pc.createDataChannel('x');"
            "  pc.createOffer().then(function (o) { return pc.setLocalDescription(o); })"
            "    .catch(function (e) { resolve('refused: ' + e); });"
            "  setTimeout(function () { resolve('waited:' + found.join('|')); }, 8000);"
            "})")
                                                       .arg(stun.localPort()));
        QVERIFY2(candidates == QLatin1String("no WebRTC") || candidates.startsWith(QLatin1String("refused")) ||
                     candidates == QLatin1String("done:") || candidates == QLatin1String("waited:"),
                 qPrintable(candidates));
        QCoreApplication::processEvents();
        QVERIFY2(!stun.hasPendingDatagrams(), "a STUN request reached the server");
        QCOMPARE(connections, 0);
        QVERIFY(!web.hasPendingConnections());
    }

    // What the pane's scheme takes a URL to name, before it looks at the file
    // system: a path of its own, or nothing (whatever the engine's own URL
    // parser let through).
    void thePaneSchemeNamesOnlyPlainAbsolutePaths_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("path");  // empty: refused
        QTest::newRow("plain") << "vantrel://pane/home/u/.cache/Vantrel/1.flv" << QByteArray("/home/u/.cache/Vantrel/1.flv");
        QTest::newRow("encoded blank and national")
            << "vantrel://pane/a%20b/%C3%A9.mp4" << QByteArray("/a b/\xc3\xa9.mp4");
        QTest::newRow("stray byte kept") << "vantrel://pane/a%FF.mp3" << QByteArray("/a\xff.mp3");
        QTest::newRow("other host") << "vantrel://other/etc/passwd" << QByteArray();
        QTest::newRow("port") << "vantrel://pane:8080/etc/passwd" << QByteArray();
        QTest::newRow("user") << "vantrel://u@pane/etc/passwd" << QByteArray();
        QTest::newRow("other scheme") << "file:///etc/passwd" << QByteArray();
        QTest::newRow("encoded dot dot") << "vantrel://pane/a/%2E%2E/etc/passwd" << QByteArray();
        QTest::newRow("encoded slash") << "vantrel://pane/a/..%2F..%2Fetc%2Fpasswd" << QByteArray();
        QTest::newRow("encoded NUL") << "vantrel://pane/a/b%00.flv" << QByteArray();
        QTest::newRow("empty segment") << "vantrel://pane/a//b" << QByteArray();
        QTest::newRow("folder") << "vantrel://pane/a/" << QByteArray();
        QTest::newRow("root") << "vantrel://pane/" << QByteArray();
    }
    void thePaneSchemeNamesOnlyPlainAbsolutePaths() {
        QFETCH(QString, url);
        QFETCH(QByteArray, path);
        std::string named;
        const bool ok = CPaneSchemeHandler::PathOfUrl(QUrl::fromEncoded(url.toLatin1(), QUrl::TolerantMode), named);
        QCOMPARE(ok ? QByteArray::fromStdString(named) : QByteArray(), path);
    }

    void cleanupTestCase() {
        pane.reset();
        desktop.reset();
    }
};

int main(int argc, char** argv) {
    // The pages are written in the locale's encoding; a UTF-8 locale lets the
    // fixture folder carry a national character.
    qputenv("LC_ALL", "C.UTF-8");
    std::setlocale(LC_ALL, "C.UTF-8");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    PlayersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "Players_test.moc"
