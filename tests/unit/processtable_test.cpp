// ProcessTable against this test process and a child it starts.
#include "platform/processtable.h"

#include "support/testprocesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

// The test program serves as the known process: its id and path come from Qt, and each lookup,
// from id to path and from path to ids, has to agree with them.
TEST(ProcessTable, FindsProcessesByTheirExecutable)
{
    const QString self = QCoreApplication::applicationFilePath();
    const qint64 own = QCoreApplication::applicationPid();
    // The table reports the resolved path of the executable, so the expected side is made
    // canonical. The calls below take the path as Qt gives it.
    EXPECT_EQ(ProcessTable::exePath(own), QFileInfo(self).canonicalFilePath());
    EXPECT_TRUE(ProcessTable::isAlive(own));
    EXPECT_TRUE(ProcessTable::runs(own, self));
    EXPECT_TRUE(ProcessTable::pidsRunning(self).contains(own));
    EXPECT_FALSE(ProcessTable::commandLine(own).isEmpty());

    // For a POSIX kill, 0 addresses the caller's process group and -1 nearly every process it may
    // signal. These ids must therefore not pass as a single live process.
    for (const qint64 bad : {qint64(0), qint64(-1)}) {
        EXPECT_TRUE(ProcessTable::exePath(bad).isEmpty());
        EXPECT_TRUE(ProcessTable::commandLine(bad).isEmpty());
        EXPECT_FALSE(ProcessTable::isAlive(bad));
        EXPECT_FALSE(ProcessTable::runs(bad, self));
    }
    EXPECT_TRUE(ProcessTable::pidsRunning("/nonexistent/program").isEmpty());
    EXPECT_FALSE(ProcessTable::anyRuns("/nonexistent/program"));
}

TEST(ProcessTable, SignalsOnlyAProcessThatRunsTheExpectedExecutable)
{
    const QString sleep = QStandardPaths::findExecutable("sleep");
    if (sleep.isEmpty())
        GTEST_SKIP() << "sleep not installed";
    // The 30 seconds limit how long the child is left behind if an ASSERT ends the test before the
    // kill.
    const qint64 pid = testprocess::startDetached(sleep, {"30"});
    ASSERT_NE(pid, 0);
    const QString self = QCoreApplication::applicationFilePath();

    // A reused id must not be hit: another executable means no signal.
    EXPECT_FALSE(ProcessTable::signalIfRuns(pid, self, ProcessTable::Signal::Kill));
    EXPECT_FALSE(ProcessTable::killIfRunning(pid, self, 100));
    EXPECT_TRUE(ProcessTable::isAlive(pid));
    const QList<ProcessTable::Process> found = ProcessTable::processesRunning(sleep);
    // Other copies of sleep may be running, so the id is compared as well. value(1) gives an empty
    // string when there is no argument, where an index would fail.
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const ProcessTable::Process &p) {
        return p.pid == quint32(pid) && p.argv.value(1) == "30";
    }));

    // Never this process itself.
    EXPECT_FALSE(ProcessTable::killIfRunning(QCoreApplication::applicationPid(), self, 100));

    EXPECT_TRUE(ProcessTable::killIfRunning(pid, sleep));
    EXPECT_TRUE(testprocess::waitGone(pid, 5000));
}

TEST(ProcessTable, AProgramReplacedWhileRunningCountsOnlyWhenAllowed)
{
    const QString sleep = QStandardPaths::findExecutable("sleep");
    if (sleep.isEmpty())
        GTEST_SKIP() << "sleep not installed";
    // An upgrade: the running program's file is deleted and a new one takes its path.
    const QString dir = QDir::tempPath() + "/processtable-" + QString::number(QCoreApplication::applicationPid());
    // The process id in the name keeps test runs at the same time out of each other's folder.
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString program = dir + "/program";
    // QFile::copy does not overwrite, so a leftover file would make the copy below fail.
    QFile::remove(program);
    ASSERT_TRUE(QFile::copy(sleep, program));
    const qint64 pid = testprocess::startDetached(program, {"30"});
    ASSERT_NE(pid, 0);
    // Deleting before copying gives the path a new file while the child keeps running the old one.
    // Linux then adds " (deleted)" to the child's executable path, which is why a plain comparison
    // with the path fails.
    ASSERT_TRUE(QFile::remove(program));
    ASSERT_TRUE(QFile::copy(sleep, program));
    EXPECT_TRUE(ProcessTable::exePath(pid).endsWith(" (deleted)")) << ProcessTable::exePath(pid).toStdString();

    EXPECT_FALSE(ProcessTable::runs(pid, program));
    EXPECT_FALSE(ProcessTable::runs(pid, program, ProcessTable::Replaced::DoesNotCount));
    EXPECT_TRUE(ProcessTable::runs(pid, program, ProcessTable::Replaced::Counts));
    EXPECT_FALSE(ProcessTable::runs(pid, sleep, ProcessTable::Replaced::Counts));  // another path
    // Without Counts the replaced program is not matched, so it gets no signal and is still
    // running for the next call to end.
    EXPECT_FALSE(ProcessTable::killIfRunning(pid, program, 100));
    EXPECT_TRUE(ProcessTable::killIfRunning(pid, program, 3000, ProcessTable::Replaced::Counts));
    EXPECT_TRUE(testprocess::waitGone(pid, 5000));
    QDir(dir).removeRecursively();
}
