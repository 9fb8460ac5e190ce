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

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <string>

class CVantrelDoc;

class CPaneSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    // Makes the scheme known to the engine. Must run before the
    // application object exists; a second call does nothing.
    static void RegisterScheme();
    static QByteArray SchemeName();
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
    };
    Kind Classify(const std::string& nativePath) const;

signals:
    // A request the scheme did not answer with a file.
    void refused(const QUrl& url);

private:
    CVantrelDoc* m_pDocument;
    std::string m_playersFolder;  // native, no trailing separator; empty: none
};
