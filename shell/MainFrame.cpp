#include "shell/MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QCoreApplication>
#include <QHideEvent>
#include <QLibrary>
#include <QOpenGLContext>
#include <QShowEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cstdio>
#include <optional>

#include "core/VantrelDoc.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "results/DocCommands.h"
#include "results/VantrelElementsView.h"
#include "results/VantrelView.h"  // the class only: its code is in the pane's library
#include "settings/OptionsDlg.h"
#include "shell/VantrelDesktopAlertWnd.h"

// The toolkit's global share context (see DeferPaneGraphics). Exported by
// Qt GUI without a public declaration; Qt WebEngine declares them the same way.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

constexpr int kTreeWidth = 300;
constexpr int kTimerPeriodMs = 500;
constexpr int kQuietTicksBeforeSleep = 2;
constexpr int kPreviewReleaseDelayMs = 5 * 60 * 1000;
constexpr const wchar_t* kGeometryEntry = L"WindowGeometry";
constexpr const wchar_t* kStateEntry = L"WindowState";

// The texts of the toolbar's buttons, in the order of the toolbar.
struct ToolbarText {
    int id;
    const char* text;
};
constexpr ToolbarText kToolbarTexts[] = {
    {ID_FILE_SAVE_AS, "Save As..."}, {ID_SCAN_IE, "Internet Explorer"}, {ID_SCAN_MOZILLA, "Mozilla Firefox"},
    {ID_SCAN_OPERA, "Opera"},        {ID_SCAN_CHROMIUM, "Chromium"},    {ID_OPTIONS, "Options"},
    {ID_APP_ABOUT, "About"},
};

}  // namespace

CMainFrame::CMainFrame(CVantrelDoc* document, platform::IProfile* profile, QWidget* parent)
    : QMainWindow(parent), m_pDocument(document), m_pProfile(profile) {
    setObjectName(QStringLiteral("MainFrame"));
    m_previewReleaseTimer = new QTimer(this);
    m_previewReleaseTimer->setSingleShot(true);
    m_previewReleaseTimer->setInterval(kPreviewReleaseDelayMs);
    connect(m_previewReleaseTimer, &QTimer::timeout, this, [this] {
        if (!isVisible()) ReleasePreviewView();
    });
}

CMainFrame::~CMainFrame() {
    // The watchers call into this frame and the document; the scan worker
    // calls the views. Both must be done before the views go.
    m_coordinator.StopWatchers();
    if (m_pDocument) {
        m_pDocument->SetScanStartNotify(nullptr, nullptr);
        // No join's progress may reach this frame once it goes: the notify
        // is taken away and a preview under way called off and waited for.
        m_pDocument->SetJoinProgressNotify(nullptr, nullptr);
        m_pDocument->CancelPreview();
        m_pDocument->SetElementsView(nullptr);
        m_pDocument->SetPreviewView(nullptr);
        m_pDocument->WaitForScan();
        if (m_splitY > 0) m_pDocument->m_splitY = m_splitY;
    }
}

QAction* CMainFrame::MakeAction(int commandId, const QString& text, int imageId) {
    auto* action = new QAction(text, this);
    action->setData(commandId);
    if (imageId) action->setIcon(QIcon(res::ImagePath(imageId)));
    action->setStatusTip(res::PromptStatusText(commandId));
    const QString tip = res::PromptToolTip(commandId);
    if (!tip.isEmpty()) action->setToolTip(tip);
    connect(action, &QAction::triggered, this, [this, commandId] { OnCommand(commandId); });
    return action;
}

