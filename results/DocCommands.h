#pragma once
// The document's commands: saving (the current file, the selected files,
// every file shown), the list's export, the context menu's commands, the
// four scans by hand and the maker's two web pages. Each that reads the
// caches is ignored while a scan runs.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <string>
#include <vector>

#include "results/ResultsModel.h"

class CVantrelDoc;
class CVantrelElementsView;
class QMenu;
class QWidget;

class CDocCommands : public QObject {
    Q_OBJECT

public:
    // mainWindow owns the dialogs.
    CDocCommands(CVantrelDoc& document, QWidget* mainWindow, QObject* parent = nullptr);

    // The tree the selection and the shown files come from.
    void SetView(CVantrelElementsView* view) { m_pView = view; }

    void OnFileSaveAs();
    // Many files into one folder chosen once.
    void OnSaveSelected();
    void OnSaveAll();
    // The list as shown, to a file: CSV or JSON by the name's ending.
    void OnExportList();
    void OnClearList();
    void OnScanIE();
    void OnScanMozilla();
    void OnScanOpera();
    void OnScanChromium();
    void OnVisitSite();
    void OnDownloadLatest();
    void OnCopyUrl();
    void OnCopyFileName();
    void OnOpenWithDefault();
    void OnShowInFolder();

    // The menu of a right click on the tree, for the current selection.
    QMenu* ContextMenu(QWidget* parent);

    // Saves the files of rows into folder under safe, new names, on a
    // worker, with a progress dialog the user may cancel; then says what was
    // saved and what failed and why. The rows must be usable (no scan).
    struct SaveOutcome {
        std::vector<QString> saved;    // full paths
        std::vector<QString> failed;   // "name: reason"
        bool cancelled = false;
    };
    SaveOutcome SaveMany(const std::vector<const CResultsModel::Row*>& rows, const QString& folder);

    // Copies of the files of rows in the work folder, for a drag or for
    // another program: never the cache's own files.
    QList<QUrl> CopiesForDrag(const std::vector<const CResultsModel::Row*>& rows);

    // The rows written as CSV or JSON, with the fields of vantrel-scan
    // --json. False (with why) when the file could not be written.
    bool ExportRows(const std::vector<const CResultsModel::Row*>& rows, const QString& path, bool json, QString& why);

    // The folder a save dialog starts in: the last one used, else the
    // user's Videos folder (Music for sound).
    QString StartFolder(bool sound) const;

    // The maker's home page and its page for the newest version; empty
    // when the build names no site.
    static QString SiteAddress();
    static QString DownloadAddress();

signals:
    // A file was saved there: the status bar confirms it.
    void fileSaved(const QString& path);

private:
    bool RowsUsable() const;
    std::vector<const CResultsModel::Row*> Selected() const;

    CVantrelDoc& m_doc;
    QWidget* m_pMainWindow;
    CVantrelElementsView* m_pView = nullptr;
    QString m_lastFolder;
};
