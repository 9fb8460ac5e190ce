/*
 * A Qt item model behind the results tree: a root, a heading per browser, a heading per category
 * (video, music, SWF), and the files under each heading. m_rows owns every Row. Each category Node
 * keeps only the indices of the rows that pass the filter, in the current sort order, so filtering
 * and sorting never copy rows. An index's internal pointer is the node of its parent, which is how
 * NodeOf, RowOf and parent find their way back. SetRows and SetFilter rebuild the tree inside a
 * model reset, sort reorders in place, and SetMediaDetails adds durations and picture sizes later.
 */
#include "results/ResultsModel.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <algorithm>

#include "core/ContentType.h"
#include "core/JoinedEntry.h"
#include "core/SaveNames.h"
#include "core/VantrelElement.h"
#include "results/PartialText.h"
#include "results/ThumbnailsModel.h"

// A heading or the root; files have no Node of their own. browser and category both -1 mark the
// root, and category -1 alone marks a browser heading.
struct CResultsModel::Node {
    Node* parent = nullptr;
    int row = 0;            // among the parent's children
    int browser = -1;       // -1: the root
    int category = -1;      // -1: a browser's heading (or the root)
    std::vector<std::unique_ptr<Node>> children;
    std::vector<int> shown;  // a category's rows shown, as indices into m_rows
    int total = 0;           // a category's rows before the filter
};

namespace {

using Row = CResultsModel::Row;

// The size is rounded down, followed by " (partial)" for a partial file and then the joined
// entry's mark after a space, for example "64 KB (partial)".
QString SizeText(const Row& row) {
    QString text = QString::fromStdWString(CPartialText::SizeText(row.size, false));
    if (row.partial) text += QStringLiteral(" (partial)");
    if (!row.mark.isEmpty()) text += QLatin1Char(' ') + row.mark;
    return text;
}

QString TypeText(const Row& row) { return QString::fromStdWString(ExtensionForType(row.type)).toUpper(); }

QString DurationText(const Row& row) {
    // duration is in milliseconds, and a negative value means unknown. Fractions of a second are
    // dropped: 3725000 shows "1:02:05". Under an hour the minutes are not padded: 65000 shows
    // "1:05".
    if (row.duration < 0) return QString();
    const std::int64_t seconds = row.duration / 1000;
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString PictureText(const Row& row) {
    // A side of 0 or less means unknown and gives an empty cell; 1280 by 720 shows "1280 × 720".
    if (row.width <= 0 || row.height <= 0) return QString();
    return QStringLiteral("%1 \u00d7 %2").arg(row.width).arg(row.height);
}

int CompareText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive); }
// Gives -1, 0 or 1 using only <, as the column compare functions return.
template <class T>
int CompareValue(T a, T b) { return a < b ? -1 : b < a ? 1 : 0; }

// The table of columns: adding a column is one line here (and its value in Row).
struct ColumnDef {
    const char* title;
    QString (*text)(const Row&);       // what the cell shows
    int (*compare)(const Row&, const Row&);
    Qt::Alignment alignment;
};
// Entries are indexed by column number, so their order must match kDate, kSize and the other
// column constants. Date has no text function because data formats it before reaching text.
// Picture compares areas in 64 bits so that two large int sides cannot overflow; an unknown
// picture sorts as area 0.
const ColumnDef kColumns[CResultsModel::kColumnCount] = {
    {"Name", [](const Row& r) { return r.Name().toString(); }, [](const Row& a, const Row& b) { return a.Name().compare(b.Name(), Qt::CaseInsensitive); }, Qt::AlignLeft},
    {"Size", SizeText, [](const Row& a, const Row& b) { return CompareValue(a.size, b.size); }, Qt::AlignRight},
    {"Type", TypeText, [](const Row& a, const Row& b) { return CompareValue(a.type, b.type); }, Qt::AlignLeft},
    {"Date", nullptr, [](const Row& a, const Row& b) { return CompareValue(a.time, b.time); }, Qt::AlignLeft},
    {"Site", [](const Row& r) { return r.Site(); }, [](const Row& a, const Row& b) { return CompareText(a.Site(), b.Site()); }, Qt::AlignLeft},
    {"Duration", DurationText, [](const Row& a, const Row& b) { return CompareValue(a.duration, b.duration); }, Qt::AlignRight},
    {"Picture", PictureText, [](const Row& a, const Row& b) { return CompareValue(std::int64_t{a.width} * a.height, std::int64_t{b.width} * b.height); }, Qt::AlignRight},
    {"Profile", [](const Row& r) { return r.source; }, [](const Row& a, const Row& b) { return CompareText(a.source, b.source); }, Qt::AlignLeft},
    {"URL", [](const Row& r) { return r.url; }, [](const Row& a, const Row& b) { return CompareText(a.url, b.url); }, Qt::AlignLeft},
};

