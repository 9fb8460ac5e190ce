#include "results/VantrelElementsView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QThread>
#include <QUrl>

#include "core/VantrelDoc.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "results/DocCommands.h"
#include "results/ThumbnailsModel.h"

CVantrelElementsView::CVantrelElementsView(CVantrelDoc* document, QWidget* parent)
    : QTreeView(parent), m_pDocument(document), m_model(new CResultsModel(this)) {
    setObjectName(QStringLiteral("ElementsView"));
    setUniformRowHeights(true);  // every row is one line of text: lets a large tree lay out fast
    // Room for a file's small picture beside its name.
    setIconSize(QSize(24, 18));
    const std::array<QIcon, 3> fileIcons = {QIcon(res::ImagePath(IDI_FILE_VIDEO)), QIcon(res::ImagePath(IDI_FILE_MUSIC)),
                                            QIcon(res::ImagePath(IDI_FILE_SWF))};
    m_model->SetHeadingIcons(QIcon(res::ImagePath(IDI_HEADING)), fileIcons);
    // Pictures, durations and sizes, made in the background; the rows they
    // come from stand for the lists only while no scan replaces them.
    m_thumbnails = new CThumbnailsModel(document, m_model, [this] { return !IsFillPending(); }, this);
    m_thumbnails->SetIcons(fileIcons);
    m_model->SetThumbnails(m_thumbnails);
    if (m_pDocument) m_pDocument->SetReaderRelease([thumbnails = m_thumbnails] { thumbnails->CallOff(); });
    setModel(m_model);
    // A sort moves the gallery's tiles too.
    connect(m_model, &QAbstractItemModel::layoutChanged, m_thumbnails, [this] { m_thumbnails->ShownChanged(); });
    header()->setSortIndicator(-1, Qt::AscendingOrder);  // the cache's order until the user sorts
    setSortingEnabled(true);
    header()->setSortIndicatorShown(true);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(true);
    header()->resizeSection(CResultsModel::kName, 200);
    header()->resizeSection(CResultsModel::kSize, 100);
    header()->resizeSection(CResultsModel::kType, 50);
    header()->resizeSection(CResultsModel::kDate, 150);
    header()->resizeSection(CResultsModel::kSite, 140);
    header()->resizeSection(CResultsModel::kDuration, 70);
    header()->resizeSection(CResultsModel::kPicture, 90);
    header()->resizeSection(CResultsModel::kProfile, 130);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) { Preview(index); });
}

CVantrelElementsView::~CVantrelElementsView() {
    // The thumbnails' workers ask this view about its rows: they end first.
    if (m_pDocument) m_pDocument->SetReaderRelease({});
    m_model->SetThumbnails(nullptr);
    delete m_thumbnails;
    m_thumbnails = nullptr;
    // A worker that still holds this view would call into freed memory.
    if (m_pDocument) {
        m_pDocument->SetElementsView(nullptr);
        m_pDocument->WaitForScan();
    }
}

void CVantrelElementsView::OnInitialUpdate() {
    if (m_pDocument) m_pDocument->SetElementsView(this);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, BackgroundColour());
    colours.setColor(QPalette::AlternateBase, BackgroundColour().lighter(115));
    colours.setColor(QPalette::Window, BackgroundColour());
    colours.setColor(QPalette::Text, QColor(255, 255, 128));
    setPalette(colours);
    setAlternatingRowColors(true);  // with thousands of rows, a row is followed across the columns
    setRootIsDecorated(true);
    setMouseTracking(true);  // the row under the mouse is highlighted
    FillTree();
}

bool CVantrelElementsView::ElementsUsable() const {
    return m_pDocument && !m_pDocument->IsScanRunning() && !IsFillPending();
}

std::vector<CResultsModel::Row> CVantrelElementsView::ReadLists() const {
    std::vector<CResultsModel::Row> rows;
    if (!m_pDocument) return rows;
    std::size_t total = 0;
    for (int b = 0; b < kCacheIdCount; ++b)
        for (int c = 0; c < 3; ++c) total += m_pDocument->KeptList(static_cast<CacheId>(b), c).Items().size();
    rows.reserve(total);
    for (int b = 0; b < kCacheIdCount; ++b) {
        for (int c = 0; c < 3; ++c) {
            for (const auto& element : m_pDocument->KeptList(static_cast<CacheId>(b), c).Items())
                rows.push_back(CResultsModel::MakeRow(*element, b, c));
        }
    }
    return rows;
}

