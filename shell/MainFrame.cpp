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
#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <optional>

#include "core/VantrelDoc.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "res/Resource.h"
#include "res/Strings.h"
#include "results/DocCommands.h"
#include "results/PartialText.h"
#include "results/VantrelElementsView.h"
#include "results/VantrelGalleryView.h"
#include "results/VantrelView.h"  // the class only: its code is in the pane's library
#include "settings/OptionsDlg.h"
#include "shell/VantrelDesktopAlertWnd.h"

// The toolkit's global share context (see DeferPaneGraphics). Exported by
// Qt GUI without a public declaration; Qt WebEngine declares them the same way.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

constexpr int kTreeWidth = 560;  // the name, size, type and date columns
constexpr int kTimerPeriodMs = 500;
constexpr int kQuietTicksBeforeSleep = 2;
constexpr int kPreviewReleaseDelayMs = 5 * 60 * 1000;
constexpr const wchar_t* kGeometryEntry = L"WindowGeometry";
constexpr const wchar_t* kStateEntry = L"WindowState";
constexpr const wchar_t* kTreeHeaderEntry = L"TreeHeader";  // the columns' widths, order and sort

QString SizeText(std::int64_t bytes) { return QString::fromStdWString(CPartialText::SizeText(bytes, false)); }

// The texts of the toolbar's buttons, in the order of the toolbar.
struct ToolbarText {
    int id;
    const char* text;
};
constexpr ToolbarText kToolbarTexts[] = {
    {ID_FILE_SAVE_AS, "Save As..."}, {ID_SCAN_IE, "Internet Explorer"}, {ID_SCAN_MOZILLA, "Mozilla Firefox"},
    {ID_SCAN_OPERA, "Opera"},        {ID_SCAN_CHROMIUM, "Chromium"},    {ID_SCAN_WEBKIT, "GNOME Web"},
    {ID_OPTIONS, "Options"},         {ID_APP_ABOUT, "About"},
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
    view->addAction(MakeAction(ID_SCAN_WEBKIT, QStringLiteral("&GNOME Web"), ID_SCAN_WEBKIT));
    view->addAction(MakeAction(ID_OPTIONS, QStringLiteral("&Options"), ID_OPTIONS));
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(MakeAction(ID_APP_ABOUT, QStringLiteral("&About Vantrel..."), ID_APP_ABOUT));
    bar->hide();

    // Toolbar 129.
    m_toolBar = new QToolBar(res::LoadString(IDS_TOOLBAR_STANDARD), this);
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setIconSize(QSize(22, 22));
    m_toolBar->setMovable(false);
    for (int id : {ID_FILE_SAVE_AS, 0, ID_SCAN_IE, ID_SCAN_MOZILLA, ID_SCAN_OPERA, ID_SCAN_CHROMIUM, ID_SCAN_WEBKIT, 0,
                   ID_OPTIONS, ID_APP_ABOUT}) {
        if (id == 0) {
            m_toolBar->addSeparator();
        } else {
            m_toolBar->addAction(MakeAction(id, QString(), id));
        }
    }
    // The files as a grid of pictures instead of the tree, and back.
    m_galleryAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("Gallery"), this);
    m_galleryAction->setObjectName(QStringLiteral("GalleryAction"));
    m_galleryAction->setCheckable(true);
    m_galleryAction->setToolTip(QStringLiteral("Show the files as a gallery of pictures"));
    connect(m_galleryAction, &QAction::toggled, this, [this](bool gallery) {
        if (!m_pGalleryView || !m_pElementsView) return;
        m_pElementsView->setVisible(!gallery);
        m_pGalleryView->setVisible(gallery);
        (gallery ? static_cast<QWidget*>(m_pGalleryView) : m_pElementsView)->setFocus();
    });
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_galleryAction);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    OnToolbarReset();

    // Menu 325, the "Tray" popup.
    m_trayMenu = new QMenu(QStringLiteral("Tray"), this);
    m_trayMenu->setObjectName(QStringLiteral("TrayMenu"));
    m_trayMenu->addAction(MakeAction(ID_SHOW_MAIN_WND, QStringLiteral("&Vantrel"), ID_SHOW_MAIN_WND));
    m_trayMenu->addSeparator();
    // The maker's pages only where the build names a site.
    if (!CDocCommands::SiteAddress().isEmpty()) {
        m_trayMenu->addAction(MakeAction(ID_VISIT_SITE, QStringLiteral("&Visit Our Site"), ID_VISIT_SITE));
        m_trayMenu->addAction(
            MakeAction(ID_DOWNLOAD_LATEST, QStringLiteral("&Download The Last Version"), ID_DOWNLOAD_LATEST));
        m_trayMenu->addSeparator();
    }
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
                                                    : id == ID_SCAN_WEBKIT   ? std::optional(BrowserFamily::WebKit)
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
    m_countsLabel = new QLabel(status);
    m_countsLabel->setObjectName(QStringLiteral("ResultCounts"));
    status->addPermanentWidget(m_countsLabel);
    m_showSavedButton = new QToolButton(status);
    m_showSavedButton->setObjectName(QStringLiteral("ShowSavedInFolder"));
    m_showSavedButton->setText(QStringLiteral("Show in folder"));
    m_showSavedButton->setAutoRaise(true);
    m_showSavedButton->hide();
    connect(m_showSavedButton, &QToolButton::clicked, this, [this] {
        if (!m_lastSavedPath.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_lastSavedPath).absolutePath()));
    });
    status->addPermanentWidget(m_showSavedButton);

    resize(1000, 700);
    OnCreateClient();
    RestoreLayout();

    // Without a notification area the program still runs; the alert's link
    // and a "Close" start still reach it.
    m_trayIcon.Create(this, res::LoadString(AFX_IDS_APP_TITLE), appIcon);
    connect(&m_trayIcon, &CSystemTray::notify, this, &CMainFrame::OnTrayNotify);

    m_pElementsView->OnInitialUpdate();
    // The pane waits until the window is shown (see EnsurePreviewView); its
    // first page is written now, as the pane itself would, and shown by it:
    // before any scan, a page that says how scans come about.
    if (m_pDocument) {
        if (m_pDocument->LastScanReport()) m_pDocument->WriteBlankPage();
        else m_pDocument->WriteFirstStartPage();
    }
    UpdateCommands();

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
    // The tree under its filter: a search field (Ctrl+F) and a menu of the
    // kinds and sizes shown.
    auto* results = new QWidget(m_splitter);
    results->setObjectName(QStringLiteral("ResultsPane"));
    auto* column = new QVBoxLayout(results);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* filterRow = new QHBoxLayout;
    m_filterEdit = new QLineEdit(results);
    m_filterEdit->setObjectName(QStringLiteral("FilterEdit"));
    m_filterEdit->setPlaceholderText(QStringLiteral("Filter by name, address or site (Ctrl+F)"));
    m_filterEdit->setClearButtonEnabled(true);
    auto* filterButton = new QToolButton(results);
    filterButton->setObjectName(QStringLiteral("FilterMenuButton"));
    filterButton->setText(QStringLiteral("Show"));
    filterButton->setPopupMode(QToolButton::InstantPopup);
    m_filterMenu = new QMenu(filterButton);
    m_filterMenu->setObjectName(QStringLiteral("FilterMenu"));
    const char* const kinds[3] = {"Video", "Music", "SWF"};
    for (int c = 0; c < 3; ++c) {
        QAction* kind = m_filterMenu->addAction(QString::fromLatin1(kinds[c]));
        kind->setCheckable(true);
        kind->setChecked(true);
        kind->setData(c);
        m_kindActions[c] = kind;
        connect(kind, &QAction::toggled, this, [this] { ApplyFilter(); });
    }
    m_filterMenu->addSeparator();
    auto* sizes = new QActionGroup(m_filterMenu);
    const struct {
        const char* text;
        qint64 bytes;
    } kSizes[] = {{"Any size", 0}, {"Over 100 KB", 100 * 1024}, {"Over 1 MB", 1024 * 1024}, {"Over 10 MB", 10 * 1024 * 1024}};
    for (const auto& size : kSizes) {
        QAction* action = m_filterMenu->addAction(QString::fromLatin1(size.text));
        action->setCheckable(true);
        action->setData(size.bytes);
        action->setChecked(size.bytes == 0);
        sizes->addAction(action);
        connect(action, &QAction::triggered, this, [this, bytes = size.bytes] {
            m_minimumSize = bytes;
            ApplyFilter();
        });
    }
    filterButton->setMenu(m_filterMenu);
    // The commands on many files at once, beside the list they work on.
    m_saveSelectedAction = new QAction(QIcon(res::ImagePath(ID_FILE_SAVE_AS)), QStringLiteral("Save Selected..."), this);
    m_saveSelectedAction->setObjectName(QStringLiteral("SaveSelectedAction"));
    m_saveAllAction = new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Save All..."), this);
    m_saveAllAction->setObjectName(QStringLiteral("SaveAllAction"));
    m_exportAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Export List..."), this);
    m_exportAction->setObjectName(QStringLiteral("ExportListAction"));
    m_clearAction = new QAction(style()->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("Clear List"), this);
    m_clearAction->setObjectName(QStringLiteral("ClearListAction"));
    connect(m_saveSelectedAction, &QAction::triggered, this, [this] { if (m_pCommands) m_pCommands->OnSaveSelected(); });
    connect(m_saveAllAction, &QAction::triggered, this, [this] { if (m_pCommands) m_pCommands->OnSaveAll(); });
    connect(m_exportAction, &QAction::triggered, this, [this] { if (m_pCommands) m_pCommands->OnExportList(); });
    connect(m_clearAction, &QAction::triggered, this, [this] { if (m_pCommands) m_pCommands->OnClearList(); });
    auto* listButton = new QToolButton(results);
    listButton->setObjectName(QStringLiteral("ListMenuButton"));
    listButton->setText(QStringLiteral("List"));
    listButton->setPopupMode(QToolButton::InstantPopup);
    auto* listMenu = new QMenu(listButton);
    listMenu->setObjectName(QStringLiteral("ListMenu"));
    listMenu->addAction(m_saveSelectedAction);
    listMenu->addAction(m_saveAllAction);
    listMenu->addSeparator();
    listMenu->addAction(m_exportAction);
    listMenu->addSeparator();
    listMenu->addAction(m_clearAction);
    listButton->setMenu(listMenu);
    filterRow->addWidget(m_filterEdit, 1);
    filterRow->addWidget(filterButton);
    filterRow->addWidget(listButton);
    column->addLayout(filterRow);
    m_pElementsView = new CVantrelElementsView(m_pDocument, results);
    column->addWidget(m_pElementsView, 1);
    m_pGalleryView = new CVantrelGalleryView(m_pElementsView, results);
    m_pGalleryView->hide();
    column->addWidget(m_pGalleryView, 1);
    connect(m_filterEdit, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(m_pElementsView, &CVantrelElementsView::selectionCountsChanged, this, [this] { UpdateCommands(); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_filterEdit->setFocus(Qt::ShortcutFocusReason);
        m_filterEdit->selectAll();
    });
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, [this] {
        if (!m_pCommands) return;
        if (m_pElementsView->SelectedRows().size() > 1) m_pCommands->OnSaveSelected();
        else m_pCommands->OnFileSaveAs();
    });
    // The columns as the user left them: widths, order and sort.
    m_headerSaveTimer = new QTimer(this);
    m_headerSaveTimer->setSingleShot(true);
    m_headerSaveTimer->setInterval(500);
    connect(m_headerSaveTimer, &QTimer::timeout, this, &CMainFrame::SaveTreeHeader);
    QHeaderView* header = m_pElementsView->header();
    connect(header, &QHeaderView::sectionResized, m_headerSaveTimer, qOverload<>(&QTimer::start));
    connect(header, &QHeaderView::sectionMoved, m_headerSaveTimer, qOverload<>(&QTimer::start));
    connect(header, &QHeaderView::sortIndicatorChanged, m_headerSaveTimer, qOverload<>(&QTimer::start));
    m_previewPlaceholder = new QWidget(m_splitter);
    m_previewPlaceholder->setObjectName(QStringLiteral("PreviewPlaceholder"));
    m_previewPlaceholder->setAutoFillBackground(true);
    QPalette black = m_previewPlaceholder->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_previewPlaceholder->setPalette(black);
    m_splitter->addWidget(results);
    m_splitter->addWidget(m_previewPlaceholder);

    m_splitter->setStretchFactor(1, 1);
    const int treeWidth = m_pDocument && m_pDocument->m_splitY > 0 ? m_pDocument->m_splitY : kTreeWidth;
    m_splitter->setSizes({treeWidth, qMax(width() - treeWidth, 100)});
    // Only a width the user chose is kept; a window never shown has none.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this](int position) { m_splitY = position; });
    setCentralWidget(m_splitter);
    if (m_pDocument) {
        m_pCommands = new CDocCommands(*m_pDocument, this, this);
        m_pCommands->SetView(m_pElementsView);
        m_pElementsView->SetCommands(m_pCommands);
        connect(m_pCommands, &CDocCommands::fileSaved, this, [this](const QString& path) {
            m_lastSavedPath = path;
            statusBar()->showMessage(QStringLiteral("Saved %1").arg(path), 15000);
            m_showSavedButton->show();
        });
    }
}

