// ProcessRunner against real children: sh, sleep, printf, and programs that do not exist.

#include "common/process/processrunner.h"
#include "common/process/syserror.h"

#include "support/testenv.h"
#include "support/testprocesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Starts real child processes through ProcessRunner and checks what a run leaves in ErrCode,
// ErrMsg, Info and the output lists. Dos hands a command to the shell and Exec starts a program
// with parameters; the test then calls ExecWait(false) until it returns false, or lets DosOnce or
// ExecData go through those polls. A run ends in two steps: one poll sees the child's end and
// still returns true, and a closing poll returns false. Tests that stop a child keep its pid
// beforehand and then wait for that pid to disappear.
const QString kMarker = QLatin1String(ProcessRunner::FailMarker);

// Dead, or a zombie nobody reaped yet (a container's pid 1 may never reap).
bool processDead(qint64 pid)
{
    return !testprocess::processAlive(pid);
}

// A killed process does not vanish at once, so the tests wait for the pid to go, by default up to
// ten seconds, instead of looking a single time.
bool waitDead(qint64 pid, int ms = 10000)
{
    return testprocess::waitGone(pid, ms);
}

// Polls like a caller does; a bound keeps a broken runner from hanging the test.
int pollToEnd(ProcessRunner &sh, int maxPolls = 200)
{
    int polls = 0;
    // The bound is tested before ExecWait, so reaching maxPolls ends the loop without one more
    // poll. A run whose first poll returns false gives 0.
    while (polls < maxPolls && sh.ExecWait(false))
        ++polls;
    return polls;
}

// Kills what a test left running on purpose (only our own children).
using testprocess::GroupKiller;

// The probe is static and so shared by all runners in the process; left set, it would end the runs
// of later tests. The destructor clears it even when an ASSERT leaves the test early.
struct ProbeReset
{
    ~ProbeReset() { ProcessRunner::setTerminatingProbe(nullptr); }
};

TEST(ProcessRunner, CreationSetsDefaultsAndInterpreters)
{
    ProcessRunner sh;
    EXPECT_EQ(sh.Timeout, 60000);
    EXPECT_EQ(sh.ExecWaitTime, 800);
    EXPECT_EQ(sh.ErrCode, 0u);
    EXPECT_FALSE(sh.isNotTerminateApp);
    EXPECT_FALSE(sh.IsNotRetData);
    ASSERT_TRUE(sh.Info.isObject());
    // The three keys must exist, but only cmd is required to have a value, since the other
    // interpreters may not be installed.
    for (const char *key : {"powershell", "python", "cmd"})
        ASSERT_NE(sh.Info.find(key), nullptr) << key;
    EXPECT_FALSE(sh.Info.text("cmd").isEmpty());  // sh is always there
    EXPECT_TRUE(QFileInfo(sh.Info.text("cmd")).isExecutable());
}

TEST(ProcessRunner, DosCollectsOutputAndRecordsTheRun)
{
    ProcessRunner sh;
    const QString out = sh.DosOnce(QStringLiteral("echo one; echo two >&2"));
    EXPECT_EQ(out, QStringLiteral("one\r\ntwo"));  // stderr merged
    EXPECT_EQ(sh.ErrCode, 0u);
    EXPECT_EQ(sh.OutStrings, QStringList({"one", "two"}));
    EXPECT_EQ(sh.Info.text("exectype"), QStringLiteral("appdos"));
    EXPECT_TRUE(sh.Info.find("Handle")->toBool());
    EXPECT_GT(sh.Info.integer("dwProcessId"), 0);
    EXPECT_EQ(sh.Info.text("OutStringS"), QStringLiteral("one\r\ntwo"));
    // "one" and "two" with CR LF between them make 3 + 2 + 3 = 8; the line end after the last line
    // is not counted.
    EXPECT_EQ(sh.Info.integer("OutStringSize"), 8);
    EXPECT_EQ(sh.Info.integer("ErrCode"), 0);
    EXPECT_FALSE(sh.Info.text("Idx").isEmpty());
    EXPECT_TRUE(sh.Info.find("ExecEnd")->toBool());
    // DosOnce has gone through the closing poll, so ExecResult is false here. After the poll
    // before it, ExecResult is still true.
    EXPECT_FALSE(sh.Info.find("ExecResult")->toBool());
    EXPECT_TRUE(sh.Info.contains("EndTerminateApp"));
}

