#include "GuiTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <algorithm>

namespace gui_testing {

QString ScreenshotDir() {
  const QString dir = QStringLiteral(VANTREL_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return dir;
}

QString SaveScreenshot(QWidget* widget, const QString& name) {
  const QString path = ScreenshotDir() + "/" + name + ".png";
  widget->grab().save(path);
  return path;
}

QString SaveScreenScreenshot(const QString& name) {
  const QString path = ScreenshotDir() + "/" + name + ".png";
  if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(path);
  return path;
}

bool WaitForTrayHost(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(100);
  }
  return true;
}

QString RunTool(const QString& program, const QStringList& args, int timeoutMs) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5000);
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The tray host (trayer) shows embedded icons inside its window named
// "panel"; `xwininfo -tree` lists windows with their nesting as indentation
// and each window's absolute position last ("WxH+x+y  +X+Y").
QRect FindTrayIcon() {
  const QString tree = RunTool("xwininfo", {"-root", "-tree"});
  const QStringList lines = tree.split('\n');
  static const QRegularExpression geometry(R"((\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
  int panelIndent = -1;
  for (const QString& line : lines) {
    static const QRegularExpression nonBlank("\\S");
    const int leading = int(line.indexOf(nonBlank));
    if (leading < 0) continue;
    if (panelIndent < 0) {
      if (line.contains(R"(("panel" "trayer"))")) panelIndent = leading;
      continue;
    }
    if (leading <= panelIndent) break;  // left the panel's subtree
    const auto match = geometry.match(line);
    if (!match.hasMatch()) continue;
    const int w = match.captured(1).toInt(), h = match.captured(2).toInt();
    if (w < 8 || h < 8) continue;  // the host's own 1x1 helper windows
    return QRect(match.captured(3).toInt(), match.captured(4).toInt(), w, h);
  }
  return {};
}

// The host lays its panel out again after each embedding (it grows from the
// screen edge), so an icon is only where it was found once it stopped moving.
QRect WaitForTrayIcon(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QRect last;
  int steady = 0;
  for (;;) {
    const QRect rect = FindTrayIcon();
    steady = (!rect.isEmpty() && rect == last) ? steady + 1 : 0;
    last = rect;
    if (steady >= 3) return rect;
    if (deadline.hasExpired()) return {};
    QTest::qWait(200);
  }
}

bool ClickTrayIconUntil(const std::function<bool()>& done, int button, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    const QRect rect = WaitForTrayIcon(int(std::max<qint64>(deadline.remainingTime(), 1)));
    if (rect.isEmpty()) return false;
    ClickAt(rect, button);
    QDeadlineTimer settle(5000);
    while (!settle.hasExpired()) {
      if (done()) return true;
      QTest::qWait(50);
    }
  }
  return done();
}

bool ClickAt(const QRect& rect, int button) {
  const QPoint centre = rect.center();
  QProcess process;
  process.start("xdotool", {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()),
                            "click", QString::number(button)});
  // Keep the event loop running: the clicked window may be ours.
  QDeadlineTimer deadline(30000);
  while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QTest::qWait(20);
    process.waitForFinished(0);
  }
  return process.state() == QProcess::NotRunning && process.exitCode() == 0;
}

}  // namespace gui_testing
