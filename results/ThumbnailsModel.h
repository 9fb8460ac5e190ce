#pragma once
// The pictures, durations and picture sizes of the listed files, and the
// gallery's list. The background pool (core/ThumbnailPool) makes them on
// its workers; they arrive here on the interface thread, are kept by file
// (URL and size) for as long as the window lives, and go into the tree's
// rows (its Duration and Picture columns, its icons) in batches, so that a
// thousand results cost the window a few repaints. The gallery shows one
// item per file the tree shows, in the tree's order.

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QSet>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ThumbnailPool.h"
#include "results/ResultsModel.h"

class CVantrelDoc;

class CThumbnailsModel : public QAbstractListModel {
    Q_OBJECT

public:
    struct Details {
        std::int64_t durationMs = -1;  // -1: not known
        int width = 0, height = 0;     // the video's picture; 0 without one
        TileKind kind = TileKind::None;
        QImage tile;                   // null: an icon stands for the file
        QIcon smallIcon;               // the tree's icon, made from the tile
    };
    // The gallery's roles beside Qt's own (DisplayRole: the name,
    // DecorationRole: the tile or the icon, ToolTipRole: the URL).
    enum Role { kSizeTextRole = Qt::UserRole + 1, kDurationTextRole, kHasTileRole };

    // rowsCurrent tells, on any thread, whether the tree's rows still stand
    // for the document's lists (no scan replacing them, no rebuild waiting).
    CThumbnailsModel(CVantrelDoc* document, CResultsModel* results, std::function<bool()> rowsCurrent,
                     QObject* parent = nullptr);
    ~CThumbnailsModel() override;

    // The tree's rows were replaced: what is not known yet is asked for.
    void RowsReplaced();
    // The tree shows other rows or another order: the gallery follows.
    void ShownChanged();
    // Any thread: no request made so far reads a cache after this returns
    // (called before a scan or "Clear list" replaces the lists).
    void CallOff();
    // The icons shown for a file without a picture, by category.
    void SetIcons(const std::array<QIcon, 3>& icons) { m_icons = icons; }

    const Details* DetailsOf(const CResultsModel::Row& row) const;
    const CResultsModel::Row* RowAt(int item) const;
    int ItemOf(const CResultsModel::Row* row) const;
    // Requests asked for and not answered yet.
    int Waiting() const { return static_cast<int>(m_outstanding.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static QString DurationText(std::int64_t durationMs);
    // The box the gallery's tiles fit in.
    static QSize TileSize();

signals:
    // A batch of results has reached the rows (tests wait for it).
    void detailsArrived();

private:
    static QString KeyOf(const QString& url, std::int64_t size);
    void AskForRows();
    void Arrived(ThumbnailResult result);
    void ApplyArrived();

    CVantrelDoc* m_pDocument;
    CResultsModel* m_results;
    std::function<bool()> m_rowsCurrent;
    QHash<QString, Details> m_details;
    QHash<QString, bool> m_asked;  // asked of the pool since the last call-off
    std::vector<ThumbnailResult> m_arrived;
    QTimer m_batch;
    std::vector<const CResultsModel::Row*> m_shown;
    std::array<QIcon, 3> m_icons;
    QSet<std::uint64_t> m_outstanding;  // ids asked of the pool and not answered
    std::uint64_t m_nextId = 1;
    // Last: its workers end before anything they deliver to goes.
    std::unique_ptr<CThumbnailPool> m_pool;
};