void CVantrelElementsView::FillTree() {
    if (QThread::currentThread() == thread()) {
        // On the interface thread the lists may be read only while no scan
        // replaces them; a running scan rebuilds the tree when it ends.
        ApplyFill(m_pDocument && m_pDocument->IsScanRunning() ? std::vector<CResultsModel::Row>() : ReadLists());
        return;
    }
    // The worker owns the lists now; read them here, before it lets go of
    // the scan flag, and hand the copy over.
    ++m_pendingFills;
    QMetaObject::invokeMethod(
        this,
        [this, rows = ReadLists()]() mutable {
            ApplyFill(std::move(rows));
            --m_pendingFills;
        },
        Qt::QueuedConnection);
}

void CVantrelElementsView::ApplyFill(std::vector<CResultsModel::Row> rows) {
    setUpdatesEnabled(false);
    {
        const QSignalBlocker quiet(selectionModel());  // a rebuild is no selection by the user
        m_model->SetRows(std::move(rows));
        m_thumbnails->RowsReplaced();
        ExpandHeadings();
    }
    setUpdatesEnabled(true);
    emit selectionCountsChanged();
}

void CVantrelElementsView::ExpandHeadings() {
    // Headings open; the file rows need no expanding.
    for (int b = 0; b < m_model->rowCount(); ++b) {
        const QModelIndex browser = m_model->index(b, 0);
        expand(browser);
        for (int c = 0; c < m_model->rowCount(browser); ++c) expand(m_model->index(c, 0, browser));
    }
}

void CVantrelElementsView::SetFilter(const CResultsModel::Filter& filter) {
    setUpdatesEnabled(false);
    {
        const QSignalBlocker quiet(selectionModel());
        m_model->SetFilter(filter);
        m_thumbnails->ShownChanged();
        ExpandHeadings();
    }
    setUpdatesEnabled(true);
    emit selectionCountsChanged();
}

const CVantrelElement* CVantrelElementsView::ElementOf(const QModelIndex& index) const {
    const CResultsModel::Row* row = m_model->RowOf(index);
    return row && ElementsUsable() ? row->element : nullptr;
}

std::vector<const CResultsModel::Row*> CVantrelElementsView::SelectedRows() const {
    std::vector<const CResultsModel::Row*> rows;
    const QModelIndexList selected = selectionModel()->selectedRows(0);
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected)
        if (const CResultsModel::Row* row = m_model->RowOf(index)) rows.push_back(row);
    // In the order shown, not the order of clicks.
    std::sort(rows.begin(), rows.end(), [this](const CResultsModel::Row* a, const CResultsModel::Row* b) {
        const QRect ra = visualRect(m_model->IndexOfRow(a)), rb = visualRect(m_model->IndexOfRow(b));
        return ra.top() != rb.top() ? ra.top() < rb.top() : a < b;
    });
    return rows;
}

void CVantrelElementsView::mousePressEvent(QMouseEvent* event) {
    m_changeByMouse = true;
    QTreeView::mousePressEvent(event);
    m_changeByMouse = false;
}

void CVantrelElementsView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        Preview(currentIndex());
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CVantrelElementsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    if (!m_pDocument || !current.isValid()) return;
    if (!m_changeByMouse) return;  // the keyboard moves the highlight, nothing else
    Preview(current);
}

void CVantrelElementsView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    emit selectionCountsChanged();
}

void CVantrelElementsView::PreviewRow(const CResultsModel::Row* row) {
    const QModelIndex index = m_model->IndexOfRow(row);
    if (!index.isValid()) return;
    // The tree's highlight follows, as after a click in it.
    setCurrentIndex(index);
    scrollTo(index);
    Preview(index);
}

void CVantrelElementsView::Preview(const QModelIndex& index) {
    // While a scan replaces the lists, or its new rows have not arrived yet,
    // the rows may point to deleted elements: the click only moves the
    // highlight.
    if (!m_pDocument || !index.isValid() || !ElementsUsable()) return;
    // The copy a preview may need runs on the document's worker: the click
    // returns at once, and the next click calls it off.
    if (const CVantrelElement* element = ElementOf(index)) {
        m_pDocument->StartPreview(*element);
        m_pDocument->m_pSelected = element;
    } else {
        m_pDocument->m_pSelected = nullptr;
        m_pDocument->ShowBlankPreview();
    }
}

void CVantrelElementsView::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_pCommands) return;
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (at.isValid() && !selectionModel()->isRowSelected(at.row(), at.parent())) {
        setCurrentIndex(at);  // a right click on an unselected file works on that file
        Preview(at);
    }
    QMenu* menu = m_pCommands->ContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QMimeData* CVantrelElementsView::DragData() {
    if (!m_pCommands || !ElementsUsable()) return nullptr;
    // Copies in the work folder: a file manager that moves what is dropped
    // must never take the cache's own files.
    const QList<QUrl> urls = m_pCommands->CopiesForDrag(SelectedRows());
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

void CVantrelElementsView::startDrag(Qt::DropActions) {
    QMimeData* data = DragData();
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