void CMainFrame::ApplyFilter() {
    CResultsModel::Filter filter;
    filter.text = m_filterEdit->text();
    filter.categories = 0;
    for (int c = 0; c < 3; ++c)
        if (m_kindActions[c]->isChecked()) filter.categories |= 1u << c;
    filter.minimumSize = m_minimumSize;
    m_pElementsView->SetFilter(filter);
}

void CMainFrame::UpdateCommands() {
    if (!m_pElementsView) return;
    // "40 files, 1.2 GB; 3 selected, 85 MB"
    const auto shown = m_pElementsView->ShownRows();
    std::int64_t shownBytes = 0;
    for (const auto* row : shown) shownBytes += row->size;
    const auto selected = m_pElementsView->SelectedRows();
    std::int64_t selectedBytes = 0;
    for (const auto* row : selected) selectedBytes += row->size;
    QString counts = QStringLiteral("%1 %2, %3").arg(shown.size()).arg(shown.size() == 1 ? "file" : "files").arg(SizeText(shownBytes));
    if (!selected.empty()) counts += QStringLiteral("; %1 selected, %2").arg(selected.size()).arg(SizeText(selectedBytes));
    m_countsLabel->setText(counts);
    // Save As works on one file: not on a heading, not on several.
    const bool usable = m_pElementsView->ElementsUsable();
    const QModelIndex current = m_pElementsView->currentIndex();
    const bool oneFile = usable && selected.size() == 1 && m_pElementsView->Model()->RowOf(current);
    for (QAction* action : findChildren<QAction*>())
        if (action->data().toInt() == ID_FILE_SAVE_AS) action->setEnabled(oneFile);
    if (m_saveSelectedAction) {
        m_saveSelectedAction->setEnabled(usable && !selected.empty());
        m_saveAllAction->setEnabled(usable && !shown.empty());
        m_exportAction->setEnabled(usable && !shown.empty());
        m_clearAction->setEnabled(usable && m_pElementsView->Model()->TotalRows() > 0);
    }
}