TEST(ProcessRunner, DosFailureSetsCode119AndHidesTheMarker)
{
    // The exit status itself is not passed on: "false" ends with 1 and the fourth row with 3, yet
    // both give CommandFailed. A null output means that the wording belongs to the shell, so the
    // test only asks for some text.
    const struct { const char *command; quint32 code; const char *output; } cases[] = {
        {"true", 0, ""},
        {"echo fine", 0, "fine"},
        {"false", syserror::CommandFailed, ""},
        {"echo partial; exit 3", syserror::CommandFailed, "partial"},
        {"/nonexistent/zorvik-no-such-program", syserror::CommandFailed, nullptr},
    };
    for (const auto &c : cases) {
        ProcessRunner sh;
        const QString out = sh.DosOnce(QLatin1String(c.command));
        EXPECT_EQ(sh.ErrCode, c.code) << c.command;
        EXPECT_EQ(sh.Info.integer("ErrCode"), qint64(c.code)) << c.command;
        EXPECT_FALSE(out.contains(kMarker)) << c.command;
        EXPECT_FALSE(sh.Info.text("OutStringS").contains(kMarker)) << c.command;
        if (c.output) {
            EXPECT_EQ(out, QLatin1String(c.output)) << c.command;
        } else {
            EXPECT_FALSE(out.isEmpty()) << c.command;  // the shell's complaint
        }
        if (c.code != 0) {
            EXPECT_EQ(sh.ErrMsg, syserror::message(c.code));
        }
    }
}

TEST(ProcessRunner, BlankDosStartsNothing)
{
    for (const char *blank : {"", "   ", "\t\r\n"}) {
        ProcessRunner sh;
        sh.Dos(QLatin1String(blank));
        EXPECT_EQ(sh.processId(), 0);
        // ExecData is called before the code is read, so NoProcess must also hold after an attempt
        // to collect output from a run that never started.
        EXPECT_TRUE(sh.ExecData().isEmpty());
        EXPECT_EQ(sh.ErrCode, quint32(syserror::NoProcess));
        EXPECT_EQ(sh.Info.integer("ErrCode"), syserror::NoProcess);
        EXPECT_EQ(sh.ErrMsg, syserror::message(syserror::NoProcess));
    }
}

TEST(ProcessRunner, StartFailuresGiveTheSystemCodeWithPlus)
{
    const QString notExecutable = testenv::writeFile("bin/not-executable", "#!/bin/sh\necho hi\n");
    // With an empty app the program is the first word of parem, and a parem of blanks alone counts
    // as a missing file. In the last row the program exists and the working folder does not, which
    // gives FileNotFound as well.
    const struct { QString app, parem, workDir; quint32 code; } cases[] = {
        {"/nonexistent/dir/prog", "", "", syserror::FileNotFound},
        {"", "   ", "", syserror::FileNotFound},
        {"zorvik-no-such-program-xyz", "a b", "", syserror::FileNotFound},
        {"", "zorvik-no-such-program-xyz arg", "", syserror::FileNotFound},
        {"\"/nonexistent/quoted prog\"", "", "", syserror::FileNotFound},
        {notExecutable, "", "", syserror::AccessDenied},
        {QDir::tempPath(), "", "", syserror::AccessDenied},  // a folder
        {"true", "", "/nonexistent/zorvik-workdir", syserror::FileNotFound},
    };
    for (const auto &c : cases) {
        ProcessRunner sh;
        // WorkDir is read when the child starts, so it has to be set before Exec.
        sh.WorkDir = c.workDir;
        sh.Exec(c.app, c.parem);
        const std::string what = QString(c.app + u' ' + c.parem + u' ' + c.workDir).toStdString();
        EXPECT_EQ(sh.ErrCode, c.code) << what;
        // The plus sign sets a failed start apart from a command that ran and failed, whose
        // message is the plain system text.
        EXPECT_EQ(sh.ErrMsg, syserror::message(c.code) + u'+') << what;
        EXPECT_FALSE(sh.Info.find("Handle")->toBool()) << what;
        EXPECT_EQ(sh.Info.integer("ErrCode"), qint64(c.code)) << what;
        EXPECT_EQ(sh.processId(), 0) << what;
        // The first code of the run is kept by the polls that follow.
        EXPECT_FALSE(sh.ExecWait(false)) << what;
        EXPECT_EQ(sh.ErrCode, c.code) << what;
        EXPECT_TRUE(sh.ExecData().isEmpty()) << what;
    }
}