void CMainFrame::BuildMenus() {
    // Menu 128 lives in a menu bar that is never shown: its commands are
    // reached through the toolbar and the tray menu.
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(MakeAction(ID_FILE_SAVE_AS, QStringLiteral("&Save As"), ID_FILE_SAVE_AS));
    file->addAction(MakeAction(ID_SHOW_MAIN_WND, QStringLiteral("Show &Main Wnd"), ID_SHOW_MAIN_WND));
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(MakeAction(ID_SCAN_IE, QStringLiteral("&Internet Explorer"), ID_SCAN_IE));
    view->addAction(MakeAction(ID_SCAN_MOZILLA, QStringLiteral("&Mozilla"), ID_SCAN_MOZILLA));
    view->addAction(MakeAction(ID_SCAN_OPERA, QStringLiteral("O&pera"), ID_SCAN_OPERA));
    view->addAction(MakeAction(ID_SCAN_CHROMIUM, QStringLiteral("&Chromium"), ID_SCAN_CHROMIUM));
    view->addAction(MakeAction(ID_OPTIONS, QStringLiteral("&Options"), ID_OPTIONS));
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(MakeAction(ID_APP_ABOUT, QStringLiteral("&About Vantrel..."), ID_APP_ABOUT));
    bar->hide();

    // Toolbar 129.
    m_toolBar = new QToolBar(res::LoadString(IDS_TOOLBAR_STANDARD), this);
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setIconSize(QSize(22, 22));
    m_toolBar->setMovable(false);
    for (int id : {ID_FILE_SAVE_AS, 0, ID_SCAN_IE, ID_SCAN_MOZILLA, ID_SCAN_OPERA, ID_SCAN_CHROMIUM, 0,
                   ID_OPTIONS, ID_APP_ABOUT}) {
        if (id == 0) m_toolBar->addSeparator();
        else m_toolBar->addAction(MakeAction(id, QString(), id));
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    OnToolbarReset();

    // Menu 325, the "Tray" popup.
    m_trayMenu = new QMenu(QStringLiteral("Tray"), this);
    m_trayMenu->setObjectName(QStringLiteral("TrayMenu"));
    m_trayMenu->addAction(MakeAction(ID_SHOW_MAIN_WND, QStringLiteral("&Vantrel"), ID_SHOW_MAIN_WND));
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(MakeAction(ID_VISIT_SITE, QStringLiteral("&Visit Our Site"), ID_VISIT_SITE));
    m_trayMenu->addAction(MakeAction(ID_DOWNLOAD_LATEST, QStringLiteral("&Download The Last Version"), ID_DOWNLOAD_LATEST));
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(MakeAction(ID_OPTIONS, QStringLiteral("&Options"), ID_OPTIONS));
    m_trayMenu->addAction(MakeAction(ID_APP_ABOUT, QStringLiteral("&About"), ID_APP_ABOUT));
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(MakeAction(ID_APP_EXIT_TRAY, QStringLiteral("E&xit"), ID_APP_EXIT_TRAY));
}

void CMainFrame::OnToolbarReset() {
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QAction* action : m_toolBar->actions()) {
        for (const ToolbarText& t : kToolbarTexts) {
            if (action->data().toInt() != t.id) continue;
            action->setText(QString::fromLatin1(t.text));
            action->setIconText(action->text());  // as written: a button would drop the "..."
        }
        // One button per family of the browser table: its tooltip names the
        // browsers the button scans.
        const int id = action->data().toInt();
        const std::optional<BrowserFamily> family = id == ID_SCAN_IE         ? std::optional(BrowserFamily::IE)
                                                    : id == ID_SCAN_MOZILLA  ? std::optional(BrowserFamily::Firefox)
                                                    : id == ID_SCAN_OPERA    ? std::optional(BrowserFamily::Opera)
                                                    : id == ID_SCAN_CHROMIUM ? std::optional(BrowserFamily::Chromium)
                                                                             : std::nullopt;
        if (family) action->setToolTip(QString::fromStdWString(L"Scan " + CBrowserTable::FamilyMembers(*family)));
    }
}

