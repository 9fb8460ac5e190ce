/*
 * Wraps a QSystemTrayIcon. Create sets the icon and a tooltip cut to kTipLength characters, then
 * shows it. RemoveIcon hides it at most once. Each activation becomes a notify signal carrying
 * IDI_TRAY and one of the class's mouse-event codes.
 */
#include "shell/SystemTray.h"

#include "res/Resource.h"

CSystemTray::CSystemTray(QObject* parent) : QObject(parent) {
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CSystemTray::OnActivated);
}

CSystemTray::~CSystemTray() { RemoveIcon(); }

bool CSystemTray::Create(QWidget* /*parent*/, const QString& tooltip, const QIcon& icon) {
    m_enabled = true;
    m_icon.setIcon(icon);
    m_icon.setToolTip(tooltip.left(kTipLength));
    // The icon object re-embeds itself whenever a notification area (re)appears,
    // so a missing or restarted one needs no handling here.
    m_icon.show();
    m_hidden = m_removed = false;
    // The icon is shown either way; the result only tells whether a notification area exists at
    // this moment.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CSystemTray::RemoveIcon() {
    // Before Create, or after an earlier removal, there is nothing to hide, so it reports success
    // without touching the icon.
    if (!m_enabled || m_removed) return true;
    m_icon.hide();
    m_hidden = m_removed = true;
    return true;
}

void CSystemTray::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger: emit notify(IDI_TRAY, kLeftButtonDown); break;
    case QSystemTrayIcon::Context: emit notify(IDI_TRAY, kRightButtonUp); break;
    case QSystemTrayIcon::DoubleClick: emit notify(IDI_TRAY, kLeftDoubleClick); break;
    case QSystemTrayIcon::MiddleClick: emit notify(IDI_TRAY, kMiddleButtonDown); break;
    // Unknown activations emit nothing.
    case QSystemTrayIcon::Unknown: break;
    }
}
