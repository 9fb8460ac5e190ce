#pragma once
// The desktop alert: a small window near the notification area that names
// the browser whose cache was scanned and how many files the result lists
// hold, with a link that reveals the main window. It fades in, closes by
// itself after a while unless the pointer rests on it, and frees itself once
// closed. It never takes the keyboard focus, has no taskbar entry and stays
// above other windows. Several alerts may be open at once; each lives on its
// own.

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <string>

class CVantrelDoc;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

// What one alert shows.
struct CVantrelDesktopAlertInfo {
    QPixmap icon;
    QString text;
    QString linkText;
    int linkCommandId = 0;
};

// The text and icon of the alert after a scan, from the document as it is now.
struct DetectionAlertContent {
    std::wstring text;
    int iconId = 0;
};
DetectionAlertContent ComposeDetectionAlert(CVantrelDoc& doc);

class CVantrelDesktopAlertWnd : public QWidget {
    Q_OBJECT

public:
    enum AnimationType { NoAnimation = 0, Fade = 3 };
    enum class State { NotCreated, Appearing, Shown, Closing };

    CVantrelDesktopAlertWnd();
    ~CVantrelDesktopAlertWnd() override;

    // The main frame's part of showing an alert after a scan: nothing when
    // the document's "ShowTrayMessage" option is off, else an alert naming
    // the scanned browser, owned by mainFrame, placed beside trayIcon (the
    // notification-area icon's place, when known). The new alert, or null.
    static CVantrelDesktopAlertWnd* ShowDetectionAlert(CVantrelDoc& doc, QWidget* mainFrame,
                                                      const QRect& trayIcon = QRect());

    // Settings; given before Create.
    void SetAnimationType(int type) { m_animationType = type; }
    void SetAnimationSpeed(int msPerStep) { m_animationSpeed = msPerStep; }
    void SetTransparency(int alpha) { m_transparency = alpha; }
    void SetSmallCaption(bool small) { m_smallCaption = small; }
    // After this long shown (and not under the pointer) the alert closes;
    // 0 keeps it open. May also be changed while it is shown.
    void SetAutoCloseTime(int ms);
    // Where the default placement puts the alert: beside this rectangle
    // when it is valid, else in the corner of the screen's work area.
    void SetAnchor(const QRect& anchor) { m_anchor = anchor; }

    // Builds the window and starts showing it. pos (-1, -1) asks for the
    // default placement.
    bool Create(QWidget* owner, const CVantrelDesktopAlertInfo& info, QPoint pos = QPoint(-1, -1));
    // The caption bar's icon and text.
    void SetSmallIcon(const QPixmap& icon);
    void SetCaptionText(const QString& text);

    // The user clicked the link. Reveals the main frame; false lets the
    // link's command go on (nothing handles it, so the alert stays open).
    virtual bool OnClickLinkButton(int commandId);

    State GetState() const { return m_state; }
    int GetAnimationType() const { return m_animationType; }
    int GetAnimationSpeed() const { return m_animationSpeed; }
    int GetTransparency() const { return m_transparency; }
    bool GetSmallCaption() const { return m_smallCaption; }
    int GetAutoCloseTime() const { return m_autoCloseTime; }
    QString GetText() const;
    QString GetCaptionText() const;
    QPushButton* GetLinkButton() const { return m_link; }
    QToolButton* GetCloseButton() const { return m_close; }

    // Not owned; the frame that the link reveals. Null until set.
    QPointer<QWidget> m_pMainFrame;

signals:
    // The link asks for the main window, as the frame's own reveal does it.
    void revealMainWindowRequested();

protected:
    void leaveEvent(QEvent* event) override;

private:
    void StartClosing();
    void OnAnimationStep();
    void OnAutoCloseTimer();
    bool IsUnderPointer() const;
    QRect DefaultGeometry(const QSize& size) const;

    int m_animationType = Fade;
    int m_animationSpeed = 30;
    int m_transparency = 255;
    bool m_smallCaption = true;
    int m_autoCloseTime = 0;
    QRect m_anchor;
    int m_linkCommandId = 0;
    State m_state = State::NotCreated;
    int m_animationStep = 0;

    QWidget* m_caption = nullptr;
    QLabel* m_smallIcon = nullptr;
    QLabel* m_captionText = nullptr;
    QToolButton* m_close = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_link = nullptr;
    QTimer* m_animationTimer = nullptr;
    QTimer* m_autoCloseTimer = nullptr;
};
