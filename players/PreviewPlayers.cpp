#include "PreviewPlayers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <langinfo.h>

#include <cstring>

#include "platform/Paths.h"

namespace vantrel_players {

namespace {

constexpr char kScriptName[] = "vantrel-preview-players";

bool HoldsPlayers(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder + QStringLiteral("/preview.js")).isFile();
}

// A JavaScript string literal of `text` (JSON quoting escapes quotes,
// backslashes and control characters).
QString JsString(const QString& text) {
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

}  // namespace

QString PlayersFolder() {
    // An installed program uses only its installation's players, even on a
    // machine that still holds the build folder it came from.
    const std::wstring installed = platform::InstalledDataFolder();
    if (!installed.empty()) {
        const QString folder = QString::fromStdWString(installed) + QStringLiteral("/players");
        return HoldsPlayers(folder) ? folder : QString();
    }
#ifdef VANTREL_BUILD_PLAYERS_DIR
    const QString built = QStringLiteral(VANTREL_BUILD_PLAYERS_DIR);
    if (HoldsPlayers(built)) return built;
#endif
    return {};
}

bool AddToPage(QWebEnginePage* page, const QString& folder) {
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // The players and the files they play come through the pane's scheme.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // The pages carry no charset: they are in the locale's encoding. The
    // engine may not take this hint for local files; preview.js then reads
    // the paths from the page's bytes itself.
    const char* codeset = nl_langinfo(CODESET);
    const QString encoding = codeset ? QString::fromLatin1(codeset) : QString();
    if (!encoding.isEmpty()) settings->setDefaultTextEncoding(encoding);

    QWebEngineScriptCollection& scripts = page->scripts();
    for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(kScriptName))) scripts.remove(old);

    if (!HoldsPlayers(folder)) return false;
    QFile file(folder + QStringLiteral("/preview.js"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The folder as a URL of the pane's scheme: vantrel://pane/<path>/.
    const QString fileBase =
        QUrl::fromLocalFile(QDir(folder).absolutePath() + QLatin1Char('/')).toString(QUrl::FullyEncoded);
    const QString origin = QStringLiteral("vantrel://pane");
    const QString base = origin + fileBase.mid(int(std::strlen("file://")));

    QWebEngineScript script;
    script.setName(QString::fromLatin1(kScriptName));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QStringLiteral("window.vantrelPaneOrigin = ") + JsString(origin) +
                         QStringLiteral(";\nwindow.vantrelPlayersBase = ") + JsString(base) +
                         QStringLiteral(";\nwindow.vantrelPageEncoding = ") + JsString(encoding) +
                         QStringLiteral(";\n") + QString::fromUtf8(file.readAll()));
    scripts.insert(script);
    return true;
}

}  // namespace vantrel_players