// Indexed by Row::category from 0 to 2, the same number Passes tests as a bit of the filter's
// categories.
const char* const kCategoryTitles[3] = {"Video", "Music", "SWF"};

}  // namespace

CResultsModel::CResultsModel(QObject* parent) : QAbstractItemModel(parent), m_root(std::make_unique<Node>()) {}

CResultsModel::~CResultsModel() = default;

QString CResultsModel::ColumnTitle(int column) {
    return column >= 0 && column < kColumnCount ? QString::fromLatin1(kColumns[column].title) : QString();
}

QString CResultsModel::BrowserTitle(int browser) {
    static const char* const kNames[] = {"Internet Explorer", "Mozilla Firefox", "Opera", "Chromium", "GNOME Web"};
    // Ids 0 to 4 have names; any other id reads as, for example, "Browser 7".
    return browser >= 0 && browser < 5 ? QString::fromLatin1(kNames[browser]) : QStringLiteral("Browser %1").arg(browser);
}

CResultsModel::Row CResultsModel::MakeRow(const CVantrelElement& element, int browser, int category) {
    Row row;
    row.element = &element;
    row.browser = static_cast<std::uint8_t>(browser);
    row.category = static_cast<std::uint8_t>(category);
    const CCacheElement* entry = element.GetEntry();
    // A row with no cache entry keeps only its element, browser and category, with an empty url
    // and name.
    if (!entry) return row;
    const std::wstring url = entry->m_url;
    row.url = QString::fromStdWString(url);
    const QString name = QString::fromStdWString(CSaveNames::LastSegment(url));
    // "http://host/": the URL says more than nothing.
    const QStringView shown = name.isEmpty() ? QStringView(row.url) : QStringView(name);
    // The name is kept as an offset and length into url when both fit in 16 bits. Otherwise it is
    // copied into decodedName, which always happens for a URL longer than 65535 characters or one
    // where the name is not found.
    const qsizetype at = row.url.size() <= 0xFFFF ? row.url.lastIndexOf(shown) : -1;
    if (at >= 0 && at + shown.size() <= 0xFFFF) {
        row.nameStart = static_cast<std::uint16_t>(at);
        row.nameLength = static_cast<std::uint16_t>(shown.size());
    } else {
        row.decodedName = shown.toString();
    }
    // The host: after "scheme://", up to the path, without user and port.
    const int scheme = row.url.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        int start = scheme + 3;
        int end = start;
        while (end < row.url.size() && row.url[end] != QLatin1Char('/') && row.url[end] != QLatin1Char('?') &&
               row.url[end] != QLatin1Char('#'))
            ++end;
        const int at = row.url.lastIndexOf(QLatin1Char('@'), end - 1);
        if (at >= start) start = at + 1;
        int hostEnd = end;
        const int colon = row.url.lastIndexOf(QLatin1Char(':'), end - 1);
        if (colon >= start && row.url.indexOf(QLatin1Char(']'), start) < colon) hostEnd = colon;
        row.hostStart = static_cast<std::uint16_t>(std::min(start, 0xFFFF));
        // The clamp keeps hostStart plus hostLength within 0xFFFF, so a host lying past that
        // offset is shortened or has length 0.
        row.hostLength = static_cast<std::uint16_t>(std::clamp(hostEnd - start, 0, 0xFFFF - row.hostStart));
    }
    row.size = entry->m_size;
    row.totalSize = entry->m_totalSize;
    row.time = entry->m_time;
    row.type = entry->m_type;
    row.partial = entry->m_partial;
    // The tooltip is built once, here, and only for partial files; whole files keep an empty
    // partialTip.
    if (entry->m_partial) row.partialTip = QString::fromStdWString(CPartialText::TreeItemTip(*entry));
    if (const auto* joined = dynamic_cast<const CJoinedEntry*>(entry)) row.mark = QString::fromStdWString(joined->Mark()).trimmed();
    // The Profile column reads the browser name, with ", " and the profile after it when a profile
    // is named.
    if (entry->m_source) {
        row.source = QString::fromStdWString(entry->m_source->browserName);
        if (!entry->m_source->profile.empty()) row.source += QStringLiteral(", ") + QString::fromStdWString(entry->m_source->profile);
    }
    return row;
}

