/*
 * Draws the files the thumbnails model lists as a grid of tiles of one fixed size, each showing a
 * picture or the file type's icon above two lines of text. The tile delegate sizes every item with
 * ItemSize, which the view also uses for its grid. It paints the picture scaled to fit the tile
 * box but never enlarged. A click or activation maps the item's row through the thumbnails model
 * to a result row, and the elements view then previews it and moves the tree's highlight. TileRect
 * reuses the delegate's box, so the rectangle it reports matches where paint draws the tile.
 */
#include "results/VantrelGalleryView.h"

#include <QPainter>
#include <QStyledItemDelegate>

#include "results/ThumbnailsModel.h"
#include "results/VantrelElementsView.h"

namespace {

constexpr int kMargin = 6;
constexpr int kTextLines = 2;

// A tile over two lines of text: the name, then size and duration.
class TileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return CVantrelGalleryView::ItemSize();
    }

    static QRect TileBox(const QRect& item) {
        const QSize tile = CThumbnailsModel::TileSize();
        // The tile box is centred across the item and sits kMargin below the item's top edge.
        return QRect(item.left() + (item.width() - tile.width()) / 2, item.top() + kMargin, tile.width(), tile.height());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        const QRect item = option.rect;
        if (option.state & QStyle::State_Selected) painter->fillRect(item, option.palette.highlight());
        else if (option.state & QStyle::State_MouseOver) painter->fillRect(item, option.palette.alternateBase());
        const QRect box = TileBox(item);
        painter->fillRect(box, QColor(0, 40, 90));  // a tile narrower than the box sits on a darker ground
        const QVariant decoration = index.data(Qt::DecorationRole);
        // A picture is drawn only when the model reports one; otherwise the decoration is taken as
        // an icon and drawn at 64x64 in the box's centre.
        if (decoration.canConvert<QImage>() && index.data(CThumbnailsModel::kHasTileRole).toBool()) {
            const QImage tile = decoration.value<QImage>();
            // The scaled size is capped at the picture's own size, so a small picture is centred
            // but never enlarged. For example, a 100x50 picture in a 160x120 box scales to 160x80,
            // then is capped back to 100x50.
            const QSize shown = tile.size().scaled(box.size(), Qt::KeepAspectRatio).boundedTo(tile.size());
            const QRect target(box.left() + (box.width() - shown.width()) / 2,
                               box.top() + (box.height() - shown.height()) / 2, shown.width(), shown.height());
            painter->drawImage(target, tile);
        } else {
            const QIcon icon = decoration.value<QIcon>();
            const QSize iconSize(64, 64);
            icon.paint(painter, QRect(box.center() - QPoint(iconSize.width() / 2, iconSize.height() / 2), iconSize));
        }
        painter->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                              : option.palette.text().color());
        const QFontMetrics metrics(option.font);
        const int line = metrics.height();
        // The first text line starts kMargin below the tile box; translate then moves it down one
        // line height for the size and duration line.
        QRect text(item.left() + kMargin, box.bottom() + kMargin, item.width() - 2 * kMargin, line);
        painter->drawText(text, Qt::AlignHCenter | Qt::AlignVCenter,
                          metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, text.width()));
        text.translate(0, line);
        QString details = index.data(CThumbnailsModel::kSizeTextRole).toString();
        const QString duration = index.data(CThumbnailsModel::kDurationTextRole).toString();
        // The separator is added only when a duration is known, so such a file shows its size
        // alone.
        if (!duration.isEmpty()) details += QStringLiteral("  ·  ") + duration;
        painter->drawText(text, Qt::AlignHCenter | Qt::AlignVCenter, metrics.elidedText(details, Qt::ElideRight, text.width()));
        painter->restore();
    }
};

}  // namespace

QSize CVantrelGalleryView::ItemSize() {
    const QSize tile = CThumbnailsModel::TileSize();
    const int line = QFontMetrics(QFont()).height();
    // One margin above the tile, one between the tile and the text, and one below the text make
    // three. Width adds a margin on each side.
    return QSize(tile.width() + 2 * kMargin, tile.height() + 3 * kMargin + kTextLines * line);
}

CVantrelGalleryView::CVantrelGalleryView(CVantrelElementsView* elements, QWidget* parent)
    : QListView(parent), m_pElements(elements), m_thumbnails(elements->Thumbnails()) {
    setObjectName(QStringLiteral("GalleryView"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);  // a thousand tiles lay out at once
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    setSpacing(4);
    // The grid cell is 8 pixels wider and taller than the item, leaving a gap between tiles.
    setGridSize(ItemSize() + QSize(8, 8));
    setItemDelegate(new TileDelegate(this));
    setModel(m_thumbnails);
    // The tree's colours: the window looks the same in either mode.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(0, 64, 128));
    colours.setColor(QPalette::AlternateBase, QColor(0, 64, 128).lighter(115));
    colours.setColor(QPalette::Text, QColor(255, 255, 128));
    setPalette(colours);
    connect(this, &QListView::clicked, this, &CVantrelGalleryView::Preview);
    // Enter on the current tile also emits activated, so it previews as a click does.
    connect(this, &QListView::activated, this, &CVantrelGalleryView::Preview);
}

QRect CVantrelGalleryView::TileRect(int item) const {
    return TileDelegate::TileBox(visualRect(m_thumbnails->index(item)));
}

void CVantrelGalleryView::Preview(const QModelIndex& index) {
    // RowAt may give null for the row, and then nothing is previewed.
    if (const CResultsModel::Row* row = m_thumbnails->RowAt(index.row())) m_pElements->PreviewRow(row);
}
