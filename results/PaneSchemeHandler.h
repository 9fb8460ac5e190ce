#pragma once
// The preview pane's own URL scheme, vantrel://pane/<absolute path>: the
// only way the pane's engine reads a file. It answers for the preview page,
// the other files of the work folder, the players staged beside the program
// and the one file the current page plays; everything else is refused. Each
// file is read as platform/ reads a cache's files: regular files only, a
// link in the last place refused, no byte past the size it had when opened.
// The page itself is given a content security policy ahead of its own bytes:
// its scripts and media come from this scheme (and blob: URLs of its own),
// nothing from anywhere else.
//
// A file a conversion is still writing, which the current page plays as it
// grows, is answered piece by piece: a request for the bytes from an offset
// (a Range header, "bytes=N-") gets those converted so far, at most a few
// megabytes; one past them waits until there are more, or, once the
// conversion is complete, gets none: the end.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <cstdint>
#include <string>
#include <vector>

class CVantrelDoc;

class CPaneSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    // Makes the scheme known to the engine. Must run before the
    // application object exists; a second call does nothing.
    static void RegisterScheme();
    static QByteArray SchemeName();
    // At most this many bytes of a growing file answer one request.
    static constexpr std::uint64_t kStreamPiece = 4u << 20;
    // The first byte a Range header asks for ("bytes=N-" or "bytes=N-M"); 0
    // without one, -1 for one this scheme does not answer.
    static long long RangeStart(const QByteArray& range);

    // The pane URL of a local path ("" for a relative one).
    static QUrl UrlOf(const std::wstring& path);
    // The policy every page the pane shows carries.
    static QString ContentSecurityPolicy();

    // document may be null: only the players are served then.
    CPaneSchemeHandler(CVantrelDoc* document, const QString& playersFolder, QObject* parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // What a URL of the scheme names, as the file system takes it. False for
    // a URL that names no absolute path of its own: another host, a port or
    // user, an empty, "." or ".." segment, an encoded '/' or NUL.
    static bool PathOfUrl(const QUrl& url, std::string& nativePath);

    enum class Kind {
        kRefused,
        kPage,      // the preview page
        kWorkFile,  // another file of the work folder (an extraction)
        kPlayer,    // a file of the players folder
        kPaneFile,  // the file the current page plays
        kStream,    // the conversion the current page plays as it grows
    };
    Kind Classify(const std::string& nativePath) const;

signals:
    // A request the scheme did not answer with a file.
    void refused(const QUrl& url);

private:
    // Answers a request for the growing file, or keeps it until it can.
    // False when it was kept.
    bool AnswerStream(QWebEngineUrlRequestJob* job, const std::string& path);
    void AnswerWaiting();

    CVantrelDoc* m_pDocument;
    std::string m_playersFolder;  // native, no trailing separator; empty: none
    struct Waiting {
        QPointer<QWebEngineUrlRequestJob> job;  // gone when the page let go of it
        std::string path;
    };
    std::vector<Waiting> m_waiting;
    QTimer m_waitTimer;  // looks at the waiting requests again while there are any
};