void CMainFrame::SaveTreeHeader() {
    if (!m_pProfile || !m_pElementsView) return;
    m_pProfile->WriteProfileString(
        L"Workspace", kTreeHeaderEntry,
        QString::fromLatin1(m_pElementsView->header()->saveState().toBase64()).toStdWString());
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
    case ID_SCAN_WEBKIT: if (m_pCommands) m_pCommands->OnScanWebKit(); break;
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
    // The preview's worker, joining a stream or converting a file: one
    // message per percent, shown on the interface thread.
    auto* frame = static_cast<CMainFrame*>(userValue);
    const int percent = static_cast<int>(fraction * 100);
    if (frame->m_joinPercent.exchange(percent) == percent) return;
    QMetaObject::invokeMethod(
        frame,
        [frame, percent] {
            // Done: the line goes soon, not to stand beside a preview that plays.
            frame->statusBar()->showMessage(QStringLiteral("Preparing the preview: %1 %").arg(percent),
                                            percent >= 100 ? 1000 : 3000);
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
    // Each finished scan is looked at once: one that a closing browser
    // started and that found new files is announced; the user's own scans
    // show their result in the window.
    const std::uint64_t serial = m_pDocument->ScanSerial();
    if (serial != m_lastScanSerial) {
        m_lastScanSerial = serial;
        const std::optional<ScanReport> report = m_pDocument->LastScanReport();
        if (report && !report->manual && report->FreshTotal() > 0) alertDue = true;
        if (report) emit scanReported(*report);
    }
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
    SaveTreeHeader();
}

void CMainFrame::RestoreLayout() {
    if (!m_pProfile) return;
    const QByteArray geometry =
        QByteArray::fromBase64(QString::fromStdWString(m_pProfile->GetProfileString(L"Workspace", kGeometryEntry)).toLatin1());
    const QByteArray state =
        QByteArray::fromBase64(QString::fromStdWString(m_pProfile->GetProfileString(L"Workspace", kStateEntry)).toLatin1());
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    if (!state.isEmpty()) restoreState(state);
    const QByteArray header = QByteArray::fromBase64(
        QString::fromStdWString(m_pProfile->GetProfileString(L"Workspace", kTreeHeaderEntry)).toLatin1());
    if (!header.isEmpty() && m_pElementsView) m_pElementsView->header()->restoreState(header);
}
