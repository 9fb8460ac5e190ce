#include "results/PaneSchemeHandler.h"

#include <QDir>
#include <QIODevice>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <langinfo.h>

#include <algorithm>
#include <cstring>

#include "core/VantrelDoc.h"
#include "platform/CacheFiles.h"
#include "platform/FileSystem.h"
#include "results/PreviewPages.h"

namespace {

// A file opened by platform::OpenRegularFile as the engine reads it: from
// its descriptor, never past the size it had when opened, after a prefix of
// the handler's own (the page's policy).
class CPaneFileDevice final : public QIODevice {
public:
    CPaneFileDevice(int descriptor, std::uint64_t size, QByteArray prefix)
        : m_descriptor(descriptor), m_size(size), m_prefix(std::move(prefix)) {}
    ~CPaneFileDevice() override { platform::CloseDescriptor(m_descriptor); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_prefix.size() + static_cast<qint64>(m_size); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        qint64 at = pos();
        qint64 done = 0;
        if (at < m_prefix.size()) {
            const qint64 n = std::min<qint64>(maxSize, m_prefix.size() - at);
            std::memcpy(data, m_prefix.constData() + at, static_cast<std::size_t>(n));
            done = n;
            at += n;
        }
        if (done < maxSize) {
            const auto offset = static_cast<std::uint64_t>(at - m_prefix.size());
            const long long got =
                platform::ReadAt(m_descriptor, offset, data + done, static_cast<std::size_t>(maxSize - done), m_size);
            if (got < 0) return done > 0 ? done : -1;
            done += got;
        }
        // A file that shrank since it was opened ends where it ends now.
        return done == 0 && at < size() ? -1 : done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    int m_descriptor;
    std::uint64_t m_size;
    QByteArray m_prefix;
};

constexpr char kScheme[] = "vantrel";

QByteArray LocaleEncoding() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset ? QByteArray(codeset) : QByteArray();
}

bool EndsWith(const std::string& text, const char* end) {
    const std::size_t n = std::strlen(end);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

// What the engine is told a file is. Only the page is ever HTML and only the
// players' scripts are script: an extraction named after its URL ("1.html")
// is shown as nothing but data.
QByteArray ContentTypeOf(const std::string& path, CPaneSchemeHandler::Kind kind) {
    using Kind = CPaneSchemeHandler::Kind;
    if (kind == Kind::kPage) {
        const QByteArray encoding = LocaleEncoding();
        return encoding.isEmpty() ? QByteArrayLiteral("text/html") : "text/html;charset=" + encoding;
    }
    if (kind == Kind::kPlayer) {
        if (EndsWith(path, ".js")) return QByteArrayLiteral("text/javascript");
        if (EndsWith(path, ".wasm")) return QByteArrayLiteral("application/wasm");
    }
    static const struct {
        const char* ending;
        const char* type;
    } kMedia[] = {
        {".mp4", "video/mp4"},  {".m4v", "video/mp4"},   {".webm", "video/webm"}, {".flv", "video/x-flv"},
        {".mp3", "audio/mpeg"}, {".wav", "audio/wav"},   {".m4a", "audio/mp4"},   {".ogg", "audio/ogg"},
        {".swf", "application/x-shockwave-flash"},
    };
    for (const auto& m : kMedia) {
        if (EndsWith(path, m.ending)) return QByteArray(m.type);
    }
    return QByteArrayLiteral("application/octet-stream");
}

}  // namespace

QByteArray CPaneSchemeHandler::SchemeName() { return QByteArray(kScheme); }

void CPaneSchemeHandler::RegisterScheme() {
    if (!QWebEngineUrlScheme::schemeByName(SchemeName()).name().isEmpty()) return;
    QWebEngineUrlScheme scheme(SchemeName());
    // A host of its own gives the pages and their files one origin.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure: the players may use what the engine keeps for secure pages.
    // Not local: a page of this scheme gets none of the rights of file: pages.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl CPaneSchemeHandler::UrlOf(const std::wstring& path) {
    const std::wstring url = CPreviewPages::PaneUrl(platform::NativePath(path));
    return url.empty() ? QUrl() : QUrl::fromEncoded(QString::fromStdWString(url).toLatin1(), QUrl::StrictMode);
}

QString CPaneSchemeHandler::ContentSecurityPolicy() {
    // Ruffle compiles its WebAssembly ('wasm-unsafe-eval'); the players play
    // what they read as blob: URLs; Ruffle styles its own elements. No other
    // script than the players' files, nothing from another origin, no
    // frames, no forms, no plug-ins.
    return QStringLiteral(
        "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self' blob:; "
        "media-src 'self' blob:; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
        "worker-src 'none'; frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; "
        "form-action 'none'");
}

CPaneSchemeHandler::CPaneSchemeHandler(CVantrelDoc* document, const QString& playersFolder, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_pDocument(document) {
    if (!playersFolder.isEmpty())
        m_playersFolder = platform::NativePath(QDir(playersFolder).absolutePath().toStdWString());
    m_waitTimer.setInterval(100);
    connect(&m_waitTimer, &QTimer::timeout, this, &CPaneSchemeHandler::AnswerWaiting);
}

long long CPaneSchemeHandler::RangeStart(const QByteArray& range) {
    if (range.isEmpty()) return 0;
    const QByteArray value = range.trimmed();
    if (!value.startsWith("bytes=")) return -1;
    const QByteArray spec = value.mid(6);
    const qsizetype dash = spec.indexOf('-');
    if (dash <= 0 || spec.indexOf(',') >= 0) return -1;  // a suffix or several ranges
    bool ok = false;
    const qlonglong first = spec.left(dash).toLongLong(&ok);
    if (!ok || first < 0) return -1;
    return first;
}

bool CPaneSchemeHandler::PathOfUrl(const QUrl& url, std::string& nativePath) {
    if (url.scheme() != QLatin1String(kScheme) || url.host() != QString::fromWCharArray(CPreviewPages::kPaneHost) ||
        url.port() != -1 || !url.userInfo().isEmpty())
        return false;
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    if (!encoded.startsWith('/')) return false;
    std::string path;
    for (const QByteArray& segment : encoded.mid(1).split('/')) {
        const QByteArray name = QByteArray::fromPercentEncoding(segment);
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\0')) return false;
        path += '/';
        path.append(name.constData(), static_cast<std::size_t>(name.size()));
    }
    nativePath = path;
    return !path.empty();
}

CPaneSchemeHandler::Kind CPaneSchemeHandler::Classify(const std::string& nativePath) const {
    std::uint64_t length = 0;
    bool complete = false;
    if (m_pDocument && m_pDocument->PaneStreamOf(platform::WidePath(nativePath), length, complete)) return Kind::kStream;
    if (!m_playersFolder.empty() && nativePath.size() > m_playersFolder.size() + 1 &&
        nativePath.compare(0, m_playersFolder.size(), m_playersFolder) == 0 && nativePath[m_playersFolder.size()] == '/')
        return Kind::kPlayer;
    if (!m_pDocument || m_pDocument->m_tempFolder.empty()) return Kind::kRefused;
    if (nativePath == platform::NativePath(m_pDocument->m_previewPath)) return Kind::kPage;
    const std::string work = platform::NativePath(m_pDocument->m_tempFolder);
    const std::size_t slash = nativePath.rfind('/');
    if (slash != std::string::npos && nativePath.compare(0, slash, work) == 0 && slash == work.size())
        return Kind::kWorkFile;
    if (m_pDocument->PaneMayRead(platform::WidePath(nativePath))) return Kind::kPaneFile;
    return Kind::kRefused;
}

void CPaneSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    std::string path;
    const Kind kind = job->requestMethod() == "GET" && PathOfUrl(url, path) ? Classify(path) : Kind::kRefused;
    if (kind == Kind::kRefused) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        emit refused(url);
        return;
    }
    if (kind == Kind::kStream) {
        if (!AnswerStream(job, path)) {
            m_waiting.push_back({job, path});
            m_waitTimer.start();
        }
        return;
    }
    // A link in the last place is refused whatever it leads to: nothing the
    // pane reads is reached through one.
    const platform::RegularFile file = platform::OpenRegularFile(platform::WidePath(path), platform::LinkPolicy::kRefuse);
    if (file.descriptor < 0) {
        job->fail(file.error == platform::OpenError::kMissing ? QWebEngineUrlRequestJob::UrlNotFound
                                                              : QWebEngineUrlRequestJob::RequestDenied);
        emit refused(url);
        return;
    }
    const QByteArray prefix = kind == Kind::kPage ? "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                                        ContentSecurityPolicy().toLatin1() + "\">\r\n"
                                                  : QByteArray();
    auto* device = new CPaneFileDevice(file.descriptor, file.size, prefix);
    device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    connect(job, &QObject::destroyed, device, &QObject::deleteLater);
    job->reply(ContentTypeOf(path, kind), device);
}

