#include "results/VantrelView.h"

#include <QResizeEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "PreviewPlayers.h"
#include "core/VantrelDoc.h"

namespace {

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

// Lets only local content through: the pages and the cached files they show.
// A cached page must never reach the network from the preview pane.
class COfflineInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    COfflineInterceptor(CVantrelView* view, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_view(view) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        const bool local = scheme == QLatin1String("file") || scheme == QLatin1String("data") ||
                           scheme == QLatin1String("blob") || scheme == QLatin1String("qrc");
        if (!local) info.block(true);
        emit m_view->requestIntercepted(url, !local);
    }

private:
    CVantrelView* m_view;
};

}  // namespace

CVantrelView::CVantrelView(CVantrelDoc* document, QWidget* parent)
    : QWebEngineView(parent), m_pDocument(document) {
    setObjectName(QStringLiteral("PreviewView"));
    setContextMenuPolicy(Qt::NoContextMenu);
    // A profile of its own, in memory only: nothing the pane loads is kept.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setUrlRequestInterceptor(new COfflineInterceptor(this, m_profile));
    auto* page = new CSilentPage(m_profile, this);
    page->setBackgroundColor(Qt::black);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    setPage(page);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) { emit pageShown(url(), ok); });
    AddPageScripts();
}

CVantrelView::~CVantrelView() {
    if (m_pDocument) {
        m_pDocument->SetPreviewView(nullptr);
        m_pDocument->WaitForScan();
    }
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
    m_pDocument->WriteBlankPage();
}

void CVantrelView::Navigate(const std::wstring& path) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdWString(path));
    // Queued even on the interface thread, so that a page never overtakes
    // one the worker asked for earlier.
    QMetaObject::invokeMethod(this, [this, url] { load(url); }, Qt::QueuedConnection);
}

void CVantrelView::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    m_clientWidth.store(event->size().width());
    m_clientHeight.store(event->size().height());
}
