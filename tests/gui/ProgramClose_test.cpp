// The real program's ways out. A "Close" start and the signals that ask a
// program to end (the end of the desktop session sends SIGTERM) all take
// the Exit path: the work folder is emptied of what the program wrote, the
// layout is saved, the exit code is 0. What an earlier run left because it
// was killed goes at the next run, the user's files stay. A single-instance
// lock that another user can get in the way of stops the start with a
// message, never lets a second instance run.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DesktopFixture.h"
#include "support/TestSupport.h"

namespace {

constexpr int kWait = 60000;
constexpr char kEarlierRun[] = "--be-an-earlier-run-then-die";

// The names in a folder, sorted; hidden ones left out when asked.
std::vector<std::string> Names(const std::string& folder, bool hidden = true) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename();
        if (hidden || name[0] != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The program's preview copies: what it wrote besides its page.
std::vector<std::string> Copies(const std::string& work) {
    std::vector<std::string> names = Names(work, false);
    names.erase(std::remove(names.begin(), names.end(), "Preview.html"), names.end());
    return names;
}

// An earlier run, in a process of its own: the document the program builds,
// over the cache in the home it is given, previews a video of the block
// files, whose copy lands in the work folder; then the run is killed where
// it stands, as a crash or SIGKILL would end it.
int BeAnEarlierRunThenDie() {
    testing_support::MemoryProfile profile;
    auto* doc = new CVantrelDoc(profile, L"");  // never destroyed: the run never ends its way
    doc->StartMozillaScan();
    doc->WaitForScan();
    const CVantrelElement* flv = nullptr;
    for (const auto& item : doc->m_videoList.Items()) {
        if (item->GetEntry() && item->GetEntry()->m_type == CT_FLV) flv = item.get();
    }
    if (!flv) return 3;
    doc->PreviewElement(*flv);
    const std::string work = testing_support::Narrow(doc->m_tempFolder);
    for (int i = 0; i < 600 && Copies(work).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Copies(work).empty()) return 4;
    ::kill(::getpid(), SIGKILL);
    return 5;
}

}  // namespace

class ProgramCloseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing_support::FakeHome> home;

    std::string Work() const { return home->cache() + "/Vantrel"; }

    QProcessEnvironment Env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home->dir().path()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(home->cache()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home->config()));
        env.insert("WINEPREFIX", QString::fromStdString(home->dir().Sub("wine")));
        return env;
    }

    std::unique_ptr<QProcess> Start(const QStringList& args, const QProcessEnvironment& env) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VANTREL_PATH), args);
        p->waitForStarted(kWait);
        return p;
    }

    // A start that must end by itself: its exit code, -1 when it did not.
    int RunToEnd(const QStringList& args, const QProcessEnvironment& env, QString* errors = nullptr) {
        auto p = Start(args, env);
        const bool ended = p->waitForFinished(30000);
        if (errors) *errors = QString::fromLocal8Bit(p->readAllStandardError());
        if (!ended) {
            p->kill();
            p->waitForFinished();
            return -1;
        }
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    // Which preview page is there: its inode and change time (an inode may
    // be used again at once for the next file); empty when there is none.
    std::string Page() const {
        struct stat st {};
        if (::stat((Work() + "/Preview.html").c_str(), &st) != 0) return {};
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    }

    // The program, started and past the making of its window: the preview
    // pane's first page is written (a new one, not one left from before).
    std::unique_ptr<QProcess> StartRunning(const QProcessEnvironment& env) {
        const std::string before = Page();
        auto p = Start({}, env);
        QDeadlineTimer deadline(kWait);
        for (std::string now; ((now = Page()).empty() || now == before) && !deadline.hasExpired() &&
                              p->state() == QProcess::Running;)
            QTest::qWait(100);
        return p;
    }

    static void Stop(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.kill();
        p.waitForFinished(kWait);
    }

    // The program ended through Exit: on its own, with code 0, the layout
    // saved on the way out and nothing of its own left in the work folder.
    void VerifyEndedItsOwnWay(QProcess& program, const std::vector<std::string>& usersFiles) {
        QVERIFY2(program.state() == QProcess::NotRunning || program.waitForFinished(kWait), "the program did not end");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const std::string conf = testing_support::ReadFileBytes(home->config() + "/Telvorn Software/Vantrel.conf");
        QVERIFY2(conf.find("WindowGeometry=") != std::string::npos, conf.c_str());
        QCOMPARE(Names(Work()), usersFiles);
    }

private slots:
    void init() { home = std::make_unique<testing_support::FakeHome>(); }
    void cleanup() { home.reset(); }

    void eachWayOutTakesTheExitPath_data() {
        QTest::addColumn<int>("signal");  // 0: a "Close" start
        QTest::newRow("Close") << 0;
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void eachWayOutTakesTheExitPath() {
        QFETCH(int, signal);
        testing_support::MakeFolders(Work());
        testing_support::WriteFileBytes(Work() + "/notes.txt", "the user's");
        auto program = StartRunning(Env());
        QVERIFY(testing_support::FileExists(Work() + "/Preview.html"));
        QCOMPARE(program->state(), QProcess::Running);

        if (signal == 0) {
            QString errors;
            QCOMPARE(RunToEnd({"Close"}, Env(), &errors), 0);
            QVERIFY2(errors.isEmpty(), qPrintable(errors));  // asked, not signalled
        } else {
            QCOMPARE(::kill(static_cast<pid_t>(program->processId()), signal), 0);
        }
        VerifyEndedItsOwnWay(*program, {"notes.txt"});
        QCOMPARE(testing_support::ReadFileBytes(Work() + "/notes.txt"), std::string("the user's"));
        Stop(*program);
    }

    void closeWithNothingRunningSaysSo() {
        QString errors;
        QCOMPARE(RunToEnd({"Close"}, Env(), &errors), 1);
        QVERIFY2(errors.contains("not running"), qPrintable(errors));
        // A second "Close" start meanwhile found nothing either: no lock is left held.
        QCOMPARE(RunToEnd({"Close"}, Env()), 1);
    }

    void whatAKilledRunLeftGoesAtTheNextRunAndTheUsersFilesStay() {
        desktop_testing::WriteSmallFirefoxCache(*home);
        QProcess earlier;
        earlier.setProcessEnvironment(Env());
        earlier.setProcessChannelMode(QProcess::ForwardedChannels);
        earlier.start(QCoreApplication::applicationFilePath(), {kEarlierRun});
        QVERIFY(earlier.waitForFinished(kWait));
        QCOMPARE(earlier.exitStatus(), QProcess::CrashExit);  // killed, code 3 to 5 would say why not
        const std::vector<std::string> left = Copies(Work());
        QVERIFY2(!left.empty(), "the earlier run left no copy");
        QVERIFY(testing_support::FileExists(Work() + "/Preview.html"));

        // The user's own file, of a name the program could have chosen too.
        testing_support::WriteFileBytes(Work() + "/2.flv", "the user's");
        const std::string earlierPage = Page();
        auto program = StartRunning(Env());
        QVERIFY(!Page().empty() && Page() != earlierPage);
        // Gone already at the start.
        for (const std::string& name : left) QVERIFY2(!testing_support::FileExists(Work() + "/" + name), name.c_str());
        QCOMPARE(RunToEnd({"Close"}, Env()), 0);
        VerifyEndedItsOwnWay(*program, {"2.flv"});
        QCOMPARE(testing_support::ReadFileBytes(Work() + "/2.flv"), std::string("the user's"));
        Stop(*program);
    }

    void aLockPlaceAnotherUserTookStopsTheStartWithAMessage() {
        if (::geteuid() != 0) QSKIP("only root can make a file of another user");
        testing_support::TempDir temp;
        const std::string uid = std::to_string(::getuid());
        // Without a runtime folder the lock goes into the shared temp
        // folder, where another user made the names first.
        for (const std::string& name : {"VANTREL-" + uid, "vantrel-" + uid}) {
            testing_support::WriteFileBytes(temp.Sub(name), "");
            QCOMPARE(::chown(temp.Sub(name).c_str(), 65534, 65534), 0);
        }
        QProcessEnvironment env = Env();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", QString::fromStdString(temp.path()));

        QString errors;
        QCOMPARE(RunToEnd({}, env, &errors), 2);
        QVERIFY2(errors.contains(QString::fromStdString(temp.Sub("vantrel-" + uid))), qPrintable(errors));
        QCOMPARE(RunToEnd({"Close"}, env, &errors), 2);
        QVERIFY2(errors.contains(QString::fromStdString(temp.Sub("vantrel-" + uid))), qPrintable(errors));
        QVERIFY(!testing_support::FileExists(Work() + "/Preview.html"));  // it never got as far as its window

        // Once the place is free the lock is made there, private, and
        // "Close" reaches the instance through it.
        for (const std::string& name : {"VANTREL-" + uid, "vantrel-" + uid}) ::unlink(temp.Sub(name).c_str());
        auto program = StartRunning(env);
        QCOMPARE(program->state(), QProcess::Running);
        QCOMPARE(RunToEnd({}, env), 0);  // a second start ends at once
        QCOMPARE(program->state(), QProcess::Running);
        struct stat st {};
        QCOMPARE(::lstat(temp.Sub("vantrel-" + uid).c_str(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, 0700u);
        QCOMPARE(RunToEnd({"Close"}, env), 0);
        VerifyEndedItsOwnWay(*program, {});
        // Its socket went with it; the lock's file stays for the next start.
        QCOMPARE(Names(temp.Sub("vantrel-" + uid)), std::vector<std::string>{"VANTREL"});
        Stop(*program);
    }
};

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kEarlierRun) == 0) return BeAnEarlierRunThenDie();
    QApplication app(argc, argv);
    ProgramCloseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProgramClose_test.moc"