bool CMainFrame::OnCreate() {
    setWindowTitle(res::LoadString(AFX_IDS_APP_TITLE));
    const QIcon appIcon(res::ImagePath(IDR_MAINFRAME));
    setWindowIcon(appIcon);
    BuildMenus();

    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("StatusBar"));
    const QString ready = res::LoadString(AFX_IDS_IDLEMESSAGE);
    // A command's prompt shows while the mouse is over it; "Ready" otherwise.
    connect(status, &QStatusBar::messageChanged, status, [status, ready](const QString& text) {
        if (text.isEmpty()) status->showMessage(ready);
    });
    status->showMessage(ready);

    resize(1000, 700);
    OnCreateClient();
    RestoreLayout();

    // Without a notification area the program still runs; the alert's link
    // and a "Close" start still reach it.
    m_trayIcon.Create(this, res::LoadString(AFX_IDS_APP_TITLE), appIcon);
    connect(&m_trayIcon, &CSystemTray::notify, this, &CMainFrame::OnTrayNotify);

    m_pElementsView->OnInitialUpdate();
    // The pane waits until the window is shown (see EnsurePreviewView); its
    // first page is written now, as the pane itself would, and shown by it.
    if (m_pDocument) m_pDocument->WriteBlankPage();

    if (!m_pDocument) return true;
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerPeriodMs);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::OnTimer);
    // The lists change only while a scan runs: the timer follows them from
    // each scan's start until shortly after its end, and sleeps between
    // scans, so that the program idle in the tray is not woken twice a
    // second all day.
    m_pDocument->SetScanStartNotify(&CMainFrame::OnScanStarted, this);
    m_pDocument->SetJoinProgressNotify(&CMainFrame::OnJoinProgress, this);
    WakeTimer();
    m_coordinator.SetDocument(m_pDocument);
    m_coordinator.SetScanNotify(&CMainFrame::OnScanNotify, this);
    m_coordinator.StartWatchers();
    return true;
}

void CMainFrame::OnCreateClient() {
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("Splitter"));
    m_splitter->setChildrenCollapsible(false);
    m_pElementsView = new CVantrelElementsView(m_pDocument, m_splitter);
    m_previewPlaceholder = new QWidget(m_splitter);
    m_previewPlaceholder->setObjectName(QStringLiteral("PreviewPlaceholder"));
    m_previewPlaceholder->setAutoFillBackground(true);
    QPalette black = m_previewPlaceholder->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_previewPlaceholder->setPalette(black);
    m_splitter->addWidget(m_pElementsView);
    m_splitter->addWidget(m_previewPlaceholder);

    m_splitter->setStretchFactor(1, 1);
    const int treeWidth = m_pDocument && m_pDocument->m_splitY > 0 ? m_pDocument->m_splitY : kTreeWidth;
    m_splitter->setSizes({treeWidth, qMax(width() - treeWidth, 100)});
    // Only a width the user chose is kept; a window never shown has none.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this](int position) { m_splitY = position; });
    setCentralWidget(m_splitter);
    if (m_pDocument) m_pCommands = new CDocCommands(*m_pDocument, this, this);
}

void CMainFrame::DeferPaneGraphics() {
    // A context not yet made stands in for the share context: the toolkit
    // and the engine each make one at start only when none is set. The first
    // pane makes it.
    if (QCoreApplication::instance() || qt_gl_global_share_context()) return;
    qt_gl_set_global_share_context(new QOpenGLContext);
}

CVantrelView* CMainFrame::PreviewView() const { return static_cast<CVantrelView*>(m_pPreviewView); }

bool CMainFrame::EnsurePreviewView() {
    if (m_pPreviewView) return true;
    if (!m_splitter) return false;
    // An installed program loads the library from its installation's
    // library folder only; one run from the build, the build's. A test
    // program has it loaded.
    using Factory = QWidget* (*)(CVantrelDoc*);
    static Factory create = [] {
        const std::wstring installed = platform::InstalledLibraryFolder();
        QLibrary library(installed.empty() ? QStringLiteral(VANTREL_PANE_BUILD_PATH)
                                           : QString::fromStdWString(installed) + QStringLiteral("/" VANTREL_PANE_FILE_NAME));
        if (library.load()) return reinterpret_cast<Factory>(library.resolve("vantrel_CreatePreviewPane"));
        std::fprintf(stderr, "vantrel: the preview pane's library could not be loaded: %s\n",
                     library.errorString().toLocal8Bit().constData());
        return Factory(nullptr);
    }();
    if (!create) return false;
    QWidget* view = create(m_pDocument);
    QList<int> sizes = m_splitter->sizes();  // the tree keeps the width it had
    m_splitter->replaceWidget(m_splitter->indexOf(m_previewPlaceholder), view);
    m_previewPlaceholder->hide();
    view->show();
    // A placeholder that stood in while the window was hidden may have had
    // no room: the pane takes what the tree leaves.
    if (sizes.size() == 2 && sizes[1] <= 0) {
        sizes[1] = qMax(m_splitter->width() - sizes[0] - m_splitter->handleWidth(), 100);
    }
    m_splitter->setSizes(sizes);
    m_pPreviewView = view;
    emit previewViewChanged(true);
    return true;
}