void CResultsModel::SetHeadingIcons(const QIcon& heading, const std::array<QIcon, 3>& files) {
    m_headingIcon = heading;
    m_fileIcons = files;
}

// The URL lookup is cleared because its indices belong to the old rows; SetMediaDetails builds it
// again on its next call. Rebuild runs inside the reset, so views hold no index into the freed
// nodes.
void CResultsModel::SetRows(std::vector<Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    m_rowsByUrl.clear();
    Rebuild();
    endResetModel();
}

// A change of filter can change every category's shown list, so the whole tree is rebuilt inside a
// reset.
void CResultsModel::SetFilter(const Filter& filter) {
    beginResetModel();
    m_filter = filter;
    m_filterFolded = filter.text.toCaseFolded();
    Rebuild();
    endResetModel();
}

bool CResultsModel::Passes(const Row& row) const {
    // Tests run in order: category bit, then minimum size, then text. An empty text passes every
    // row that got past the first two tests.
    if (!(m_filter.categories & (1u << row.category))) return false;
    if (row.size < m_filter.minimumSize) return false;
    if (m_filter.text.isEmpty()) return true;
    // The URL holds the site.
    return row.Name().contains(m_filter.text, Qt::CaseInsensitive) || row.url.contains(m_filter.text, Qt::CaseInsensitive);
}

void CResultsModel::Rebuild() {
    // Row::browser is 8 bits, hence 256 slots. Row indices are gathered per browser and category
    // in m_rows order. Nodes are made only for browsers that have rows and for categories with a
    // total above 0. A category whose rows all fail the filter still gets a heading, which reads
    // "(0 of 5)". Replacing m_root frees every old node, so callers run this inside a model reset.
    m_root = std::make_unique<Node>();
    // Browsers in the order of their ids; categories in list order.
    std::array<std::array<std::vector<int>, 3>, 256> shown;
    std::array<std::array<int, 3>, 256> totals{};
    std::array<bool, 256> present{};
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        const Row& row = m_rows[i];
        present[row.browser] = true;
        ++totals[row.browser][row.category];
        if (Passes(row)) shown[row.browser][row.category].push_back(i);
    }
    for (int b = 0; b < 256; ++b) {
        if (!present[b]) continue;
        auto browser = std::make_unique<Node>();
        browser->parent = m_root.get();
        browser->row = static_cast<int>(m_root->children.size());
        browser->browser = b;
        for (int c = 0; c < 3; ++c) {
            if (totals[b][c] == 0) continue;
            auto category = std::make_unique<Node>();
            category->parent = browser.get();
            category->row = static_cast<int>(browser->children.size());
            category->browser = b;
            category->category = c;
            category->shown = std::move(shown[b][c]);
            category->total = totals[b][c];
            browser->children.push_back(std::move(category));
        }
        m_root->children.push_back(std::move(browser));
    }
    SortShown();
}

void CResultsModel::SortShown() {
    // With no valid sort column, rows stay in m_rows order. stable_sort keeps equal rows in m_rows
    // order, and descending flips the test rather than the compare function, so equal rows keep
    // that order in both directions.
    if (m_sortColumn < 0 || m_sortColumn >= kColumnCount) return;
    const auto compare = kColumns[m_sortColumn].compare;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    for (auto& browser : m_root->children) {
        for (auto& category : browser->children) {
            std::stable_sort(category->shown.begin(), category->shown.end(), [&](int a, int b) {
                const int c = compare(m_rows[a], m_rows[b]);
                return descending ? c > 0 : c < 0;
            });
        }
    }
}

void CResultsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumnCount) return;
    // Only each category's own list is reordered; headings keep their rows, so their indexes stay
    // valid.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and the current row follow their files.
    const QModelIndexList before = persistentIndexList();
    std::vector<const Row*> rowsBefore;
    rowsBefore.reserve(before.size());
    // Rows are looked up before SortShown, while each persistent index still points at its old
    // position. RowOf gives null for a heading, whose index is kept as it is.
    for (const QModelIndex& index : before) rowsBefore.push_back(RowOf(index));
    m_sortColumn = column;
    m_sortOrder = order;
    SortShown();
    QModelIndexList after;
    after.reserve(before.size());
    if (!before.isEmpty()) {
        // position maps an index into m_rows to that row's new position within its category. Rows
        // the filter hides stay at -1.
        std::vector<int> position(m_rows.size(), -1);
        for (auto& browser : m_root->children)
            for (auto& category : browser->children)
                for (int i = 0; i < static_cast<int>(category->shown.size()); ++i) position[category->shown[i]] = i;
        for (int i = 0; i < before.size(); ++i) {
            const Row* row = rowsBefore[i];
            if (!row) {
                after << before[i];
                continue;
            }
            const QModelIndex old = before[i];
            // Subtracting m_rows.data() recovers the row's index in m_rows. The internal pointer,
            // the category node, stays the same because sorting never moves a row to another
            // category.
            after << createIndex(position[row - m_rows.data()], old.column(), old.internalPointer());
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

CResultsModel::Node* CResultsModel::NodeOf(const QModelIndex& index) const {
    // An invalid index stands for the root. Any other index is looked up among its parent's
    // children. A file's parent is a category, and files have no node, hence nullptr.
    if (!index.isValid()) return m_root.get();
    auto* parent = static_cast<Node*>(index.internalPointer());
    if (parent->category >= 0) return nullptr;  // a file
    return index.row() < static_cast<int>(parent->children.size()) ? parent->children[index.row()].get() : nullptr;
}

const CResultsModel::Row* CResultsModel::RowOf(const QModelIndex& index) const {
    // An index from another model gives null rather than having its internal pointer read as a
    // Node.
    if (!index.isValid() || index.model() != this) return nullptr;
    auto* parent = static_cast<Node*>(index.internalPointer());
    if (parent->category < 0 || index.row() >= static_cast<int>(parent->shown.size())) return nullptr;
    return &m_rows[parent->shown[index.row()]];
}

// Rows that pass the filter, in tree order: by browser, then category, then the sort. AllRows
// below returns every row, hidden or not, in m_rows order.
std::vector<const CResultsModel::Row*> CResultsModel::ShownRows() const {
    std::vector<const Row*> rows;
    for (auto& browser : m_root->children)
        for (auto& category : browser->children)
            for (int i : category->shown) rows.push_back(&m_rows[i]);
    return rows;
}

std::vector<const CResultsModel::Row*> CResultsModel::AllRows() const {
    std::vector<const Row*> rows;
    rows.reserve(m_rows.size());
    for (const Row& row : m_rows) rows.push_back(&row);
    return rows;
}

void CResultsModel::SetMediaDetails(const std::vector<MediaDetails>& details) {
    if (details.empty() || m_rows.empty()) return;
    // The lookup is built on first use after SetRows. A URL may map to several rows, for example
    // the same file in two caches, so the loop walks every entry with that key.
    if (m_rowsByUrl.isEmpty()) {
        m_rowsByUrl.reserve(static_cast<qsizetype>(m_rows.size()));
        for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) m_rowsByUrl.insert(m_rows[i].url, i);
    }
    for (const MediaDetails& d : details) {
        for (auto it = m_rowsByUrl.constFind(d.url); it != m_rowsByUrl.constEnd() && it.key() == d.url; ++it) {
            Row& row = m_rows[static_cast<std::size_t>(*it)];
            // Details apply only where the size matches too, so a copy of the same URL with
            // another size keeps its own values.
            if (row.size != d.size) continue;
            row.duration = d.durationMs;
            row.width = d.width;
            row.height = d.height;
        }
    }
    // A batch repaints each category's rows once, however many it holds.
    for (auto& browser : m_root->children)
        for (auto& category : browser->children)
            if (!category->shown.empty())
                emit dataChanged(createIndex(0, 0, category.get()),
                                 createIndex(static_cast<int>(category->shown.size()) - 1, kColumnCount - 1, category.get()));
}

std::size_t CResultsModel::ShownCount() const {
    // The same count as ShownRows().size(), found without building the vector.
    std::size_t n = 0;
    for (auto& browser : m_root->children)
        for (auto& category : browser->children) n += category->shown.size();
    return n;
}

// Finds the row's category by browser and category number, then searches that category's shown
// list linearly. A null row or a row the filter hides gives an invalid index.
QModelIndex CResultsModel::IndexOfRow(const Row* row, int column) const {
    if (!row) return {};
    const int at = static_cast<int>(row - m_rows.data());
    for (auto& browser : m_root->children) {
        for (auto& category : browser->children) {
            if (browser->browser != row->browser || category->category != row->category) continue;
            const auto found = std::find(category->shown.begin(), category->shown.end(), at);
            if (found == category->shown.end()) return {};
            return createIndex(static_cast<int>(found - category->shown.begin()), column, category.get());
        }
    }
    return {};
}

QModelIndex CResultsModel::HeadingIndex(int browser, int category) const {
    for (auto& b : m_root->children) {
        if (b->browser != browser) continue;
        // A negative category asks for the browser heading itself. Its internal pointer is the
        // root, and a category heading's pointer is its browser node.
        if (category < 0) return createIndex(b->row, 0, m_root.get());
        for (auto& c : b->children)
            if (c->category == category) return createIndex(c->row, 0, b.get());
    }
    return {};
}

int CResultsModel::columnCount(const QModelIndex&) const { return kColumnCount; }

int CResultsModel::rowCount(const QModelIndex& parent) const {
    // Only items in column 0 have children, as tree views expect.
    if (parent.isValid() && parent.column() != 0) return 0;
    const Node* node = NodeOf(parent);
    if (!node) return 0;
    return node->category >= 0 ? static_cast<int>(node->shown.size()) : static_cast<int>(node->children.size());
}

QModelIndex CResultsModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= kColumnCount) return {};
    Node* node = NodeOf(parent);
    if (!node) return {};
    // A category's children are its shown files; the root's and a browser heading's children are
    // their child nodes.
    const int count = node->category >= 0 ? static_cast<int>(node->shown.size()) : static_cast<int>(node->children.size());
    if (row >= count) return {};
    // The index stores node, the parent, not the item it stands for.
    return createIndex(row, column, node);
}

