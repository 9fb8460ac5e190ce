#include "shell/VantrelApp.h"

#include <QApplication>
#include <QMenu>
#include <QSocketNotifier>

#include <cstdio>

#include "core/VantrelDoc.h"
#include "platform/Profile.h"
#include "platform/SingleInstance.h"
#include "platform/TempFileJournal.h"
#include "platform/TerminationSignals.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "shell/AboutDlg.h"
#include "shell/MainFrame.h"

namespace {

// The toolkit's own options that take the next argument as their value
// (for example "-platform offscreen"); that value names no file.
bool TakesValue(const std::string& option) {
    static const char* const kOptions[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                           "-qwindowgeometry", "-geometry", "-qwindowtitle", "-title",
                                           "-qwindowicon", "-display", "-style", "-stylesheet", "-session",
                                           "-name", "-visual", "-qmljsdebugger"};
    std::string name = option.rfind("--", 0) == 0 ? option.substr(1) : option;
    for (const char* o : kOptions) {
        if (name == o) return true;
    }
    return false;
}

// The first argument that is not an option (options begin with "-").
std::string FileArgument(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty()) continue;
        if (a[0] != '-') return a;
        if (TakesValue(a)) ++i;
    }
    return {};
}

}  // namespace

CVantrelApp::CVantrelApp(int& argc, char** argv) : m_argc(argc), m_argv(argv), m_args(argv + 1, argv + argc) {}

CVantrelApp::~CVantrelApp() {
    // The window goes before the document it shows; the document then waits
    // for a running scan before it lets go of its readers.
    m_pMainFrame.reset();
    for (auto& [name, menu] : m_contextMenus) delete menu;
    m_pDocument.reset();
    m_pProfile.reset();
}

bool CVantrelApp::CheckSingleInstance(const std::vector<std::string>& args, int& exitCode) {
    exitCode = 0;
    // Case matters: "close" is no close request.
    const bool closeRequest = FileArgument(args) == "Close";
    std::string why;
    const platform::MarkerResult marker = platform::CreateInstanceMarker(kInstanceMarker, why);
    if (marker == platform::MarkerResult::Failed) {
        // Whether another instance runs cannot be told: starting anyway could
        // make a second one, and a "Close" would claim to have closed one.
        std::fprintf(stderr, "vantrel: cannot tell whether Vantrel already runs: %s\n", why.c_str());
        exitCode = kExitInstanceError;
        return true;
    }
    if (marker == platform::MarkerResult::Created) {
        if (closeRequest) {
            std::fprintf(stderr, "vantrel: Vantrel was not running\n");
            exitCode = kExitNothingToClose;
        }
        return closeRequest;
    }
    // Another instance runs: a plain second start shows its window and ends.
    if (!closeRequest) {
        if (!platform::AskRunningInstanceToShow(kInstanceMarker, why))
            std::fprintf(stderr, "vantrel: Vantrel already runs, but its window could not be shown: %s\n", why.c_str());
        return true;
    }
    why.clear();
    switch (platform::CloseRunningInstance(kInstanceMarker, why)) {
    case platform::CloseOutcome::Closed:
        if (!why.empty()) std::fprintf(stderr, "vantrel: the running Vantrel was closed, but %s\n", why.c_str());
        break;
    case platform::CloseOutcome::NotRunning:
        // It ended by itself meanwhile.
        std::fprintf(stderr, "vantrel: Vantrel was not running\n");
        exitCode = kExitNothingToClose;
        break;
    case platform::CloseOutcome::Failed:
        std::fprintf(stderr, "vantrel: could not close the running Vantrel: %s\n", why.c_str());
        exitCode = kExitInstanceError;
        break;
    }
    return true;
}

