#include "results/VantrelElementsView.h"

#include <QMouseEvent>
#include <QThread>

#include "core/VantrelDoc.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "core/JoinedEntry.h"
#include "results/PartialText.h"

namespace {

// A file item: the element it stands for travels with the item itself, not
// through a variant, so that a large tree is built quickly.
class CElementItem final : public QTreeWidgetItem {
public:
    static constexpr int kType = QTreeWidgetItem::UserType + 1;
    CElementItem(const QString& text, const QString& tip, const QIcon& icon, const CVantrelElement* element)
        : QTreeWidgetItem(kType), m_element(element) {
        setText(0, text);
        setIcon(0, icon);
        if (!tip.isEmpty()) setToolTip(0, tip);
    }
    const CVantrelElement* m_element;
};

const char* const kHeadings[3] = {"Video", "Music", "SWF"};

}  // namespace

CVantrelElementsView::CVantrelElementsView(CVantrelDoc* document, QWidget* parent)
    : QTreeWidget(parent), m_pDocument(document) {
    setObjectName(QStringLiteral("ElementsView"));
    setColumnCount(1);
    setHeaderHidden(true);
    setUniformRowHeights(true);  // every row is one line of text: lets a large tree lay out fast
    setIconSize(QSize(16, 16));
    const int ids[4] = {IDI_HEADING, IDI_FILE_VIDEO, IDI_FILE_MUSIC, IDI_FILE_SWF};
    for (int i = 0; i < 4; ++i) m_images[i] = QIcon(res::ImagePath(ids[i]));
}

CVantrelElementsView::~CVantrelElementsView() {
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
    colours.setColor(QPalette::Window, BackgroundColour());
    colours.setColor(QPalette::Text, QColor(255, 255, 128));
    setPalette(colours);
    setRootIsDecorated(true);
    setMouseTracking(true);  // the item under the mouse is highlighted
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelChanging(current); });
    FillTree();
}

std::vector<CVantrelElementsView::Row> CVantrelElementsView::ReadLists() const {
    std::vector<Row> rows;
    if (!m_pDocument) return rows;
    const CElementList* lists[3] = {&m_pDocument->m_videoList, &m_pDocument->m_soundList, &m_pDocument->m_swfList};
    std::size_t total = 0;
    for (const CElementList* list : lists) total += list->Items().size();
    rows.reserve(total);
    for (int heading = 0; heading < 3; ++heading) {
        for (const auto& element : lists[heading]->Items()) {
            const CCacheElement* entry = element->GetEntry();
            if (!entry) {
                rows.push_back({heading, QString(), QString(), element.get()});
            } else if (!entry->m_partial && !dynamic_cast<const CJoinedEntry*>(entry)) {  // the common case, straight from the URL: a large tree builds fast
                rows.push_back({heading, QString::fromStdWString(entry->m_url), QString(), element.get()});
            } else {
                rows.push_back({heading, QString::fromStdWString(CPartialText::TreeItemText(*entry)),
                                QString::fromStdWString(CPartialText::TreeItemTip(*entry)), element.get()});
            }
        }
    }
    return rows;
}

void CVantrelElementsView::FillTree() {
    if (QThread::currentThread() == thread()) {
        // On the interface thread the lists may be read only while no scan
        // replaces them; a running scan rebuilds the tree when it ends.
        ApplyFill(m_pDocument && m_pDocument->IsScanRunning() ? std::vector<Row>() : ReadLists());
        return;
    }
    // The worker owns the lists now; read them here, before it lets go of
    // the scan flag, and hand the copy over.
    ++m_pendingFills;
    QMetaObject::invokeMethod(
        this,
        [this, rows = ReadLists()] {
            ApplyFill(rows);
            --m_pendingFills;
        },
        Qt::QueuedConnection);
}

void CVantrelElementsView::ApplyFill(const std::vector<Row>& rows) {
    setUpdatesEnabled(false);
    const QSignalBlocker quiet(this);  // a rebuild is no selection by the user
    clear();
    QTreeWidgetItem* headings[3];
    QList<QTreeWidgetItem*> children[3];
    for (int i = 0; i < 3; ++i) {
        headings[i] = new QTreeWidgetItem(QStringList(QString::fromLatin1(kHeadings[i])));
        headings[i]->setIcon(0, m_images[0]);
    }
    for (const Row& row : rows) children[row.heading].append(new CElementItem(row.text, row.tip, m_images[row.heading + 1], row.element));
    for (int i = 0; i < 3; ++i) {
        addTopLevelItem(headings[i]);
        headings[i]->addChildren(children[i]);
        headings[i]->setExpanded(true);
    }
    scrollToItem(headings[0]);
    setUpdatesEnabled(true);
}

const CVantrelElement* CVantrelElementsView::ElementOf(const QTreeWidgetItem* item) {
    if (!item || item->type() != CElementItem::kType) return nullptr;
    return static_cast<const CElementItem*>(item)->m_element;
}

void CVantrelElementsView::mousePressEvent(QMouseEvent* event) {
    m_changeByMouse = true;
    QTreeWidget::mousePressEvent(event);
    m_changeByMouse = false;
}

void CVantrelElementsView::OnSelChanging(QTreeWidgetItem* current) {
    if (!m_pDocument || !current) return;
    // While a scan replaces the lists, or its new tree has not arrived yet,
    // the items may point to deleted elements: the click only moves the
    // highlight.
    if (m_pDocument->IsScanRunning() || IsFillPending()) return;
    if (!m_changeByMouse) return;  // the keyboard moves the highlight, nothing else
    // The copy a preview may need runs on the document's worker: the click
    // returns at once, and the next click calls it off.
    if (const CVantrelElement* element = ElementOf(current)) {
        m_pDocument->StartPreview(*element);
        m_pDocument->m_pSelected = element;
    } else {
        m_pDocument->m_pSelected = nullptr;
        m_pDocument->ShowBlankPreview();
    }
}
