#pragma once
// The program's string table: every text the desktop program shows, by id.

#include <QString>

namespace res {

// The text of string id, or an empty text for an id the table lacks.
QString LoadString(int id);

// A command's prompt is "status-bar text\ntooltip"; these split it.
QString PromptStatusText(int commandId);
QString PromptToolTip(int commandId);

// The Qt resource path of the art for an id (an icon or a toolbar image),
// for example ":/res/icons/316.svg"; empty when there is none.
QString ImagePath(int id);

}  // namespace res
