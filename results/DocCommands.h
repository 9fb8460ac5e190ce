#pragma once
// The document's commands: Save As of the current file, the four scans by
// hand and the maker's two web pages. Each is ignored while a scan runs
// (the web pages excepted).

#include <QObject>
#include <QString>

class CVantrelDoc;
class QWidget;

class CDocCommands : public QObject {
    Q_OBJECT

public:
    // mainWindow owns the Save dialog.
    CDocCommands(CVantrelDoc& document, QWidget* mainWindow, QObject* parent = nullptr);

    void OnFileSaveAs();
    void OnScanIE();
    void OnScanMozilla();
    void OnScanOpera();
    void OnScanChromium();
    void OnVisitSite();
    void OnDownloadLatest();

    // The maker's home page and its page for the newest version.
    static QString SiteAddress();
    static QString DownloadAddress();

private:
    CVantrelDoc& m_doc;
    QWidget* m_pMainWindow;
};