TEST(ProcessRunner, ExecSplitsParametersByWindowsRulesWithoutAShell)
{
    // In the first row printf repeats its format for each argument, which makes the argument
    // borders visible: a, then b c, then d"e, then $HOME;x. The unexpanded $HOME and the plain
    // semicolon show that no shell took part. The second row keeps "" as an empty argument, and
    // the third treats single quotes as ordinary characters.
    const struct { QString app, parem, expected, exectype; } cases[] = {
        {"printf", "\"[%s]\" a \"b c\" d\\\"e $HOME;x", "[a][b c][d\"e][$HOME;x]", "appexec"},
        {"", "printf \"<%s>\" \"x y\" \"\"", "<x y><>", "appdos"},
        {"\"printf\"", "%s 'single'", "'single'", "appexec"},
        {"cmd.exe", "/C echo via sh", "via sh", "appdos"},
        {"", "cmd /c echo first token", "first token", "appdos"},
        {"cmd.exe", "/S /C \"echo stripped\"", "stripped", "appdos"},
        // the quoted-program form: its arguments are re-quoted for sh
        {"cmd.exe", "/S /C \"\"printf\" [%s] it's || echo **#11021#**\"", "[it's]", "appdos"},
    };
    for (const auto &c : cases) {
        ProcessRunner sh;
        sh.Exec(c.app, c.parem);
        EXPECT_EQ(sh.ErrCode, 0u) << c.parem.toStdString();
        EXPECT_EQ(sh.ExecData(), c.expected) << c.parem.toStdString();
        // A program named in app gives appexec. An empty app or cmd gives appdos, even where no
        // shell is involved, as in the second row.
        EXPECT_EQ(sh.Info.text("exectype"), c.exectype) << c.parem.toStdString();
    }
}

