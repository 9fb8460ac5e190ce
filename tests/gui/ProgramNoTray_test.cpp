// The real program on a desktop without a notification area: it still runs,
// and a "Close" start still ends it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "support/TestSupport.h"

class ProgramNoTrayTest : public QObject {
    Q_OBJECT

private slots:
    void runsWithoutANotificationAreaAndCloseEndsIt() {
        testing_support::FakeHome home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.dir().path()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(home.cache()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.config()));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(VANTREL_PATH), {});
        QVERIFY(program.waitForStarted(60000));
        // The preview pane's first page is written once the window exists.
        QTRY_VERIFY_WITH_TIMEOUT(testing_support::FileExists(home.cache() + "/Vantrel/Preview.html"), 60000);
        QCOMPARE(program.state(), QProcess::Running);

        QProcess close;
        close.setProcessEnvironment(env);
        close.start(QStringLiteral(VANTREL_PATH), {"Close"});
        QVERIFY(close.waitForFinished(30000));
        QCOMPARE(close.exitCode(), 0);
        QVERIFY2(program.waitForFinished(30000), "Close did not end the program");
    }
};

QTEST_MAIN(ProgramNoTrayTest)
#include "ProgramNoTray_test.moc"
