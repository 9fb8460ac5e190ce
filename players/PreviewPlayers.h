#pragma once
// The preview pane's players (Ruffle, mpegts.js and our preview.js, shipped
// in the players/ folder of the program's data) and the page settings they
// need.

#include <QString>

class QWebEnginePage;

namespace vantrel_players {

// The players folder: players/ in an installed program's data folder
// (<prefix>/share/vantrel); a program run from the build folder uses the
// build's staged copy. Empty when the folder holds no preview.js.
QString PlayersFolder();

// Makes every page `page` shows from now on run preview.js (which puts the
// players in place of the pages' Flash objects) and lets media there start
// without a click. The players and the files they play are read through the
// pane's scheme (vantrel://pane/<path>), never as file: URLs. Pages are read
// in the encoding the page writers use (the locale's). False when the folder
// has no readable preview.js: the pages are then shown as written.
bool AddToPage(QWebEnginePage* page, const QString& folder = PlayersFolder());

}  // namespace vantrel_players
