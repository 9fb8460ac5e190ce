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

class CMainFrame;
class CVantrelDoc;
class QApplication;
class QMenu;

namespace platform {
class IProfile;
}

class CVantrelApp {
public:
    static constexpr const wchar_t* kVersionText = L"Vantrel v 1.1";
    static constexpr const wchar_t* kInstanceMarker = L"VANTREL";

    CVantrelApp(int& argc, char** argv);
    ~CVantrelApp();
    CVantrelApp(const CVantrelApp&) = delete;
    CVantrelApp& operator=(const CVantrelApp&) = delete;

    // False: the process must end without a message loop.
    bool InitInstance();
    // The message loop, then ExitInstance; the process's exit code.
    int Run();
    int ExitInstance();

    // True when start-up must stop: another instance runs, or this start
    // was only to close it. args are the arguments after the program name.
    static bool CheckSingleInstance(const std::vector<std::string>& args);

    // The context menus the program registers by name before its windows
    // are made.
    void PreLoadState();
    // Shows the About box.
    void OnAbout();

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

private:
    void CheckLayoutVersion();

    int& m_argc;
    char** m_argv;
    std::vector<std::string> m_args;
    std::unique_ptr<QApplication> m_qtApp;
    std::unique_ptr<platform::IProfile> m_pProfile;
    std::unique_ptr<CVantrelDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::map<QString, QMenu*> m_contextMenus;
};
