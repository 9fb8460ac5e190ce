#include "results/VantrelView.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "PreviewPlayers.h"
#include "core/VantrelDoc.h"
#include "results/PaneSchemeHandler.h"

// The toolkit's global share context, which the engine's views render
// through (see CMainFrame::DeferPaneGraphics). Exported by Qt GUI without a
// public declaration; Qt WebEngine declares it the same way.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace {

// What the engine must know before it starts, done when the pane's library
// is loaded: the pane's scheme must be registered before any class of the
// engine is made, and the engine reads its command line when the first view
// is made. WebRTC is kept from sending a packet: without a proxy (the pane
// has none) it may use no UDP at all, and it sees no local interface.
const bool kEnginePrepared = [] {
    CPaneSchemeHandler::RegisterScheme();
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--force-webrtc-ip-handling-policy")) {
        flags += " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    }
    return true;
}();

// A page that keeps its scripts' dialogs to itself: the pane shows media,
// and a cached file's script must not put a window in front of the user.
class CSilentPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
};

// Lets only the pane's own scheme through (and the data: and blob: URLs the
// players make of what they read). A cached file must never reach the
// network from the preview pane, nor a file: URL.
class COfflineInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    COfflineInterceptor(CVantrelView* view, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_view(view) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        const bool local = scheme == QLatin1String(CPaneSchemeHandler::SchemeName()) ||
                           scheme == QLatin1String("data") || scheme == QLatin1String("blob");
        if (!local) info.block(true);
        emit m_view->requestIntercepted(url, !local);
    }

private:
    CVantrelView* m_view;
};

}  // namespace

QWidget* vantrel_CreatePreviewPane(CVantrelDoc* document) {
    auto* view = new CVantrelView(document);
    view->OnInitialUpdate();
    return view;
}

CVantrelView::CVantrelView(CVantrelDoc* document, QWidget* parent)
    : QWebEngineView(parent), m_pDocument(document) {
    if (QOpenGLContext* share = qt_gl_global_share_context(); share && !share->isValid()) {
        share->setScreen(QGuiApplication::primaryScreen());
        share->setFormat(QSurfaceFormat::defaultFormat());
        share->create();  // without it the engine draws in software
    }
    setObjectName(QStringLiteral("PreviewView"));
    setContextMenuPolicy(Qt::NoContextMenu);
    // A profile of its own, in memory only: nothing the pane loads is kept.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setUrlRequestInterceptor(new COfflineInterceptor(this, m_profile));
    // Every file the pane reads comes through its scheme.
    m_schemeHandler = new CPaneSchemeHandler(document, vantrel_players::PlayersFolder(), m_profile);
    m_profile->installUrlSchemeHandler(CPaneSchemeHandler::SchemeName(), m_schemeHandler);
    connect(m_schemeHandler, &CPaneSchemeHandler::refused, this, &CVantrelView::requestRefused);
    auto* page = new CSilentPage(m_profile, this);
    page->setBackgroundColor(Qt::black);
    QWebEngineSettings* settings = page->settings();
    // The pages read nothing but their own scheme: no file: URL, no remote
    // one, no window, no local interface for WebRTC.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    setPage(page);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) { emit pageShown(url(), ok); });
    AddPageScripts();
}

CVantrelView::~CVantrelView() {
    // Once this returns no worker is inside a call to this view, and none
    // starts one: a scan under way goes on without a pane.
    if (m_pDocument) m_pDocument->SetPreviewView(nullptr);
    // The page belongs to the profile's engine and must go before it.
    delete page();
}

void CVantrelView::AddPageScripts() {
    // The players that stand in for the pages' Flash objects; media there
    // starts without a click. Without the players folder the pages are shown
    // as written.
    vantrel_players::AddToPage(page());
}

void CVantrelView::OnInitialUpdate() {
    if (!m_pDocument) return;
    m_pDocument->SetPreviewView(this);
    // A pane made again after the window was hidden for long shows the page
    // it showed before; a first one the page of the last scan, or blank.
    m_pDocument->ShowCurrentPage();
}

void CVantrelView::Navigate(const std::wstring& path) {
    const QUrl url = CPaneSchemeHandler::UrlOf(path);
    // Queued even on the interface thread, so that a page never overtakes
    // one the worker asked for earlier.
    QMetaObject::invokeMethod(this, [this, url] { load(url); }, Qt::QueuedConnection);
}

void CVantrelView::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    m_clientWidth.store(event->size().width());
    m_clientHeight.store(event->size().height());
}
