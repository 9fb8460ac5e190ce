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

class CVantrelView : public QWebEngineView, public IPreviewView {
    Q_OBJECT

public:
    explicit CVantrelView(CVantrelDoc* document, QWidget* parent = nullptr);
    ~CVantrelView() override;

    // Registers the view with its document and shows the page of the
    // document's last write (the blank page when there is none).
    void OnInitialUpdate();

    // Called before the application object is made: the engine's graphics
    // (an OpenGL context shared with every view, which loads the system's
    // whole GL driver) are made with the first view instead of at start, so
    // that a program that never shows a pane never loads them.
    static void DeferEngineGraphics();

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
