#pragma once
// Helpers for the GUI tests: they run on a private Xvfb display with a real
// notification-area host (tests/gui/with-display.sh), find the tray icon the
// way a user sees it, click it through the X server, and save screenshots
// under the build folder for a person to look at.

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace gui_testing {

// Folder the screenshots go to (created on demand): <build>/screenshots.
QString ScreenshotDir();

// Saves a picture of the widget as <ScreenshotDir>/<name>.png; returns the path.
QString SaveScreenshot(QWidget* widget, const QString& name);

// Saves a picture of the whole screen (windows of other processes included).
QString SaveScreenScreenshot(const QString& name);

// Waits until the display's tray host has claimed the tray selection.
bool WaitForTrayHost(int timeoutMs = 60000);

// The screen rectangle of the first icon embedded in the tray host's panel
// (of any process), or an empty rectangle when none is.
QRect FindTrayIcon();

// Waits until an icon is embedded in the tray host and has stopped moving;
// returns its rectangle (empty on timeout).
QRect WaitForTrayIcon(int timeoutMs = 60000);

// Clicks the tray icon until `done` holds (a click can land while the host is
// still laying out its panel on a busy machine); false on timeout.
bool ClickTrayIconUntil(const std::function<bool()>& done, int button = 1, int timeoutMs = 60000);

// Moves the pointer over the rectangle's centre and clicks there, through the
// X server, as a user would. `button` is 1 (left), 2 (middle) or 3 (right).
bool ClickAt(const QRect& rect, int button = 1);

// Runs a program and returns its standard output ("" on failure or timeout).
QString RunTool(const QString& program, const QStringList& args, int timeoutMs = 30000);

}  // namespace gui_testing
