#include "results/ThumbnailsModel.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <thread>

#include "core/ContentType.h"
#include "core/VantrelDoc.h"
#include "core/VantrelElement.h"
#include "results/PartialText.h"

namespace {

// The most results waiting for the window at once before they are applied
// at once, and how long a result waits for others to join it.
constexpr int kBatchMilliseconds = 100;

platform::ThumbnailLimits Limits() {
    platform::ThumbnailLimits limits;
    const QSize tile = CThumbnailsModel::TileSize();
    limits.tileWidth = tile.width();
    limits.tileHeight = tile.height();
    return limits;
}

}  // namespace

CThumbnailsModel::CThumbnailsModel(CVantrelDoc* document, CResultsModel* results, std::function<bool()> rowsCurrent,
                                   QObject* parent)
    : QAbstractListModel(parent), m_pDocument(document), m_results(results), m_rowsCurrent(std::move(rowsCurrent)) {
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMilliseconds);
    connect(&m_batch, &QTimer::timeout, this, &CThumbnailsModel::ApplyArrived);
    // What the pool answers is kept here for the life of the window, so a
    // rescan asks for nothing it has; nothing is written into the work
    // folder, which the program leaves as it found it at exit.
    const std::wstring workFolder, keepFolder;
    // One worker per processor, leaving one to the window and the scans.
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    m_pool = std::make_unique<CThumbnailPool>(workFolder, keepFolder, threads, [this](ThumbnailResult&& result) {
        QMetaObject::invokeMethod(this, [this, result]() mutable { Arrived(std::move(result)); }, Qt::QueuedConnection);
    }, Limits());
}

CThumbnailsModel::~CThumbnailsModel() { m_pool.reset(); }

QSize CThumbnailsModel::TileSize() { return QSize(192, 144); }

QString CThumbnailsModel::KeyOf(const QString& url, std::int64_t size) {
    return url + QLatin1Char('\n') + QString::number(size);
}

void CThumbnailsModel::CallOff() {
    if (m_pool) m_pool->Clear();
}

void CThumbnailsModel::RowsReplaced() {
    // Whatever was asked for the rows before stands for lists that may be
    // gone: none of it reads a cache any more.
    m_pool->Clear();
    m_asked.clear();
    m_outstanding.clear();
    // The new rows are asked for once the rebuild that brought them is
    // complete (the sources read only rows no rebuild is on its way to).
    ShownChanged();
    QMetaObject::invokeMethod(this, &CThumbnailsModel::AskForRows, Qt::QueuedConnection);
}

void CThumbnailsModel::AskForRows() {
    std::vector<CResultsModel::MediaDetails> known;
    for (const CResultsModel::Row* row : m_results->AllRows()) {
        const QString key = KeyOf(row->url, row->size);
        if (const auto found = m_details.constFind(key); found != m_details.constEnd()) {
            known.push_back({row->url, row->size, found->durationMs, found->width, found->height});
            continue;
        }
        if (m_asked.contains(key) || !row->element || !row->element->GetEntry()) continue;
        m_asked.insert(key, true);
        ThumbnailRequest request;
        request.id = m_nextId++;
        request.key = row->url.toStdWString();
        request.size = row->size;
        request.swf = row->category == kSwfCategory || row->type == CT_SWF;
        // Run on a worker, under the pool's source lock: the element and its
        // reader are used only while the rows still stand for the lists (a
        // scan or "Clear list" calls the pool off before it replaces them).
        const CVantrelElement* element = row->element;
        CVantrelDoc* document = m_pDocument;
        const std::function<bool()> current = m_rowsCurrent;
        const std::wstring temp = document ? document->m_tempFolder : std::wstring();
        request.source = [element, document, current, temp](ThumbnailSource& source) {
            if (!document || document->IsScanRunning() || (current && !current())) return false;
            CCacheBrowser* reader = element->GetReader();
            const CCacheElement* entry = element->GetEntry();
            if (!reader || !entry) return false;
            return CThumbnailPool::SourceOf(*reader, *entry, temp, 64LL << 20)(source);
        };
        m_outstanding.insert(request.id);
        m_pool->Add(std::move(request));
    }
    if (!known.empty()) m_results->SetMediaDetails(known);
    if (!known.empty() && !m_shown.empty()) emit dataChanged(index(0), index(static_cast<int>(m_shown.size()) - 1));
    if (m_outstanding.isEmpty()) emit detailsArrived();
}