void CMainFrame::ReleasePreviewView() {
    if (!m_pPreviewView) return;
    QWidget* view = m_pPreviewView;
    m_pPreviewView = nullptr;
    const QList<int> sizes = m_splitter->sizes();
    m_splitter->replaceWidget(m_splitter->indexOf(view), m_previewPlaceholder);
    m_previewPlaceholder->show();
    m_splitter->setSizes(sizes);
    // Its engine goes with it; the document writes its pages on without a
    // pane, and the next pane shows the last of them.
    delete view;
    emit previewViewChanged(false);
}

void CMainFrame::SetPreviewReleaseDelay(int milliseconds) { m_previewReleaseTimer->setInterval(milliseconds); }

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    m_previewReleaseTimer->stop();
    EnsurePreviewView();
}

void CMainFrame::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // A window only minimised is still visible: it keeps its pane.
    if (m_pPreviewView) m_previewReleaseTimer->start();
}

void CMainFrame::OnCommand(int commandId) {
    switch (commandId) {
    case ID_FILE_SAVE_AS: if (m_pCommands) m_pCommands->OnFileSaveAs(); break;
    case ID_SCAN_IE: if (m_pCommands) m_pCommands->OnScanIE(); break;
    case ID_SCAN_MOZILLA: if (m_pCommands) m_pCommands->OnScanMozilla(); break;
    case ID_SCAN_OPERA: if (m_pCommands) m_pCommands->OnScanOpera(); break;
    case ID_SCAN_CHROMIUM: if (m_pCommands) m_pCommands->OnScanChromium(); break;
    case ID_VISIT_SITE: if (m_pCommands) m_pCommands->OnVisitSite(); break;
    case ID_DOWNLOAD_LATEST: if (m_pCommands) m_pCommands->OnDownloadLatest(); break;
    case ID_OPTIONS: OnOptions(); break;
    case ID_APP_ABOUT: emit aboutRequested(); break;
    case ID_SHOW_MAIN_WND: OnShowMainWindow(); break;
    case ID_APP_EXIT_TRAY: OnExit(); break;
    default: break;
    }
}

void CMainFrame::OnTrayNotify(int iconId, int mouseEvent) {
    if (iconId != IDI_TRAY) return;
    if (mouseEvent == CSystemTray::kLeftButtonDown) {
        RevealMainWindow();
    } else if (mouseEvent == CSystemTray::kRightButtonUp) {
        m_trayMenu->popup(QCursor::pos());
        m_trayMenu->activateWindow();
    }
    // Moves, double clicks and the middle button do nothing.
}