bool CVantrelApp::InitInstance() {
    if (CheckSingleInstance(m_args, m_exitCode)) return false;

    // Any argument other than "Close" names a document to open; this program
    // keeps no documents in files.
    if (const std::string file = FileArgument(m_args); !file.empty()) {
        std::fprintf(stderr, "vantrel: cannot open '%s': Vantrel opens no files\n", file.c_str());
        return false;
    }

    // From here an ending signal waits for the event loop instead of killing
    // the process where it stands; the loop then takes the Exit path.
    platform::CatchTerminationSignals();
    // Without the channel a "Close" start still ends this instance, by a
    // signal once its wait is over.
    if (!m_channel.Listen(kInstanceMarker))
        std::fprintf(stderr, "vantrel: the channel for \"vantrel Close\" cannot be opened\n");

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // the preview pane's engine wants it
    // ...but only once the window first shows its pane: the program spends
    // most of its life in the tray.
    CMainFrame::DeferPaneGraphics();
    m_qtApp = std::make_unique<QApplication>(m_argc, m_argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setOrganizationName(QStringLiteral("Telvorn Software"));
    QApplication::setDesktopFileName(QStringLiteral("vantrel"));
    // Hiding the main window must not end the program: only Exit does.
    QApplication::setQuitOnLastWindowClosed(false);

    m_pProfile = platform::CreateApplicationProfile();
    CheckLayoutVersion();
    PreLoadState();

    m_pDocument = std::make_unique<CVantrelDoc>(*m_pProfile);
    platform::TempFileJournal::Start(m_pDocument->Reader(CacheId::Chromium).GetTempFolder());  // saves a killed run left
    m_pMainFrame = std::make_unique<CMainFrame>(m_pDocument.get(), m_pProfile.get());
    if (!m_pMainFrame->OnCreate()) return false;
    QObject::connect(m_pMainFrame.get(), &CMainFrame::exitFinished, m_qtApp.get(), &QCoreApplication::quit);
    QObject::connect(m_pMainFrame.get(), &CMainFrame::aboutRequested, m_qtApp.get(), [this] { OnAbout(); });
    WatchExitRequests();
    // The window stays hidden: the program starts with only its tray icon.
    return true;
}

void CVantrelApp::WatchExitRequests() {
    // Requests that came while start-up ran are waiting on the descriptors
    // and are seen at the loop's first turn.
    if (const int fd = m_channel.Descriptor(); fd >= 0) {
        m_channelNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_channelNotifier.get(), &QSocketNotifier::activated, m_qtApp.get(), [this] {
            bool show = false;
            if (m_channel.TakeCloseRequest(&show)) OnExitRequested();
            else if (show && m_pMainFrame) m_pMainFrame->RevealMainWindow();
        });
    }
    if (const int fd = platform::CatchTerminationSignals(); fd >= 0) {
        m_signalNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, m_qtApp.get(), [this] {
            if (platform::TakeTerminationSignal()) OnExitRequested();
        });
    }
}

void CVantrelApp::OnExitRequested() {
    // Exactly what the tray menu's Exit does; asked again while that runs,
    // it does nothing more.
    if (m_pMainFrame) m_pMainFrame->OnExit();
}

void CVantrelApp::CheckLayoutVersion() {
    if (m_pProfile->GetProfileString(L"", L"AppNameVer") == kVersionText) return;
    m_pProfile->WriteProfileString(L"", L"AppNameVer", kVersionText);
    m_pProfile->CleanState();  // the first start of a version begins with the default layout
}

void CVantrelApp::PreLoadState() {
    auto* edit = new QMenu(res::LoadString(IDS_EDIT_MENU));
    edit->addAction(QStringLiteral("Cu&t\tCtrl+X"))->setData(ID_EDIT_CUT);
    edit->addAction(QStringLiteral("&Copy\tCtrl+C"))->setData(ID_EDIT_COPY);
    edit->addAction(QStringLiteral("&Paste\tCtrl+V"))->setData(ID_EDIT_PASTE);
    m_contextMenus[edit->title()] = edit;
}

void CVantrelApp::OnAbout() {
    CAboutDlg dlg(m_pMainFrame.get());
    dlg.DoModal();
}

int CVantrelApp::Run() {
    m_qtApp->exec();
    return ExitInstance();
}

int CVantrelApp::ExitInstance() { return m_exitCode; }
