// The string table. Texts with a line feed are command prompts: status-bar
// text before it, tooltip after it.

#include "res/Strings.h"

#include <QFile>

#include <mutex>

#include "res/Resource.h"

// The art is compiled into the program's static library, whose resources
// are registered only when asked for by name.
static void RegisterArt() { Q_INIT_RESOURCE(vantrel); }

namespace res {

namespace {

struct Entry {
    int id;
    const char* text;
};

// An id listed twice yields only its first text, since lookup stops at the first match.
constexpr Entry kStrings[] = {
    {IDP_OLE_INIT_FAILED, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {IDR_MAINFRAME, "Vantrel\n\nVantrel\n\n\nnVantrel.Document\nnVantrel.Document"},
    {IDS_TOOLBAR_STANDARD, "Standard"},
    {IDS_EDIT_MENU, "Edit"},
    {AFX_IDS_APP_TITLE, "Vantrel"},
    {AFX_IDS_IDLEMESSAGE, "Ready"},
    {ID_FILE_SAVE_AS, "Save selected item to a local folder with a new name\nSave As"},
    {ID_SCAN_IE, "Scan Microsoft Internet Explorer browser cache to find all the video, music and flash files\n"
                 "Scan Internet Explorer"},
    {ID_SCAN_MOZILLA, "Scan Mozilla Firefox browser cache to find all the video, music and flash files\n"
                      "Scan Mozilla Firefox"},
    {ID_SCAN_OPERA, "Scan Opera browser cache to find all the video, music and flash files\nScan Opera"},
    {ID_SCAN_CHROMIUM, "Scan Chromium and Google Chrome browser cache to find all the video, music and flash files\n"
                       "Scan Chromium"},
    {ID_SCAN_WEBKIT, "Scan GNOME Web browser cache to find all the video, music and flash files\nScan GNOME Web"},
    {ID_OPTIONS, "Changes the general program settings\nOptions"},
    {ID_APP_ABOUT, "Display program information, version and copyright\nAbout"},
};

}  // namespace

// Linear search through kStrings; the UTF-8 text becomes a QString, and an unknown id gives a null
// QString.
QString LoadString(int id) {
    for (const Entry& e : kStrings) {
        if (e.id == id) return QString::fromUtf8(e.text);
    }
    return {};
}

// section(..., 0, 0) keeps the text before the first line feed, or the whole prompt when it has
// none; e.g. ID_OPTIONS gives "Changes the general program settings".
QString PromptStatusText(int commandId) { return LoadString(commandId).section(QLatin1Char('\n'), 0, 0); }

QString PromptToolTip(int commandId) {
    const QString prompt = LoadString(commandId);
    // Everything after the first line feed, e.g. "Save As" for ID_FILE_SAVE_AS; a prompt without a
    // line feed has no tooltip rather than repeating its status text.
    return prompt.contains(QLatin1Char('\n')) ? prompt.section(QLatin1Char('\n'), 1) : QString();
}

QString ImagePath(int id) {
    // call_once registers the art on the first call only, even when several threads ask at once.
    static std::once_flag registered;
    std::call_once(registered, RegisterArt);
    // The id is the file name, e.g. 316 gives :/res/icons/316.svg; an id with no such file gives
    // an empty path.
    const QString path = QStringLiteral(":/res/icons/%1.svg").arg(id);
    return QFile::exists(path) ? path : QString();
}

}  // namespace res
