#pragma once
// The result tree: the media files of the last scan under "Video", "Music"
// and "SWF". A mouse click on a file previews it and makes it the
// document's current element; the keyboard only moves the highlight.

#include <QIcon>
#include <QTreeWidget>

#include <atomic>
#include <vector>

#include "core/Views.h"

class CVantrelDoc;
class CVantrelElement;

class CVantrelElementsView : public QTreeWidget, public IElementsView {
    Q_OBJECT

public:
    explicit CVantrelElementsView(CVantrelDoc* document, QWidget* parent = nullptr);
    ~CVantrelElementsView() override;

    // Registers the view with its document and shows the three headings.
    void OnInitialUpdate();

    // Rebuilds the tree from the document's lists. From the scan worker the
    // lists are read at once, on the worker, and the tree is rebuilt later on
    // the interface thread, in the order the calls were made.
    void FillTree() override;

    // True while a rebuild asked for by the worker has not reached the tree:
    // its items may still point into lists a scan has replaced.
    bool IsFillPending() const { return m_pendingFills.load() > 0; }

    // The element a file item stands for; null for a heading.
    static const CVantrelElement* ElementOf(const QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Row {
        int heading;  // 0 Video, 1 Music, 2 SWF
        QString text;  // the URL; for a file the cache holds only part of, also a marker and the sizes
        QString tip;   // empty but for such a file
        const CVantrelElement* element;
    };
    std::vector<Row> ReadLists() const;
    void ApplyFill(const std::vector<Row>& rows);
    void OnSelChanging(QTreeWidgetItem* current);

    static constexpr QColor BackgroundColour() { return QColor(0, 64, 128); }

    CVantrelDoc* m_pDocument;
    QIcon m_images[4];
    std::atomic<int> m_pendingFills{0};
    bool m_changeByMouse = false;
};
