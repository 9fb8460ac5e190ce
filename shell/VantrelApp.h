#pragma once
// The application: decides whether this process may run at all (one
// instance per user session; "Close" ends the running one), keeps the
// stored window layout in step with the program version, and makes the
// document and the main window.

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/InstanceChannel.h"
#include "vantrel/Config.h"

class CMainFrame;
class CVantrelDoc;
class QApplication;
class QMenu;
class QSocketNotifier;

namespace platform {
class IProfile;
}

class CVantrelApp {
public:
    static constexpr const wchar_t* kVersionText = L"Vantrel v " VANTREL_VERSION;
    static constexpr const wchar_t* kInstanceMarker = L"VANTREL";

    CVantrelApp(int& argc, char** argv);
    ~CVantrelApp();
    CVantrelApp(const CVantrelApp&) = delete;
    CVantrelApp& operator=(const CVantrelApp&) = delete;

    // False: the process must end without a message loop.
    bool InitInstance();
    // The message loop, then ExitInstance; the process's exit code.
    int Run();
    // The exit code: 0, or what a start that ended at once stands for.
    int ExitInstance();

    // Exit codes of a start that ends at once.
    static constexpr int kExitNothingToClose = 1;  // "Close" found no instance running
    static constexpr int kExitInstanceError = 2;   // the single-instance lock or the running instance failed us

    // True when start-up must stop: another instance runs, or this start
    // was only to close it, or whether another runs cannot be told.
    // exitCode is then the process's: 0 for a second start or an instance
    // closed, else one of the codes above (with a message on stderr). args
    // are the arguments after the program name.
    static bool CheckSingleInstance(const std::vector<std::string>& args, int& exitCode);

    // The context menus the program registers by name before its windows
    // are made.
    void PreLoadState();
    // Shows the About box.
    void OnAbout();

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

private:
    void CheckLayoutVersion();
    // A "Close" start or an ending signal: the same way out as Exit.
    void WatchExitRequests();
    void OnExitRequested();

    // Declared first, so that it goes last: a "Close" start learns that this
    // instance is gone when the channel closes, after the document has
    // cleaned the work folder.
    platform::InstanceChannel m_channel;
    int m_exitCode = 0;
    int& m_argc;
    char** m_argv;
    std::vector<std::string> m_args;
    std::unique_ptr<QApplication> m_qtApp;
    std::unique_ptr<platform::IProfile> m_pProfile;
    std::unique_ptr<CVantrelDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::map<QString, QMenu*> m_contextMenus;
    // Before the application object they belong to goes.
    std::unique_ptr<QSocketNotifier> m_channelNotifier;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};
