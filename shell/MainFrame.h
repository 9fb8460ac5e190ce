#pragma once
// The main window. Nobody sees it until asked: the program lives in the
// notification area, and the window is revealed by a click on the icon, its
// menu or the alert. Closing it only hides it; Exit ends the program.

#include <QMainWindow>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>

#include "core/ScanReport.h"
#include "shell/SystemTray.h"
#include "watch/VantrelMain.h"

class CDocCommands;
class CVantrelDoc;
class CVantrelElementsView;
class CVantrelGalleryView;
class CVantrelView;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QToolButton;
class QSplitter;
class QTimer;
class QToolBar;

namespace platform {
class IProfile;
}

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    // document may be null: the window then works without timer or watchers.
    CMainFrame(CVantrelDoc* document, platform::IProfile* profile, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the bars, the panes, the tray icon and starts the timer and the
    // watchers. False when the window cannot be used.
    bool OnCreate();

    // Every command of the menus and the toolbar, by id.
    void OnCommand(int commandId);

    void RevealMainWindow();
    void OnShowMainWindow() { RevealMainWindow(); }
    void OnExit();
    void OnTrayNotify(int iconId, int mouseEvent);
    void OnTimer();
    // Runs the timer again (it sleeps while no scan runs).
    void WakeTimer();
    bool IsTimerRunning() const { return m_timer && m_timer->isActive(); }
    // Runs the Options dialog; after OK the watchers follow the browser options.
    void OnOptions();
    // The desktop alert naming the scanned browser and what the lists hold.
    void ShowDetectionAlert();

    // The coordinator calls this on a watcher's thread around a scan start.
    static void OnScanNotify(void* userValue, bool starting);
    // The document calls this on the starting thread when a scan starts.
    static void OnScanStarted(void* userValue);
    // A stream being joined for the pane: its progress in the status bar.
    static void OnJoinProgress(void* userValue, double fraction);
    std::atomic<int> m_joinPercent{-1};

    // How long Exit lets the watchers wind down before the window closes.
    void SetExitPause(int milliseconds) { m_exitPauseMs = milliseconds; }

    CVantrelElementsView* ElementsView() const { return m_pElementsView; }
    // The preview pane and its web engine weigh more than the rest of the
    // program together, and a program that sits in the tray all day needs
    // neither: the pane is made when the window is first shown and let go
    // once the window has been hidden for the release delay. Null meanwhile.
    // The pane's code lives in a library of its own (see shell/CMakeLists.txt),
    // loaded with the first pane: the window knows the view only as a widget.
    CVantrelView* PreviewView() const;
    // Makes the pane if there is none (the window does so when shown); false
    // when its library cannot be loaded (the pane then stays black).
    bool EnsurePreviewView();
    // Called before the application object is made: the engine's graphics
    // (an OpenGL context shared with every view, which loads the system's
    // whole GL driver) are made with the first pane instead of at start.
    static void DeferPaneGraphics();
    // How long the window stays hidden before the pane goes (5 minutes).
    void SetPreviewReleaseDelay(int milliseconds);
    CSystemTray& TrayIcon() { return m_trayIcon; }
    CVantrelMain& Coordinator() { return m_coordinator; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QSplitter* Splitter() const { return m_splitter; }
    QLineEdit* FilterEdit() const { return m_filterEdit; }
    QMenu* FilterMenu() const { return m_filterMenu; }
    CDocCommands* Commands() const { return m_pCommands; }

signals:
    // A tick saw a scan that a closing browser started find new files.
    void detectionAlertDue();
    // A tick saw a scan end (any scan, the user's own too).
    void scanReported(const ScanReport& report);
    // Exit has finished: the window is closed for good.
    void exitFinished();
    void aboutRequested();
    // The pane was made (view) or let go (null).
    void previewViewChanged(bool made);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void OnCreateClient();
    void OnToolbarReset();
    void BuildMenus();
    QAction* MakeAction(int commandId, const QString& text, int imageId);
    void FinishExit();
    void SaveLayout();
    void RestoreLayout();
    void ReleasePreviewView();
    void ApplyFilter();
    // The status bar's counts and which commands the selection allows.
    void UpdateCommands();
    void SaveTreeHeader();

    QSplitter* m_splitter = nullptr;
    CSystemTray m_trayIcon;
    CVantrelMain m_coordinator;
    CVantrelDoc* m_pDocument;
    platform::IProfile* m_pProfile;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_trayMenu = nullptr;
    CVantrelElementsView* m_pElementsView = nullptr;
    CVantrelGalleryView* m_pGalleryView = nullptr;  // shown instead of the tree by the toolbar's toggle
    QAction* m_galleryAction = nullptr;
    QWidget* m_pPreviewView = nullptr;
    QWidget* m_previewPlaceholder = nullptr;  // stands in the splitter while there is no pane
    QTimer* m_previewReleaseTimer = nullptr;
    CDocCommands* m_pCommands = nullptr;
    QTimer* m_timer = nullptr;
    int m_idleTicks = 0;  // ticks in a row with no scan running and no change
    std::atomic<std::int32_t> m_lastVideoCount{0};
    std::atomic<std::int32_t> m_lastSoundCount{0};
    std::atomic<std::int32_t> m_lastSwfCount{0};
    std::uint64_t m_lastScanSerial = 0;  // the document's scan serial the timer last saw
    bool m_firstShowPending = true;
    bool m_exitRequested = false;
    bool m_exitFinished = false;
    int m_exitPauseMs = 3000;
    int m_splitY = 0;  // the tree's width as the user last dragged it
    QLineEdit* m_filterEdit = nullptr;
    QMenu* m_filterMenu = nullptr;
    QAction* m_kindActions[3] = {};
    qint64 m_minimumSize = 0;
    QLabel* m_countsLabel = nullptr;
    QToolButton* m_showSavedButton = nullptr;
    QString m_lastSavedPath;
    QAction* m_saveSelectedAction = nullptr;
    QAction* m_saveAllAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_clearAction = nullptr;
    QTimer* m_headerSaveTimer = nullptr;
};
