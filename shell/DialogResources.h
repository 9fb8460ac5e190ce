#pragma once
// The alert's and the dialogs' pictures and texts, looked up by resource id.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace dialog_res {

// The string table's text for the id.
QString String(int id);

// The resource's picture drawn at size x size (device-independent) pixels,
// sharp on high-density screens; a null pixmap for an unknown id.
QPixmap Pixmap(int id, int size);

// The resource's picture as an icon, drawn afresh at every size asked for.
QIcon Icon(int id);

}  // namespace dialog_res
