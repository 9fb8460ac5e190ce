// The test display itself: the tray host embeds a tray icon where the helpers
// find it, and a click through the X server reaches the icon. Every tray test
// of the program relies on this.
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QPixmap>

#include "GuiTestSupport.h"

class TrayHostTest : public QObject {
  Q_OBJECT
 private slots:
  void iconIsEmbeddedFoundAndClickable() {
    QVERIFY(gui_testing::WaitForTrayHost());
    QVERIFY(gui_testing::FindTrayIcon().isEmpty());

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon icon{QIcon(pixmap)};
    QSignalSpy activated(&icon, &QSystemTrayIcon::activated);
    icon.show();

    QVERIFY2(!gui_testing::WaitForTrayIcon().isEmpty(), "no icon embedded in the tray host");
    QVERIFY(gui_testing::ClickTrayIconUntil([&] { return !activated.isEmpty(); }));
    QCOMPARE(activated.first().first().value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Trigger);

    icon.hide();
    QTRY_VERIFY_WITH_TIMEOUT(gui_testing::FindTrayIcon().isEmpty(), 30000);
  }
};

QTEST_MAIN(TrayHostTest)
#include "TrayHost_test.moc"
