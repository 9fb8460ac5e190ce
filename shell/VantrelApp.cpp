#include "shell/VantrelApp.h"

#include <QApplication>
#include <QMenu>

#include <unistd.h>

#include <cstdio>

#include "core/VantrelDoc.h"
#include "platform/ProcessList.h"
#include "platform/Profile.h"
#include "platform/SingleInstance.h"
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

bool CVantrelApp::CheckSingleInstance(const std::vector<std::string>& args) {
    // Case matters: "close" is no close request.
    const bool closeRequest = FileArgument(args) == "Close";
    const platform::MarkerResult marker = platform::CreateInstanceMarker(kInstanceMarker);
    // A marker that cannot be made at all counts as no other instance.
    if (marker != platform::MarkerResult::AlreadyExists) return closeRequest;
    if (closeRequest) {
        // The instance that holds this session's marker is the one meant;
        // without it (its id unreadable, or it is not ours by name) the
        // first other instance of the user found by name.
        const int self = static_cast<int>(::getpid());
        const int holder = platform::InstanceMarkerHolder(kInstanceMarker);
        int first = 0;
        bool holderFound = false;
        platform::WalkProcesses([&](const platform::ProcessEntry& process) {
            std::wstring name = process.exeName;
            for (wchar_t& c : name) {
                if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
            }
            if (!process.mine || name != L"vantrel" || process.pid == self) return true;
            if (first == 0) first = process.pid;
            holderFound = process.pid == holder;
            return !holderFound;
        });
        // A process that has just ended cannot be ended; nothing else is tried.
        if (const int victim = holderFound ? holder : first) platform::TerminateProcess(victim);
    }
    return true;
}

bool CVantrelApp::InitInstance() {
    if (CheckSingleInstance(m_args)) return false;

    // Any argument other than "Close" names a document to open; this program
    // keeps no documents in files.
    if (const std::string file = FileArgument(m_args); !file.empty()) {
        std::fprintf(stderr, "vantrel: cannot open '%s': Vantrel opens no files\n", file.c_str());
        return false;
    }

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
    m_pMainFrame = std::make_unique<CMainFrame>(m_pDocument.get(), m_pProfile.get());
    if (!m_pMainFrame->OnCreate()) return false;
    QObject::connect(m_pMainFrame.get(), &CMainFrame::exitFinished, m_qtApp.get(), &QCoreApplication::quit);
    QObject::connect(m_pMainFrame.get(), &CMainFrame::aboutRequested, m_qtApp.get(), [this] { OnAbout(); });
    // The window stays hidden: the program starts with only its tray icon.
    return true;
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

int CVantrelApp::ExitInstance() { return 0; }
