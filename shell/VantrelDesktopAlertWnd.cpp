/*
 * Builds the alert shown after a scan and runs its life from opening to closing.
 * ComposeDetectionAlert turns the document's current reader, browser and last scan report into
 * text and an icon id. ShowDetectionAlert applies fixed settings, and Create then builds the
 * widgets, places the window and starts it. The state goes from NotCreated through Appearing and
 * Shown to Closing: one repeating timer steps the opacity up or down, a single-shot timer starts
 * the closing, and close() with WA_DeleteOnClose frees the window. A file-wide list of open
 * alerts, added to in Create and pruned in the destructor, lets placement stack new alerts and
 * lets the link raise the others.
 */
#include "shell/VantrelDesktopAlertWnd.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/VantrelDoc.h"
#include "res/Resource.h"
#include "shell/DialogResources.h"

namespace {

// Steps of the fade, each taking the animation speed in milliseconds.
constexpr int kFadeSteps = 10;
// Pixels kept between the alert and the work area's edges.
constexpr int kScreenMargin = 4;
// Pixels between the alert and the anchor, and between stacked alerts.
constexpr int kGap = 4;

// Alerts still on screen, so that a new one is placed beside them instead of
// on top of them.
std::vector<CVantrelDesktopAlertWnd*>& OpenAlerts() {
    // Holds raw pointers, which stay valid only because each alert removes itself in its
    // destructor.
    static std::vector<CVantrelDesktopAlertWnd*> alerts;
    return alerts;
}

// A white cross, 10 by 10 logical pixels, drawn at the application's device pixel ratio so it
// stays sharp on high-density screens. The transparent background lets the caption's hover colour
// show through.
QPixmap CloseGlyph() {
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(10, 10) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(1.5, 1.5), QPointF(8.5, 8.5));
    painter.drawLine(QPointF(8.5, 1.5), QPointF(1.5, 8.5));
    return pixmap;
}

}  // namespace

// Only reads the document, so the result reflects its state at the moment of the call.
DetectionAlertContent ComposeDetectionAlert(CVantrelDoc& doc) {
    DetectionAlertContent content;
    content.text = L"Web Browser: ";
    const std::optional<CacheId> reader = doc.GetCurrentCacheId();
    // The browser that closed, by the table's name; a scan of a whole family
    // by the family's.
    const std::optional<std::size_t> browser = doc.GetCurrentBrowser();
    // Falls back to the family's name only when the document reports no current browser. With
    // browser index 2, for example, the row 2 name is used whatever the family.
    auto name = [&](const wchar_t* family) {
        return browser ? std::wstring(CBrowserTable::Rows()[*browser].name) : std::wstring(family);
    };
    if (reader == CacheId::IE) {  // Maxthon's scans read the same cache
        content.text += name(L"Internet Explorer");
        content.iconId = IDI_ALERT_IE;
    } else if (reader == CacheId::Mozilla) {
        content.text += name(L"Mozilla Firefox");
        content.iconId = IDI_ALERT_FIREFOX;
    } else if (reader == CacheId::Opera) {
        content.text += name(L"Opera");
        content.iconId = IDI_ALERT_OPERA;
    } else if (reader == CacheId::Chromium) {
        content.text += name(L"Chromium");
        content.iconId = IDI_ALERT_CHROMIUM;
    } else if (reader == CacheId::WebKit) {  // no icon of its own yet
        content.text += name(L"GNOME Web");
        content.iconId = IDI_ALERT_NONE;
    } else {  // no scan has run yet
        content.iconId = IDI_ALERT_NONE;
    }
    content.text += L"\n";
    content.text += L"Vantrel has detected the following:\n";
    // What the scan found new: the files a user has just watched, not every
    // file the cache still holds. Without a scan's report (none has run),
    // the sizes of the lists as they are now.
    std::size_t counts[3] = {doc.m_videoList.Size(), doc.m_soundList.Size(), doc.m_swfList.Size()};
    std::size_t seenBefore = 0;
    const std::optional<ScanReport> report = doc.LastScanReport();
    // The report is used only when it belongs to the reader named above. Otherwise the current
    // list sizes stay in place and seenBefore stays 0.
    if (report && reader && report->browser == *reader) {
        for (int c = 0; c < 3; ++c) counts[c] = report->fresh[c];
        seenBefore = report->SeenTotal();
    }
    // Zero counts are left out. For example, counts {3, 0, 1} with seenBefore 5 give a Video line
    // of 3, an SWF line of 1 and "and 5 seen before".
    if (const std::size_t n = counts[0]) content.text += L"\nVideo files      - " + std::to_wstring(n);
    if (const std::size_t n = counts[1]) content.text += L"\nSound files     - " + std::to_wstring(n);
    if (const std::size_t n = counts[2]) content.text += L"\nSWF files         - " + std::to_wstring(n);
    if (seenBefore > 0) content.text += L"\nand " + std::to_wstring(seenBefore) + L" seen before";
    return content;
}