void CThumbnailsModel::ShownChanged() {
    beginResetModel();
    m_shown = m_results->ShownRows();
    endResetModel();
}

void CThumbnailsModel::Arrived(ThumbnailResult result) {
    if (!m_outstanding.contains(result.id)) return;  // asked before a call-off
    m_arrived.push_back(std::move(result));
    if (!m_batch.isActive()) m_batch.start();
}

void CThumbnailsModel::ApplyArrived() {
    if (m_arrived.empty()) return;
    std::vector<CResultsModel::MediaDetails> batch;
    batch.reserve(m_arrived.size());
    const QSize iconSize(32, 24);
    for (ThumbnailResult& result : m_arrived) {
        m_outstanding.remove(result.id);
        const QString url = QString::fromStdWString(result.key);
        if (!result.read) {
            // Not read now (a scan, a rebuild on its way): asked again with the next rows.
            m_asked.remove(KeyOf(url, result.size));
            continue;
        }
        Details details;
        if (result.probed) {
            details.durationMs = static_cast<std::int64_t>(result.durationSeconds * 1000 + 0.5);
            details.width = result.width;
            details.height = result.height;
        }
        details.kind = result.kind;
        if (result.kind != TileKind::None && !result.rgb.empty()) {
            details.tile = QImage(result.rgb.data(), result.tileWidth, result.tileHeight, result.tileWidth * 3,
                                  QImage::Format_RGB888)
                               .copy();
            // Centred in the icon's box, so that every row's name starts in line.
            QPixmap icon(iconSize);
            icon.fill(Qt::transparent);
            QPainter painter(&icon);
            const QImage small = details.tile.scaled(iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            painter.drawImage((iconSize.width() - small.width()) / 2, (iconSize.height() - small.height()) / 2, small);
            painter.end();
            details.smallIcon = QIcon(icon);
        }
        batch.push_back({url, result.size, details.durationMs, details.width, details.height});
        m_details.insert(KeyOf(url, result.size), std::move(details));
    }
    m_arrived.clear();
    m_results->SetMediaDetails(batch);
    if (!m_shown.empty()) emit dataChanged(index(0), index(static_cast<int>(m_shown.size()) - 1));
    emit detailsArrived();
}

const CThumbnailsModel::Details* CThumbnailsModel::DetailsOf(const CResultsModel::Row& row) const {
    const auto found = m_details.constFind(KeyOf(row.url, row.size));
    return found == m_details.constEnd() ? nullptr : &*found;
}

const CResultsModel::Row* CThumbnailsModel::RowAt(int item) const {
    return item >= 0 && item < static_cast<int>(m_shown.size()) ? m_shown[static_cast<std::size_t>(item)] : nullptr;
}

int CThumbnailsModel::ItemOf(const CResultsModel::Row* row) const {
    const auto found = std::find(m_shown.begin(), m_shown.end(), row);
    return found == m_shown.end() ? -1 : static_cast<int>(found - m_shown.begin());
}

QString CThumbnailsModel::DurationText(std::int64_t durationMs) {
    if (durationMs < 0) return QString();
    const std::int64_t seconds = durationMs / 1000;
    return seconds >= 3600 ? QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600)
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int CThumbnailsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

Qt::ItemFlags CThumbnailsModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant CThumbnailsModel::data(const QModelIndex& index, int role) const {
    const CResultsModel::Row* row = RowAt(index.row());
    if (!index.isValid() || !row) return {};
    const Details* details = DetailsOf(*row);
    switch (role) {
    case Qt::DisplayRole: return row->Name().toString();
    case Qt::ToolTipRole: return row->url;
    case Qt::DecorationRole:
        if (details && !details->tile.isNull()) return details->tile;
        return m_icons[std::min<int>(row->category, 2)];
    case kHasTileRole: return details && !details->tile.isNull();
    case kSizeTextRole: {
        QString text = QString::fromStdWString(CPartialText::SizeText(row->size, false));
        if (row->partial) text += QStringLiteral(" (partial)");
        return text;
    }
    case kDurationTextRole: return details ? DurationText(details->durationMs) : QString();
    default: return {};
    }
}
