#pragma once
// The result tree: each browser's files under its heading, then "Video",
// "Music" and "SWF", in columns (name, size, type, date, site, duration,
// URL) that sort on a click and filter as the user types. A mouse click on
// a file previews it and makes it the document's current element; the
// keyboard only moves the highlight, Enter previews. Several files may be
// selected; a drag hands out copies of them.

#include <QIcon>
#include <QTreeView>

#include <atomic>
#include <vector>

#include "core/Views.h"
#include "results/ResultsModel.h"

class CDocCommands;
class CThumbnailsModel;
class CVantrelDoc;
class CVantrelElement;
class QMenu;
class QMimeData;

class CVantrelElementsView : public QTreeView, public IElementsView {
    Q_OBJECT

public:
    explicit CVantrelElementsView(CVantrelDoc* document, QWidget* parent = nullptr);
    ~CVantrelElementsView() override;

    // Registers the view with its document and fills it.
    void OnInitialUpdate();

    // Rebuilds the tree from the document's lists. From the scan worker the
    // lists are read at once, on the worker, and the tree is rebuilt later on
    // the interface thread, in the order the calls were made.
    void FillTree() override;

    // True while a rebuild asked for by the worker has not reached the tree:
    // its rows may still point into lists a scan has replaced.
    bool IsFillPending() const { return m_pendingFills.load() > 0; }
    // Whether the rows' elements may be used now: no scan replaces them.
    bool ElementsUsable() const;

    CResultsModel* Model() const { return m_model; }
    // The files' pictures, durations and picture sizes, and the gallery's list.
    CThumbnailsModel* Thumbnails() const { return m_thumbnails; }
    // Previews a file as a click on its row does, and highlights the row
    // (for the gallery's clicks).
    void PreviewRow(const CResultsModel::Row* row);
    // The element a file index stands for; null for a heading, and while
    // the elements may not be used.
    const CVantrelElement* ElementOf(const QModelIndex& index) const;
    // The selected files (headings left out), in the order shown.
    std::vector<const CResultsModel::Row*> SelectedRows() const;
    // Every file shown, in the order shown.
    std::vector<const CResultsModel::Row*> ShownRows() const { return m_model->ShownRows(); }

    // Shows only the files that pass the filter; the headings stay open.
    void SetFilter(const CResultsModel::Filter& filter);

    // What a drag of the selected files carries: text/uri-list of copies in
    // the work folder. Null when there is nothing to drag.
    QMimeData* DragData();

    // The commands the context menu offers.
    void SetCommands(CDocCommands* commands) { m_pCommands = commands; }

signals:
    // The selection or the rows changed: the status bar counts again.
    void selectionCountsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    std::vector<CResultsModel::Row> ReadLists() const;
    void ApplyFill(std::vector<CResultsModel::Row> rows);
    void ExpandHeadings();
    void Preview(const QModelIndex& index);

    static constexpr QColor BackgroundColour() { return QColor(0, 64, 128); }

    CVantrelDoc* m_pDocument;
    CResultsModel* m_model;
    CThumbnailsModel* m_thumbnails = nullptr;
    CDocCommands* m_pCommands = nullptr;
    std::atomic<int> m_pendingFills{0};
    bool m_changeByMouse = false;
};
