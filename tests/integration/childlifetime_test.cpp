// Children die with the program that started them, also when it is killed with no time to
// end them; the aria2c service and commands meant to outlive the program keep running.
#include "common/settings/settings.h"
#include "platform/processtable.h"
#include "support/testenv.h"
#include "support/testprocesses.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// SIGKILL: the program gets no chance to end anything itself.
void killHard(QProcess &program)
{
    ::kill(pid_t(program.processId()), SIGKILL);
    // Waiting also reaps the process. A failing ASSERT leaves only this helper; the calling test
    // goes on.
    ASSERT_TRUE(program.waitForFinished(10000));
}

} // namespace

// Each round starts a helper program that prints the pid of its own child, kills the helper, and
// then checks whether that child is still there.
TEST(ChildLifetime, AChildDiesWithAKilledProgramUnlessMeantToOutliveIt)
{
    struct Case
    {
        const char *mode;
        bool diesWithProgram;
    };
    const Case cases[] = {
        {"main", true},
        {"worker", true},   // started from a thread other than the main one
        {"outlives", false},  // the shutdown command
    };
    for (const Case &c : cases) {
        QProcess holder;
        holder.start(QStringLiteral(ZORVIK_TEST_HELPER_DIR "/child_holder"), {QString::fromLatin1(c.mode)});
        ASSERT_TRUE(holder.waitForStarted()) << c.mode;
        // A complete line is awaited, so that a pid that has arrived only in part is not parsed.
        ASSERT_TRUE(testenv::pollUntil([&] {
            holder.waitForReadyRead(100);
            return holder.canReadLine();
        })) << c.mode;
        const qint64 child = holder.readLine().trimmed().toLongLong();
        ASSERT_GT(child, 0) << c.mode;
        // Declared as soon as the pid is known, so the child is cleaned up on every way out of the
        // round, including a failed ASSERT.
        testprocess::GroupKiller cleanup{child};
        ASSERT_TRUE(testprocess::processAlive(child)) << c.mode;

        killHard(holder);
        if (c.diesWithProgram) {
            EXPECT_TRUE(testprocess::waitGone(child, 10000)) << c.mode << ": the child outlived the killed program";
        } else {
            // Survival can only be shown by waiting: half a second gives a wrongly tied child time
            // to die.
            QThread::msleep(500);
            EXPECT_TRUE(testprocess::processAlive(child)) << c.mode << ": the child died with the program";
        }
    }
}

TEST(ChildLifetime, TheServiceKeepsRunningWhenTheWindowIsKilled)
{
    for (const char *name : {"AppPID", "AppHandle", "RetAddjson", "SendFile"})
        SettingValue(QString::fromLatin1(name), QString());
    const QString aria2 =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zorvik/aria2c");
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.setStandardOutputFile(QProcess::nullDevice());
    window.start(QStringLiteral(ZORVIK_BINARY_DIR "/zorvik"), {});
    ASSERT_TRUE(window.waitForStarted());
    QList<qint64> services;
    // Both have to hold: the start is recorded and exactly one aria2c runs. The assignment inside
    // the condition keeps the pid list for the checks below.
    const bool started = testenv::pollUntil([&] {
        return SettingValue(QStringLiteral("ForceStart")).toLongLong() > 0
               && (services = ProcessTable::pidsRunning(aria2)).size() == 1;
    });
    if (started) {
        killHard(window);
        QThread::msleep(500);
        EXPECT_TRUE(ProcessTable::isAlive(services[0])) << "the service died with the window";
    } else {
        window.kill();
        window.waitForFinished(5000);
        ADD_FAILURE() << "the window did not start the service";
    }
    // The service is expected to outlive the window, so it is ended here on both paths. Passing
    // the path along with the pid guards against signalling a process that has since taken over
    // the number.
    for (const qint64 pid : ProcessTable::pidsRunning(aria2))
        ProcessTable::signalIfRuns(pid, aria2, ProcessTable::Signal::Terminate);
}