CVantrelDesktopAlertWnd* CVantrelDesktopAlertWnd::ShowDetectionAlert(CVantrelDoc& doc, QWidget* mainFrame,
                                                                     const QRect& trayIcon) {
    // Returns before anything is allocated, so callers must allow for null.
    if (!doc.m_settings.m_showTrayMessage) return nullptr;

    // No owner keeps this pointer: Create parents it to mainFrame, and WA_DeleteOnClose frees it
    // when it closes.
    auto* alert = new CVantrelDesktopAlertWnd;
    alert->m_pMainFrame = mainFrame;
    alert->SetAnimationType(Fade);
    // 66 ms per step over kFadeSteps gives a fade of about 660 ms each way. Alpha 200 makes the
    // shown alert about 78% opaque, and it closes after 8 seconds.
    alert->SetAnimationSpeed(66);
    alert->SetTransparency(200);
    // A full caption: Create shows the caption's icon and title and gives it 3-pixel vertical
    // margins.
    alert->SetSmallCaption(false);
    alert->SetAutoCloseTime(8000);
    // Must come before Create, because DefaultGeometry reads the anchor there.
    alert->SetAnchor(trayIcon);

    const DetectionAlertContent content = ComposeDetectionAlert(doc);
    CVantrelDesktopAlertInfo info;
    info.icon = dialog_res::Pixmap(content.iconId, 32);
    info.text = QString::fromStdWString(content.text);
    info.linkText = dialog_res::String(IDS_ALERT_LINK);
    info.linkCommandId = ID_ALERT_LINK;

    // The caption icon and text are set after Create, since Create makes the labels that hold
    // them.
    alert->Create(mainFrame, info);
    alert->SetSmallIcon(dialog_res::Pixmap(IDR_MAINFRAME, 16));
    alert->SetCaptionText(dialog_res::String(IDS_ALERT_CAPTION));
    return alert;
}

CVantrelDesktopAlertWnd::CVantrelDesktopAlertWnd() {
    // Freed when it closes; never counts as the program's last window.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName("desktopAlert");

    // Both timers are children of the alert, so they go with it.
    m_animationTimer = new QTimer(this);
    connect(m_animationTimer, &QTimer::timeout, this, &CVantrelDesktopAlertWnd::OnAnimationStep);
    m_autoCloseTimer = new QTimer(this);
    // Single-shot; leaveEvent, OnAutoCloseTimer and SetAutoCloseTime restart it explicitly.
    m_autoCloseTimer->setSingleShot(true);
    connect(m_autoCloseTimer, &QTimer::timeout, this, &CVantrelDesktopAlertWnd::OnAutoCloseTimer);
}

CVantrelDesktopAlertWnd::~CVantrelDesktopAlertWnd() {
    auto& alerts = OpenAlerts();
    // Drops this pointer so that placement and the link never reach a freed alert.
    alerts.erase(std::remove(alerts.begin(), alerts.end(), this), alerts.end());
}

