#pragma once
// The gallery: the files the tree shows, in its order, as a grid of tiles
// (a video's frame, a sound file's cover, a Flash movie's stage, else the
// type's icon) with the name, size and duration under each. A click
// previews the file as a click in the tree does.

#include <QListView>

class CThumbnailsModel;
class CVantrelElementsView;

class CVantrelGalleryView : public QListView {
    Q_OBJECT

public:
    CVantrelGalleryView(CVantrelElementsView* elements, QWidget* parent = nullptr);

    // The place of a file's tile in the view (tests look at its pixels).
    QRect TileRect(int item) const;
    static QSize ItemSize();

private:
    void Preview(const QModelIndex& index);

    CVantrelElementsView* m_pElements;
    CThumbnailsModel* m_thumbnails;
};