QModelIndex CResultsModel::parent(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    auto* parent = static_cast<Node*>(index.internalPointer());
    // A browser heading's parent is the root, which Qt represents as the invalid index.
    if (parent == m_root.get() || !parent->parent) return {};
    return createIndex(parent->row, 0, parent->parent);
}

QVariant CResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (const Row* row = RowOf(index)) {
        const ColumnDef& column = kColumns[index.column()];
        switch (role) {
        case Qt::DisplayRole:
            if (index.column() == kDate)
                return row->time > 0 ? QLocale().toString(QDateTime::fromSecsSinceEpoch(row->time), QLocale::ShortFormat)
                                     : QString();
            return column.text(*row);
        case Qt::ToolTipRole:
            // On the Size cell, a partial file's tooltip is its tip alone, and a marked file's is
            // the full size text. Any other cell shows the URL, with the partial tip on a second
            // line.
            if (index.column() == kSize && row->partial) return row->partialTip;
            if (index.column() == kSize && !row->mark.isEmpty()) return SizeText(*row);  // the mark may be cut off
            return row->partial ? row->url + QLatin1Char('\n') + row->partialTip : row->url;
        case Qt::DecorationRole:
            if (index.column() != 0) return QVariant();
            // A thumbnail's small icon, when one is known, replaces the category's file icon in
            // the Name column.
            if (m_thumbnails) {
                const CThumbnailsModel::Details* details = m_thumbnails->DetailsOf(*row);
                if (details && !details->smallIcon.isNull()) return details->smallIcon;
            }
            return QVariant(m_fileIcons[row->category]);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(column.alignment | Qt::AlignVCenter);
        default: return {};
        }
    }
    const Node* node = NodeOf(index);
    if (!node || index.column() != 0) return {};
    if (role == Qt::DecorationRole) return m_headingIcon;
    if (role != Qt::DisplayRole) return {};
    if (node->category < 0) return BrowserTitle(node->browser);
    const QString title = QString::fromLatin1(kCategoryTitles[node->category]);
    const int shown = static_cast<int>(node->shown.size());
    // "Video (12)" when the filter hides nothing; "Video (3 of 12)" when only 3 of 12 rows pass.
    return shown == node->total ? QStringLiteral("%1 (%2)").arg(title).arg(node->total)
                                : QStringLiteral("%1 (%2 of %3)").arg(title).arg(shown).arg(node->total);
}

QVariant CResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(kColumns[section].alignment | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags CResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Only files can be dragged. Marking them as never having children spares views from asking.
    if (RowOf(index)) return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Drags carry a list of URIs.
QStringList CResultsModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }
