// Two real processes of the program: forwarding of "AddItem" starts, replacement of a
// running window, and what the running window does with a bad message.
#include "app/instancehandoff.h"
#include "common/util/desktoputil.h"
#include "common/json/jsontree.h"
#include "common/settings/settingkeys.h"
#include "common/settings/settings.h"
#include "platform/instancechannel.h"
#include "platform/processtable.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <random>


namespace {

const QString kProgram = QStringLiteral(ZORVIK_BINARY_DIR "/zorvik");

class InstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from no running window and no recorded one.
        for (const char *name : {"AppPID", "AppHandle", "RetAddjson", "SendFile"})
            SettingValue(QString::fromLatin1(name), QString());
    }

    void TearDown() override
    {
        for (QProcess *p : m_started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        // The windows started the aria2c service of this test's installation.
        for (qint64 pid : ProcessTable::pidsRunning(aria2Path()))
            ProcessTable::signalIfRuns(pid, aria2Path(), ProcessTable::Signal::Terminate);
    }

    static QString aria2Path()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Zorvik/aria2c";
    }
    static QString logDir()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Zorvik/Logs";
    }

    // The links the saved download records name.
    static QSet<QString> recordedLinks()
    {
        JsonNode records;
        QSet<QString> links;
        if (records.loadFile(logDir() + "/RpcListData.json"))
            for (int i = 0; i < records.size(); ++i)
                links.insert(records.at(i).text("uri"));
        return links;
    }

    QProcess *start(const QStringList &args, bool keepErrors = false, const QString &program = kProgram)
    {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
        m_started << p;
        return p;
    }

    // A window that is up: it recorded its pid and listens for later starts.
    QProcess *startWindow(const QStringList &args = {}, const QString &program = kProgram)
    {
        QProcess *p = start(args, false, program);
        const QString pid = QString::number(p->processId());
        EXPECT_TRUE(testenv::pollUntil([&] {
            return SettingValue("AppPID") == pid && QFile::exists(InstanceServer::socketPath());
        })) << "window did not come up";
        return p;
    }

    // A start that must end by itself.
    int runToEnd(const QStringList &args)
    {
        QProcess *p = start(args);
        EXPECT_TRUE(p->waitForFinished(15000));
        return p->exitCode();
    }

    QList<QProcess *> m_started;
};

} // namespace

TEST_F(InstanceTest, ForwardsFilesInOrderAndALaterListReplacesIt)
{
    QProcess *window = startWindow();
    EXPECT_EQ(runToEnd({"AddItem", "/tmp/a b.torrent", "magnet:?xt=urn:btih:abc", "/tmp/c"}), 0);
    EXPECT_TRUE(testenv::pollUntil([] { return !setting::LastForwardedList.value().isEmpty(); }));
    EXPECT_EQ(setting::LastForwardedList.value(),
              R"({"0":"/tmp/a b.torrent","1":"magnet:?xt=urn:btih:abc","2":"/tmp/c"})");

    // Local files handed over as file:// URLs by a file manager arrive as paths.
    EXPECT_EQ(runToEnd({"AddItem", "file:///tmp/x%20y.torrent"}), 0);
    EXPECT_TRUE(testenv::pollUntil([] { return setting::LastForwardedList.value() == R"({"0":"/tmp/x y.torrent"})"; }))
        << setting::LastForwardedList.value().toStdString();
    EXPECT_EQ(window->state(), QProcess::Running);
}

TEST_F(InstanceTest, AddItemAloneSendsNothing)
{
    QProcess *window = startWindow();
    EXPECT_EQ(runToEnd({"AddItem"}), 0);
    QThread::msleep(300);
    EXPECT_TRUE(setting::LastForwardedList.value().isEmpty());
    EXPECT_EQ(window->state(), QProcess::Running);
}

TEST_F(InstanceTest, OtherLetterCaseReplacesTheRunningWindow)
{
    QProcess *old = startWindow();
    QProcess *replacement = startWindow({"additem", "/tmp/x"});
    // Asked to close, the old window ended by itself, not by a kill.
    EXPECT_TRUE(old->waitForFinished(10000));
    EXPECT_EQ(old->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old->exitCode(), 0);
    EXPECT_EQ(replacement->state(), QProcess::Running);
    EXPECT_EQ(SettingValue("AppPID"), QString::number(replacement->processId()));
    // The new window now receives the forwarded lists.
    EXPECT_EQ(runToEnd({"AddItem", "/tmp/after"}), 0);
    EXPECT_TRUE(testenv::pollUntil([] { return setting::LastForwardedList.value() == R"({"0":"/tmp/after"})"; }));
}

TEST_F(InstanceTest, AStoredPidOfAnotherProgramIsNeverEnded)
{
    QProcess *window = startWindow();
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted());
    SettingValue("AppPID", QString::number(sleeper.processId()));

    QProcess *second = startWindow();
    EXPECT_TRUE(window->waitForFinished(10000));
    EXPECT_EQ(window->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sleeper.state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);
    sleeper.kill();
    sleeper.waitForFinished();
}

TEST_F(InstanceTest, AnUpgradedWindowThatDoesNotAnswerIsEndedAndReplaced)
{
    // The program file is replaced while the window runs, and the window hangs.
    const QString program = testenv::freshDir("upgrade") + "/zorvik";
    ASSERT_TRUE(QFile::copy(kProgram, program));
    QProcess *old = startWindow({}, program);
    const qint64 oldPid = old->processId();
    ASSERT_TRUE(QFile::remove(program));
    ASSERT_TRUE(QFile::copy(kProgram, program));
    ASSERT_TRUE(ProcessTable::exePath(oldPid).endsWith(" (deleted)"));
    ASSERT_EQ(::kill(pid_t(oldPid), SIGSTOP), 0);

    QProcess *replacement = startWindow({}, program);
    EXPECT_TRUE(old->waitForFinished(10000));
    EXPECT_EQ(old->exitStatus(), QProcess::CrashExit);  // ended, since it could not answer
    EXPECT_EQ(replacement->state(), QProcess::Running);
    EXPECT_EQ(SettingValue("AppPID"), QString::number(replacement->processId()));
}

TEST_F(InstanceTest, AHolderThatCannotBeEndedKeepsASecondWindowFromOpening)
{
    // The lock is held by a process that is not this program (here the test): it cannot
    // be asked to close, and it must not be killed.
    QLockFile lock(InstanceLockPath("Zorvikindex"));
    ASSERT_TRUE(lock.tryLock(0));
    QFile::remove(InstanceServer::socketPath());
    QProcess *second = start({}, true);
    second->setReadChannel(QProcess::StandardError);
    QString said;
    ASSERT_TRUE(testenv::pollUntil([&] {
        second->waitForReadyRead(100);
        said += QString::fromUtf8(second->readAll());
        return said.contains(QStringLiteral("无法结束它")) || second->state() == QProcess::NotRunning;
    }));
    EXPECT_TRUE(said.contains(QStringLiteral("Zorvik 已在运行 (进程 %1)").arg(QCoreApplication::applicationPid())))
        << said.toStdString();
    // No window came up beside the running one: nothing recorded, nothing listening.
    EXPECT_TRUE(SettingValue("AppPID").isEmpty());
    EXPECT_FALSE(QFile::exists(InstanceServer::socketPath()));
    // The start ends with the message (its box is still open here, it is closed by force).
    second->kill();
}

TEST_F(InstanceTest, InvalidJsonLeavesTheQueueAndSettingsAlone)
{
    QProcess *window = startWindow();
    ASSERT_EQ(runToEnd({"AddItem", "/tmp/kept"}), 0);
    ASSERT_TRUE(testenv::pollUntil([] { return setting::LastForwardedList.value() == R"({"0":"/tmp/kept"})"; }));

    // Refused, and the sender hears why.
    const InstanceAnswer bad = DeliverToRunningInstance("{not json");
    EXPECT_EQ(bad.outcome, InstanceAnswer::Outcome::Refused);
    EXPECT_EQ(bad.taken, 0);
    EXPECT_FALSE(bad.reason.isEmpty());
    EXPECT_FALSE(SendToRunningInstance("[\"an array\"]"));
    QThread::msleep(500);
    EXPECT_EQ(setting::LastForwardedList.value(), R"({"0":"/tmp/kept"})");
    EXPECT_EQ(window->state(), QProcess::Running);
}

TEST_F(InstanceTest, ARunningInstanceWithoutWindowGetsNothing)
{
    // The instance lock is held (here by the test) but no window is recorded or listening.
    QLockFile lock(InstanceLockPath("Zorvikindex"));
    ASSERT_TRUE(lock.tryLock(0));
    // The start keeps trying for a while, then fails loudly: the items were not added.
    for (const QString &handle : {QString(), QString("12345")}) {
        SettingValue("AppHandle", handle);
        QElapsedTimer clock;
        clock.start();
        QProcess *p = start({"AddItem", "/tmp/nowhere"}, true);
        ASSERT_TRUE(p->waitForFinished(15000));
        EXPECT_EQ(p->exitCode(), 1);
        EXPECT_GE(clock.elapsed(), ForwardRetryMs);
        EXPECT_TRUE(QString::fromUtf8(p->readAllStandardError()).contains(QStringLiteral("未添加")));
        EXPECT_TRUE(setting::LastForwardedList.value().isEmpty());
    }
    EXPECT_EQ(runToEnd({"AddItem"}), 0);  // nothing asked for, nothing failed
}

TEST_F(InstanceTest, AFirstStartWithAddItemQueuesItsFilesAndOpensTheWindow)
{
    QProcess *window = startWindow({"AddItem", "/tmp/first.torrent"});
    EXPECT_EQ(window->state(), QProcess::Running);
    // Its own files were not forwarded anywhere.
    EXPECT_TRUE(setting::LastForwardedList.value().isEmpty());
}

TEST_F(InstanceTest, TheWindowStartsTheServiceAndTheNextRunFindsItAgain)
{
    QProcess *window = startWindow();
    // The start-up job records the start when the service answers; only the service
    // runs the installation's aria2c then (the version probe has ended).
    ASSERT_TRUE(testenv::pollUntil([] { return SettingValue("ForceStart").toLongLong() > 0; }));
    QList<qint64> services;
    ASSERT_TRUE(testenv::pollUntil([&] { return (services = ProcessTable::pidsRunning(aria2Path())).size() == 1; }));
    window->terminate();  // a normal close: the service keeps running
    ASSERT_TRUE(window->waitForFinished(10000));
    EXPECT_TRUE(ProcessTable::isAlive(services[0]));

    startWindow();
    QThread::msleep(3000);  // the start-up job has run by now
    EXPECT_EQ(ProcessTable::pidsRunning(aria2Path()), services);
}

TEST_F(InstanceTest, LinksTakenSurviveKillsOfTheWindowAtRandomMoments)
{
    QProcess *window = startWindow();
    ASSERT_TRUE(testenv::pollUntil([] { return SettingValue("ForceStart").toLongLong() > 0; }));
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Every other round, the window is killed at any moment from the start of the forward
    // on (before, while or after it takes the links); else soon after it said it took
    // them, before or while it adds them.
    std::uniform_int_distribution<int> anyMomentMs(0, 2500);
    std::uniform_int_distribution<int> soonAfterMs(0, 1000);
    QStringList taken;
    for (int round = 0; round < 6; ++round) {
        QStringList links;
        for (int i = 0; i < 3; ++i)
            links << QStringLiteral("http://127.0.0.1:9/round%1-%2.bin").arg(round).arg(i);
        QProcess *forward = start(QStringList{"AddItem"} + links);
        if (round % 2 == 0) {
            QThread::msleep(anyMomentMs(random));
        } else {
            ASSERT_TRUE(forward->waitForFinished(40000));
            ASSERT_EQ(forward->exitCode(), 0) << "a window that runs takes the links";
            QThread::msleep(soonAfterMs(random));
        }
        window->kill();
        ASSERT_TRUE(window->waitForFinished(10000));
        // The start ends with the window's answer, or, when it found no window any more,
        // becomes the window itself.
        const QString forwardPid = QString::number(forward->processId());
        ASSERT_TRUE(testenv::pumpUntil(
            [&] {
                return forward->state() == QProcess::NotRunning
                       || (SettingValue("AppPID") == forwardPid && QFile::exists(InstanceServer::socketPath()));
            },
            40000));
        if (forward->state() == QProcess::NotRunning) {
            // Exit 0 is the window's word that it kept them.
            if (forward->exitStatus() == QProcess::NormalExit && forward->exitCode() == 0)
                taken << links;
            window = startWindow();
        } else {
            // A window keeps its own command line's links before it records itself.
            taken << links;
            window = forward;
        }
    }
    // The last window adds what the killed ones kept; nothing taken is missing.
    QSet<QString> recorded;
    testenv::pollUntil(
        [&] {
            recorded = recordedLinks();
            for (const QString &link : std::as_const(taken))
                if (!recorded.contains(link))
                    return false;
            return true;
        },
        60000);
    QStringList lost;
    for (const QString &link : std::as_const(taken))
        if (!recorded.contains(link))
            lost << link;
    EXPECT_TRUE(lost.isEmpty()) << "seed " << seed << ", lost: " << lost.join(' ').toStdString();
    // Added links leave the pending file.
    EXPECT_TRUE(testenv::pollUntil([] {
        JsonNode pending;
        return !QFile::exists(logDir() + "/PendingAdd.json")
               || (pending.loadFile(logDir() + "/PendingAdd.json") && pending.isEmpty());
    }));
    EXPECT_EQ(window->state(), QProcess::Running);
}

TEST_F(InstanceTest, AStartWhoseItemsAreNotAllTakenFailsAndNamesTheRest)
{
    // A window (here the test) that keeps only the first item.
    QLockFile lock(InstanceLockPath("Zorvikindex"));
    ASSERT_TRUE(lock.tryLock(0));
    SettingValue("AppHandle", "1");
    InstanceServer server;
    server.setMessageHandler([](const QString &) { return InstanceAnswer::refused(1, QStringLiteral("没有空间")); });
    ASSERT_TRUE(server.listen());
    QProcess *p = start({"AddItem", "/tmp/kept-one", "/tmp/left-two", "/tmp/left-three"}, true);
    ASSERT_TRUE(testenv::pumpUntil([&] { return p->state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(p->exitCode(), 1);
    const QString said = QString::fromUtf8(p->readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("只收下了前 1 项, 以下 2 项未添加 (没有空间)"))) << said.toStdString();
    EXPECT_TRUE(said.contains("/tmp/left-two") && said.contains("/tmp/left-three")) << said.toStdString();
    EXPECT_FALSE(said.contains("/tmp/kept-one")) << said.toStdString();
}