void CMainFrame::RevealMainWindow() {
    m_firstShowPending = false;
    show();
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void CMainFrame::OnExit() {
    m_exitRequested = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The window is never destroyed by a close: the program owns it until
    // Exit has wound everything down.
    event->ignore();
    hide();
    if (!m_exitRequested || m_exitFinished) return;
    m_exitFinished = true;
    m_coordinator.StopWatchers();
    m_trayIcon.RemoveIcon();
    if (m_timer) m_timer->stop();
    // The pause the watchers were given to leave their loops; they have
    // already, but a user who picked Exit sees the program go the same way.
    QTimer::singleShot(m_exitPauseMs, Qt::PreciseTimer, this, &CMainFrame::FinishExit);
}

void CMainFrame::FinishExit() {
    SaveLayout();
    emit exitFinished();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible()) {
        // Minimising moves the window out of the taskbar into the tray.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow() && isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
}

void CMainFrame::OnScanStarted(void* userValue) {
    // Any thread: the timer is the interface thread's.
    auto* frame = static_cast<CMainFrame*>(userValue);
    QMetaObject::invokeMethod(frame, [frame] { frame->WakeTimer(); }, Qt::QueuedConnection);
}

void CMainFrame::OnJoinProgress(void* userValue, double fraction) {
    // The preview's worker: one message per percent, shown on the interface thread.
    auto* frame = static_cast<CMainFrame*>(userValue);
    const int percent = static_cast<int>(fraction * 100);
    if (frame->m_joinPercent.exchange(percent) == percent) return;
    QMetaObject::invokeMethod(
        frame,
        [frame, percent] {
            frame->statusBar()->showMessage(QStringLiteral("Joining the stream's pieces: %1 %").arg(percent), 3000);
        },
        Qt::QueuedConnection);
}

void CMainFrame::WakeTimer() {
    if (!m_timer || m_exitFinished) return;
    m_idleTicks = 0;
    if (!m_timer->isActive()) m_timer->start();
}

void CMainFrame::OnTimer() {
    if (!m_pDocument) return;
    bool alertDue = false;
    auto follow = [&alertDue](std::atomic<std::int32_t>& last, std::size_t size) {
        const auto n = static_cast<std::int32_t>(size);
        if (n == last.load()) return;
        last.store(n);
        if (n > 0) alertDue = true;
    };
    follow(m_lastVideoCount, m_pDocument->m_videoList.Size());
    follow(m_lastSoundCount, m_pDocument->m_soundList.Size());
    follow(m_lastSwfCount, m_pDocument->m_swfList.Size());
    // Two quiet ticks after the scan flag went down: the worker has left
    // the lists as they stay until the next scan wakes the timer again.
    if (alertDue || m_pDocument->IsScanRunning()) m_idleTicks = 0;
    else if (++m_idleTicks >= kQuietTicksBeforeSleep) m_timer->stop();
    if (alertDue) {
        emit detectionAlertDue();
        ShowDetectionAlert();
    }
}

void CMainFrame::ShowDetectionAlert() {
    if (!m_pDocument) return;
    CVantrelDesktopAlertWnd* alert =
        CVantrelDesktopAlertWnd::ShowDetectionAlert(*m_pDocument, this, m_trayIcon.Geometry());
    if (alert) connect(alert, &CVantrelDesktopAlertWnd::revealMainWindowRequested, this, &CMainFrame::RevealMainWindow);
}

void CMainFrame::OnOptions() {
    if (!m_pDocument || m_pDocument->IsScanRunning()) return;
    COptionsDlg dlg(m_pDocument, this);
    if (dlg.DoModal() == QDialog::Accepted) m_coordinator.UpdateWatchers();
}

void CMainFrame::OnScanNotify(void* userValue, bool starting) {
    if (!starting) return;
    auto* frame = static_cast<CMainFrame*>(userValue);
    frame->m_lastVideoCount.store(0);
    frame->m_lastSoundCount.store(0);
    frame->m_lastSwfCount.store(0);
}

void CMainFrame::SaveLayout() {
    if (!m_pProfile) return;
    // Losing the layout only means the next start uses the default one.
    auto write = [this](const wchar_t* entry, const QByteArray& bytes) {
        m_pProfile->WriteProfileString(L"Workspace", entry, QString::fromLatin1(bytes.toBase64()).toStdWString());
    };
    write(kGeometryEntry, saveGeometry());
    write(kStateEntry, saveState());
}

void CMainFrame::RestoreLayout() {
    if (!m_pProfile) return;
    const QByteArray geometry =
        QByteArray::fromBase64(QString::fromStdWString(m_pProfile->GetProfileString(L"Workspace", kGeometryEntry)).toLatin1());
    const QByteArray state =
        QByteArray::fromBase64(QString::fromStdWString(m_pProfile->GetProfileString(L"Workspace", kStateEntry)).toLatin1());
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    if (!state.isEmpty()) restoreState(state);
}