bool CPaneSchemeHandler::AnswerStream(QWebEngineUrlRequestJob* job, const std::string& path) {
    const QUrl url = job->requestUrl();
    std::uint64_t length = 0;
    bool complete = false;
    QByteArray range;
    const QMap<QByteArray, QByteArray> headers = job->requestHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare("range", Qt::CaseInsensitive) == 0) range = it.value();
    }
    const long long from = RangeStart(range);
    // The page may have moved on since (the stream is then no longer the page's).
    if (from < 0 || !m_pDocument || !m_pDocument->PaneStreamOf(platform::WidePath(path), length, complete)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        emit refused(url);
        return true;
    }
    const auto start = static_cast<std::uint64_t>(from);
    if (start >= length && !complete) return false;
    const platform::RegularFile file = platform::OpenRegularFile(platform::WidePath(path), platform::LinkPolicy::kRefuse);
    if (file.descriptor < 0) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        emit refused(url);
        return true;
    }
    // Only what the conversion has reported is read: every byte of it is
    // final. Past its end (the whole read): a device of no bytes, which the
    // engine answers with an empty body.
    const std::uint64_t end = start >= length ? 0 : std::min({length, start + kStreamPiece, file.size});
    auto* device = new CPaneFileDevice(file.descriptor, end, QByteArray());
    device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    connect(job, &QObject::destroyed, device, &QObject::deleteLater);
    job->reply(ContentTypeOf(path, Kind::kStream), device);
    return true;
}

void CPaneSchemeHandler::AnswerWaiting() {
    std::vector<Waiting> waiting;
    waiting.swap(m_waiting);
    for (Waiting& w : waiting) {
        if (w.job && !AnswerStream(w.job, w.path)) m_waiting.push_back(std::move(w));
    }
    if (m_waiting.empty()) m_waitTimer.stop();
}
