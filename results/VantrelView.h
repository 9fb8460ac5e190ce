#pragma once
// The preview pane: shows nothing but the preview page the document writes.
// Silent (no script dialogs, no context menu) and offline: it reads only
// through its own scheme (see CPaneSchemeHandler), never a file: URL or the
// network.

#include <QWebEngineView>

#include <atomic>

#include "core/Views.h"

class CPaneSchemeHandler;
class CVantrelDoc;
class QWebEngineProfile;

// Made by the window through this function of the pane's library, which the
// window loads only when it first shows the pane: a new view of the document,
// registered with it and showing its page.
extern "C" Q_DECL_EXPORT QWidget* vantrel_CreatePreviewPane(CVantrelDoc* document);

class CVantrelView : public QWebEngineView, public IPreviewView {
    Q_OBJECT

public:
    explicit CVantrelView(CVantrelDoc* document, QWidget* parent = nullptr);
    ~CVantrelView() override;

    // Registers the view with its document and shows the page of the
    // document's last write (the blank page when there is none).
    void OnInitialUpdate();


    // Any thread: the page is loaded later on the interface thread, in the
    // order of the calls.
    void Navigate(const std::wstring& path) override;
    int GetClientWidth() const override { return m_clientWidth.load(); }
    int GetClientHeight() const override { return m_clientHeight.load(); }

signals:
    // A page finished loading (ok false: it could not be shown).
    void pageShown(const QUrl& url, bool ok);
    // Every request the pane's pages make, and whether it was kept from
    // leaving the machine.
    void requestIntercepted(const QUrl& url, bool blocked);
    // A request of the pane's scheme it did not answer with a file.
    void requestRefused(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The one place where scripts are added to every page the pane loads.
    void AddPageScripts();

    CVantrelDoc* m_pDocument;
    QWebEngineProfile* m_profile;
    CPaneSchemeHandler* m_schemeHandler;
    std::atomic<int> m_clientWidth{0};
    std::atomic<int> m_clientHeight{0};
};