bool CVantrelDesktopAlertWnd::Create(QWidget* owner, const CVantrelDesktopAlertInfo& info, QPoint pos) {
    // A second Create on the same alert fails and changes nothing.
    if (m_state != State::NotCreated) return false;
    // A tool window of the owner: no taskbar entry, above the other windows,
    // and it never takes the keyboard focus from what the user is typing in.
    setParent(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // Kept for the link's click handler, which reads it when clicked.
    m_linkCommandId = info.linkCommandId;

    // The selectors depend on the object names given to this widget, the caption and the link;
    // renaming one loses its styling.
    setStyleSheet(
        "#desktopAlert { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dbe8f8);"
        " border: 1px solid #5578a8; }"
        "#alertCaption { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5d8fd3, stop:1 #2f5f9f); }"
        "#alertCaption QLabel { color: white; font-weight: bold; }"
        "#alertCaption QToolButton { border: none; padding: 2px; }"
        "#alertCaption QToolButton:hover { background: #c6453c; }"
        "#alertLink { border: none; color: #1550b0; text-decoration: underline; text-align: left; padding: 0; }"
        "#alertLink:hover { color: #d0461c; }");
    // Lets this plain QWidget subclass paint the stylesheet's background and border.
    setAttribute(Qt::WA_StyledBackground);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    m_caption = new QWidget(this);
    m_caption->setObjectName("alertCaption");
    m_caption->setAttribute(Qt::WA_StyledBackground);
    auto* captionRow = new QHBoxLayout(m_caption);
    // A small caption gets 1-pixel vertical margins and neither icon nor title, which leaves only
    // the close button.
    captionRow->setContentsMargins(6, m_smallCaption ? 1 : 3, 3, m_smallCaption ? 1 : 3);
    captionRow->setSpacing(6);
    m_smallIcon = new QLabel(m_caption);
    m_captionText = new QLabel(m_caption);
    m_smallIcon->setVisible(!m_smallCaption);
    m_captionText->setVisible(!m_smallCaption);
    m_close = new QToolButton(m_caption);
    m_close->setObjectName("alertClose");
    m_close->setIcon(CloseGlyph());
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setCursor(Qt::ArrowCursor);
    // The close button goes through the same fade-out as auto-closing.
    connect(m_close, &QToolButton::clicked, this, &CVantrelDesktopAlertWnd::StartClosing);
    captionRow->addWidget(m_smallIcon);
    captionRow->addWidget(m_captionText, 1);
    captionRow->addWidget(m_close);
    outer->addWidget(m_caption);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(10, 10, 14, 10);
    body->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setPixmap(info.icon);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    body->addWidget(m_icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    m_text = new QLabel(this);
    // Plain text, so names read from the document are never taken as markup; the newlines from
    // ComposeDetectionAlert break the lines.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(info.text);
    column->addWidget(m_text);
    m_link = new QPushButton(info.linkText, this);
    m_link->setObjectName("alertLink");
    m_link->setFlat(true);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setFocusPolicy(Qt::NoFocus);
    connect(m_link, &QPushButton::clicked, this, [this] { OnClickLinkButton(m_linkCommandId); });
    column->addWidget(m_link, 0, Qt::AlignLeft);
    body->addLayout(column, 1);
    outer->addLayout(body);

    // adjustSize takes the layout's preferred size, at least 300 pixels wide, and that size is
    // what DefaultGeometry places.
    setMinimumWidth(300);
    adjustSize();
    if (pos == QPoint(-1, -1)) {
        setGeometry(DefaultGeometry(size()));
    } else {
        move(pos);
    }
    // From here on, alerts placed later stack beside this one.
    OpenAlerts().push_back(this);

    m_state = State::Appearing;
    m_animationStep = 0;
    // The fade-in starts fully transparent; the state becomes Shown only when OnAnimationStep
    // reaches kFadeSteps.
    if (m_animationType == Fade) {
        setWindowOpacity(0.0);
        // Keeps the interval at least 1 ms even for a zero or negative speed.
        m_animationTimer->start(std::max(1, m_animationSpeed));
    } else {
        // Without a fade the alert appears at once at its set transparency, and the auto-close
        // countdown starts here.
        setWindowOpacity(m_transparency / 255.0);
        m_state = State::Shown;
        if (m_autoCloseTime > 0) m_autoCloseTimer->start(m_autoCloseTime);
    }
    show();
    return true;
}

void CVantrelDesktopAlertWnd::SetSmallIcon(const QPixmap& icon) {
    // Before Create the label does not exist yet, so only the window icon is set.
    if (m_smallIcon) m_smallIcon->setPixmap(icon);
    setWindowIcon(icon);
}

void CVantrelDesktopAlertWnd::SetCaptionText(const QString& text) {
    if (m_captionText) m_captionText->setText(text);
    setWindowTitle(text);
}

QString CVantrelDesktopAlertWnd::GetText() const { return m_text ? m_text->text() : QString(); }

QString CVantrelDesktopAlertWnd::GetCaptionText() const { return m_captionText ? m_captionText->text() : QString(); }

void CVantrelDesktopAlertWnd::SetAutoCloseTime(int ms) {
    m_autoCloseTime = ms;
    // Earlier calls only store the value; the state change to Shown starts the timer.
    if (m_state != State::Shown) return;  // the timer starts once the alert is fully shown
    if (ms > 0) {
        m_autoCloseTimer->start(ms);
    } else {
        m_autoCloseTimer->stop();
    }
}

bool CVantrelDesktopAlertWnd::OnClickLinkButton(int /*commandId*/) {
    // With no frame to reveal, false is returned and the alert stays open.
    if (!m_pMainFrame) return false;
    emit revealMainWindowRequested();
    // The link has done what the alert was for: it goes, and the other
    // open alerts stay above the revealed window even where no window
    // manager keeps them on top.
    for (CVantrelDesktopAlertWnd* alert : OpenAlerts()) {
        if (alert != this) alert->raise();
    }
    StartClosing();
    return true;
}

void CVantrelDesktopAlertWnd::leaveEvent(QEvent* event) {
    // The pointer kept the alert open: give the user the full time again.
    if (m_state == State::Shown && m_autoCloseTime > 0) m_autoCloseTimer->start(m_autoCloseTime);
    QWidget::leaveEvent(event);
}

void CVantrelDesktopAlertWnd::StartClosing() {
    // Makes repeated calls harmless, such as a close click during the fade-out or the timer firing
    // at the same time.
    if (m_state == State::Closing) return;
    m_state = State::Closing;
    m_autoCloseTimer->stop();
    // Without a fade, close() at once, which also deletes the alert.
    if (m_animationType != Fade) {
        close();
        return;
    }
    // The fade-out always starts from the full step count, so a fade-in stopped at step 4 goes on
    // from step 9 downward.
    m_animationStep = kFadeSteps;
    m_animationTimer->start(std::max(1, m_animationSpeed));
}

void CVantrelDesktopAlertWnd::OnAnimationStep() {
    // Opacity is step / kFadeSteps of the set transparency; with alpha 200, step 5 gives 200/255 ×
    // 5/10, about 0.39.
    const qreal full = m_transparency / 255.0;
    if (m_state == State::Appearing) {
        ++m_animationStep;
        setWindowOpacity(full * m_animationStep / kFadeSteps);
        if (m_animationStep >= kFadeSteps) {
            m_animationTimer->stop();
            m_state = State::Shown;
            if (m_autoCloseTime > 0) m_autoCloseTimer->start(m_autoCloseTime);
        }
    } else if (m_state == State::Closing) {
        --m_animationStep;
        // The clamp keeps the opacity from going below zero.
        setWindowOpacity(full * std::max(0, m_animationStep) / kFadeSteps);
        if (m_animationStep <= 0) {
            m_animationTimer->stop();
            close();
        }
    } else {
        // A tick in any other state only stops the timer.
        m_animationTimer->stop();
    }
}

void CVantrelDesktopAlertWnd::OnAutoCloseTimer() {
    if (m_state != State::Shown) return;
    // Not while the user is looking at it with the pointer on it.
    if (IsUnderPointer()) {
        m_autoCloseTimer->start(m_autoCloseTime);
        return;
    }
    StartClosing();
}

bool CVantrelDesktopAlertWnd::IsUnderPointer() const {
    // Both rectangles are in global screen coordinates.
    return isVisible() && frameGeometry().contains(QCursor::pos());
}

QRect CVantrelDesktopAlertWnd::DefaultGeometry(const QSize& size) const {
    // The anchor's centre picks the screen. Without a valid anchor, or with no screen there, the
    // primary screen is used; with no screen at all, a fixed 1024 by 768 area.
    QScreen* screen = m_anchor.isValid() ? QGuiApplication::screenAt(m_anchor.center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect whole = screen ? screen->geometry() : area;

    // Grow away from the notification area: up from a bottom panel, down
    // from a top one. The panel itself may lie outside the work area.
    bool upwards = true;
    QRect rect(QPoint(0, 0), size);
    if (m_anchor.isValid() && whole.intersects(m_anchor)) {
        // An anchor in the lower half of the screen means a bottom panel. On a 1080-pixel-high
        // screen with the anchor centred at y 1060, the alert grows upward, its bottom kGap above
        // the lower of the anchor's top and the work area's bottom.
        upwards = m_anchor.center().y() >= whole.center().y();
        // The right edge lines up with the anchor's right, but goes no further right than
        // kScreenMargin inside the work area.
        rect.moveRight(std::min(m_anchor.right(), area.right() - kScreenMargin));
        if (upwards) {
            rect.moveBottom(std::min(m_anchor.top(), area.bottom()) - kGap);
        } else {
            rect.moveTop(std::max(m_anchor.bottom(), area.top()) + kGap);
        }
    } else {
        // Without a usable anchor, the bottom-right corner of the work area, inset by
        // kScreenMargin.
        rect.moveBottomRight(area.bottomRight() - QPoint(kScreenMargin, kScreenMargin));
    }
    rect.moveLeft(std::max(rect.left(), area.left()));
    // The max keeps the clamp's upper bound no lower than its lower bound when the alert is taller
    // than the work area.
    rect.moveTop(std::clamp(rect.top(), area.top(), std::max(area.top(), area.bottom() - rect.height())));

    // Beside the alerts already open rather than over them, while the screen
    // has room; after that they may overlap.
    const QRect base = rect;
    // Tries up to 32 places, each one alert height plus kGap further from the panel, and stops
    // early once a place leaves the work area.
    for (int tries = 0; tries < 32; ++tries) {
        const bool overlaps = std::any_of(OpenAlerts().begin(), OpenAlerts().end(), [&](CVantrelDesktopAlertWnd* other) {
            // Only visible alerts count, and the new alert itself is skipped.
            return other != this && other->isVisible() && other->frameGeometry().intersects(rect);
        });
        if (!overlaps) return rect;
        rect.translate(0, upwards ? -(rect.height() + kGap) : rect.height() + kGap);
        if (!area.contains(rect)) break;
    }
    // When no free place fits, the first place is used even though it overlaps.
    return base;
}