TEST(ProcessRunner, RunsInTheWorkingFolder)
{
    // "pwd -P" prints the path with symbolic links resolved, so the expected folder must be
    // canonical too, or a linked temp folder would fail the comparison.
    const QString dir = QFileInfo(testenv::freshDir("workdir")).canonicalFilePath();
    ProcessRunner sh;
    sh.WorkDir = dir;
    EXPECT_EQ(sh.DosOnce(QStringLiteral("pwd -P")), dir);
    EXPECT_EQ(sh.Info.text("WorkDir"), dir);

    ProcessRunner byDefault;
    EXPECT_EQ(byDefault.DosOnce(QStringLiteral("pwd -P")),
              QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    // An empty WorkDir is filled in by the run with the application's folder and a closing slash.
    EXPECT_EQ(byDefault.WorkDir, QCoreApplication::applicationDirPath() + u'/');
}

TEST(ProcessRunner, DecodesGbkAndUtf16Output)
{
    // The same two characters arrive as GBK, as UTF-16 with a byte order mark and as UTF-8. The
    // octal escapes let the shell's printf write the raw bytes, and the line end must be gone
    // after decoding in each case.
    const struct { const char *command; QString expected; } cases[] = {
        {"printf '\\326\\320\\316\\304\\n'", QString::fromUtf8("中文")},
        {"printf '\\377\\376\\055\\116\\207\\145\\012\\000'", QString::fromUtf8("中文")},
        {"printf '\\344\\270\\255\\346\\226\\207\\n'", QString::fromUtf8("中文")},
    };
    for (const auto &c : cases) {
        ProcessRunner sh;
        EXPECT_EQ(sh.DosOnce(QLatin1String(c.command)), c.expected) << c.command;
    }
}

TEST(ProcessRunner, StopKillsTheChild)
{
    ProcessRunner sh;
    sh.ExecWaitTime = 200;
    sh.Dos(QStringLiteral("sleep 30"));
    const qint64 pid = sh.processId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(sh.ExecWait(false));
    // Passing true asks for a stop: the call returns false, the code becomes Cancelled and
    // EndTerminateApp records the pid that was ended.
    EXPECT_FALSE(sh.ExecWait(true));
    EXPECT_EQ(sh.ErrCode, quint32(syserror::Cancelled));
    EXPECT_EQ(sh.Info.integer("ErrCode"), syserror::Cancelled);
    EXPECT_EQ(sh.Info.integer("EndTerminateApp"), pid);
    EXPECT_TRUE(sh.IsAborted);
    EXPECT_TRUE(waitDead(pid));
}

TEST(ProcessRunner, DoEndKillsTheGrandchildrenOfAShell)
{
    ProcessRunner sh;
    sh.ExecWaitTime = 200;
    // The shell prints the pid of its background sleep and then stays in wait, so both processes
    // are alive while the test polls.
    sh.Dos(QStringLiteral("sleep 30 & echo $!; wait"));
    const qint64 shellPid = sh.processId();
    std::optional<qint64> grandchild;
    for (int i = 0; i < 100 && !grandchild; ++i) {
        ASSERT_TRUE(sh.ExecWait(false));
        for (const QString &line : sh.ExecLines) {
            bool ok = false;
            const qint64 pid = line.trimmed().toLongLong(&ok);
            if (ok && pid > 0)
                grandchild = pid;
        }
    }
    ASSERT_TRUE(grandchild.has_value());
    // Shows that the grandchild was running before DoEnd; otherwise the wait below could pass
    // without DoEnd having done anything.
    EXPECT_FALSE(processDead(*grandchild));
    // Ending the shell alone would not be enough, because the background sleep would go on for the
    // rest of its 30 seconds.
    sh.DoEnd();
    EXPECT_TRUE(waitDead(*grandchild));
    EXPECT_TRUE(waitDead(shellPid));
}

TEST(ProcessRunner, TimeLimitKillsTheChildWithoutAnError)
{
    ProcessRunner sh;
    sh.Timeout = 1500;
    sh.ExecWaitTime = 300;
    QElapsedTimer t;
    t.start();
    sh.Exec(QStringLiteral("sleep"), QStringLiteral("30"));
    const qint64 pid = sh.processId();
    ASSERT_GT(pid, 0);
    pollToEnd(sh);
    // The bound is half of the child's 30 seconds, so a child that ended by itself cannot pass for
    // one stopped by the limit.
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(sh.ErrCode, 0u);
    // ErrCode stays 0 on a timeout, so SingleObject is where a caller can tell it from a normal
    // end.
    EXPECT_EQ(sh.Info.integer("SingleObject"), syserror::WaitTimeout);
    EXPECT_GE(sh.Info.integer("WaitForTime"), 1500);
    EXPECT_EQ(sh.Info.integer("SetTimeout"), 1500);
    EXPECT_TRUE(waitDead(pid));
}

TEST(ProcessRunner, LongOutputStaysOutOfInfo)
{
    ProcessRunner sh;
    const QString out = sh.DosOnce(QStringLiteral("yes 0123456789 | head -n 1500"));
    ASSERT_EQ(sh.OutStrings.size(), 1500);
    EXPECT_EQ(sh.OutStrings.last(), QStringLiteral("0123456789"));
    // Each line takes 10 characters plus CR LF, and the last has no line end: 1500 * 12 - 2 =
    // 17998.
    EXPECT_EQ(out.size(), 1500 * 12 - 2);  // lines joined by CR LF
    EXPECT_EQ(sh.Info.integer("OutStringSize"), 1500 * 12 - 2);
    EXPECT_TRUE(sh.Info.text("OutStringS").isEmpty());
}

TEST(ProcessRunner, InfoKeepsOutputUpToTheLimit)
{
    // Tests both sides of the limit: output of exactly InfoOutputLimit characters is kept in Info,
    // one more leaves the text empty while the size is still recorded.
    for (int size : {ProcessRunner::InfoOutputLimit, ProcessRunner::InfoOutputLimit + 1}) {
        ProcessRunner sh;
        // The output is a single line without a line end, so no CR LF is added and its length is
        // exactly the requested size.
        const QString out = sh.DosOnce(
            QStringLiteral("head -c %1 /dev/zero | tr '\\000' a").arg(size));
        ASSERT_EQ(out.size(), size);
        EXPECT_EQ(sh.Info.integer("OutStringSize"), size);
        EXPECT_EQ(sh.Info.text("OutStringS"), size <= ProcessRunner::InfoOutputLimit ? out : QString())
            << size;
    }
}

TEST(ProcessRunner, RunEndsWithOneClosingPoll)
{
    ProcessRunner sh;
    // Long enough for echo to finish within the first poll, which the count of two polls below
    // depends on.
    sh.ExecWaitTime = 3000;
    sh.Dos(QStringLiteral("echo done"));
    EXPECT_TRUE(sh.ExecWait(false));  // sees the end and reads
    EXPECT_EQ(sh.Info.integer("SingleObject"), 0);
    EXPECT_TRUE(sh.Info.find("ExecEnd")->toBool());
    EXPECT_TRUE(sh.Info.find("ExecResult")->toBool());
    EXPECT_EQ(sh.ExecLines, QStringList{"done"});
    EXPECT_FALSE(sh.ExecWait(false));  // the closing poll
    EXPECT_EQ(sh.ErrCode, 0u);
    EXPECT_EQ(sh.Info.integer("ExecCount"), 2);
    EXPECT_EQ(sh.ExecData(), QStringLiteral("done"));
    EXPECT_EQ(sh.Info.integer("ExecCount"), 2);  // no further poll
}

TEST(ProcessRunner, LineCutBetweenReadsStaysOneLine)
{
    ProcessRunner sh;
    // With 100 ms per poll, several polls fall into the half second between "abc" and "def", so
    // the line reaches the runner in two reads.
    sh.ExecWaitTime = 100;
    sh.Dos(QStringLiteral("printf 'abc'; sleep 0.5; printf 'def\\nghi'"));
    QStringList seenEarly;
    while (sh.ExecWait(false))
        seenEarly += sh.ExecLines;
    EXPECT_EQ(seenEarly, QStringList{"abcdef"});
    EXPECT_EQ(sh.ExecLines, QStringList{"ghi"});  // flushed by the closing poll
    EXPECT_EQ(sh.OutStrings, QStringList({"abcdef", "ghi"}));
}

TEST(ProcessRunner, NotRetDataShowsLinesButCollectsNothing)
{
    ProcessRunner sh;
    sh.IsNotRetData = true;
    sh.Dos(QStringLiteral("echo a; echo b"));
    QStringList seen;
    // The body takes the lines of the poll before it, so those of the closing poll are added after
    // the loop.
    do {
        seen += sh.ExecLines;
    } while (sh.ExecWait(false));
    seen += sh.ExecLines;
    EXPECT_EQ(seen, QStringList({"a", "b"}));
    EXPECT_TRUE(sh.OutStrings.isEmpty());
    EXPECT_TRUE(sh.ExecData().isEmpty());
    EXPECT_EQ(sh.Info.integer("OutStringSize"), 0);
}

TEST(ProcessRunner, TerminatingApplicationEndsTheRun)
{
    ProbeReset reset;
    ProcessRunner sh;
    sh.ExecWaitTime = 200;
    sh.Dos(QStringLiteral("sleep 30"));
    const qint64 pid = sh.processId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(sh.ExecWait(false));
    ProcessRunner::setTerminatingProbe([] { return true; });
    EXPECT_FALSE(sh.ExecWait(false));
    EXPECT_EQ(sh.ErrCode, quint32(syserror::RequestAborted));
    EXPECT_TRUE(waitDead(pid));
}

TEST(ProcessRunner, QuitRequestEndsTheRun)
{
    ProcessRunner sh;
    sh.ExecWaitTime = 200;
    sh.Dos(QStringLiteral("sleep 30"));
    const qint64 pid = sh.processId();
    ASSERT_GT(pid, 0);
    // No event loop runs here, so the posted event stays queued until ExecWait itself processes
    // events. Qt takes ownership of the event.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    EXPECT_FALSE(sh.ExecWait(false));
    EXPECT_EQ(sh.ErrCode, quint32(syserror::OperationAborted));
    EXPECT_TRUE(waitDead(pid));
}

TEST(ProcessRunner, NewRunEndsThePreviousChildAndDestructionEndsTheLast)
{
    qint64 first = 0;
    qint64 second = 0;
    {
        ProcessRunner sh;
        sh.Dos(QStringLiteral("sleep 30"));
        first = sh.processId();
        sh.Exec(QStringLiteral("sleep"), QStringLiteral("30"));
        second = sh.processId();
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        EXPECT_TRUE(waitDead(first));
        // The second child must still be alive here, so that its end after the block can be put
        // down to the runner's destructor.
        EXPECT_FALSE(processDead(second));
    }
    EXPECT_TRUE(waitDead(second));
}

TEST(ProcessRunner, KeptChildSurvivesTheEndOfTheRunAndItsLostPipe)
{
    ProcessRunner sh;
    sh.isNotTerminateApp = true;
    sh.ExecWaitTime = 200;
    sh.Dos(QStringLiteral("sleep 1; echo late; sleep 30"));
    // The runner leaves this child alone, so the test has to kill it. The guard stands before the
    // first ASSERT to work on an early return too.
    GroupKiller cleanup{sh.processId()};
    ASSERT_GT(cleanup.pid, 0);
    EXPECT_FALSE(sh.ExecWait(true));
    EXPECT_FALSE(sh.Info.contains("EndTerminateApp"));
    // The child writes after about one second, so two seconds put the check behind that write.
    QThread::msleep(2000);  // "late" now goes to a closed pipe
    // A write to a pipe without a reader raises SIGPIPE, which by default would end the shell.
    EXPECT_FALSE(processDead(cleanup.pid));
}

TEST(ProcessRunner, WorksOnAThreadWithoutEventLoop)
{
    QString out;
    // Starts at 1 so that the 0 expected below can only come from the worker.
    quint32 code = 1;
    QThread *worker = QThread::create([&] {
        ProcessRunner sh;
        out = sh.DosOnce(QStringLiteral("echo from worker"));
        code = sh.ErrCode;
    });
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    delete worker;
    EXPECT_EQ(out, QStringLiteral("from worker"));
    EXPECT_EQ(code, 0u);
}

} // namespace
