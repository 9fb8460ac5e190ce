#pragma once
// The program's icon in the notification area. It does not interpret clicks:
// it reports each as the icon's id and the mouse event, and the main frame
// decides what a click does.

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

class QWidget;

class CSystemTray : public QObject {
    Q_OBJECT

public:
    // The mouse events the icon reports.
    static constexpr int kLeftButtonDown = 513;
    static constexpr int kRightButtonUp = 517;
    static constexpr int kLeftDoubleClick = 515;
    static constexpr int kMiddleButtonDown = 519;
    static constexpr int kTipLength = 127;

    explicit CSystemTray(QObject* parent = nullptr);
    ~CSystemTray() override;

    // Shows the icon. False when the desktop has no notification area now;
    // the icon then appears by itself once one comes.
    bool Create(QWidget* parent, const QString& tooltip, const QIcon& icon);
    // True when the icon is gone (or was never there).
    bool RemoveIcon();

    QString ToolTip() const { return m_icon.toolTip(); }
    bool IsShown() const { return !m_removed; }
    // Where the icon is on the screen; empty when the desktop does not say.
    QRect Geometry() const { return m_icon.geometry(); }

signals:
    void notify(int iconId, int mouseEvent);

private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon m_icon;
    bool m_enabled = false;
    bool m_hidden = true;
    bool m_removed = true;
};
