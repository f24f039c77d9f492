// ToolJob against real children (sh, sleep, printf): lines as they arrive, every kind of
// outcome, the stop policy, and an event loop that keeps turning while a job runs.

#include "common/process/tooljob.h"
#include "common/process/syserror.h"

#include "support/testenv.h"
#include "support/testprocesses.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// Runs shell commands through ToolJob and checks the outcome, the lines and signals, and which
// processes survive. A test configures the job and connects to its signals first, then hands it to
// this helper, which awaits run() for up to ms milliseconds. A timeout adds a test failure but
// returns a default outcome, so the caller's own checks still run. The tests that stop a running
// job call stop() from a lineRead handler, which ties the request to a known point of the script.
ToolOutcome runToEnd(ToolJob &job, int ms = 20000)
{
    const auto outcome = testenv::awaitTask(job.run(), ms);
    EXPECT_TRUE(outcome.has_value()) << "the job did not finish in time";
    return outcome.value_or(ToolOutcome{});
}

QString sh()
{
    return QStringLiteral("/bin/sh");
}

TEST(ToolJob, LinesEndAtCrLfAndCrLfAndAPartialLineIsCarriedOver)
{
    ToolJob job;
    // The second write finishes the line the first one began; the last line has no end.
    job.setProgram(sh(), {QStringLiteral("-c"),
                          QStringLiteral("printf 'one\\r\\ntwo\\rthr'; sleep 0.3; printf 'ee\\nfour\\nlast'")});
    QStringList seen;
    // Traced through the script: "one\r\n" is a single line end and gives no empty line, "two"
    // ends at the lone CR, "thr" waits 0.3 s for "ee\n" to become "three", and "last" is delivered
    // when the output ends.
    QObject::connect(&job, &ToolJob::lineRead, [&](const QString &line) { seen << line; });
    const ToolOutcome outcome = runToEnd(job);
    EXPECT_EQ(outcome.kind, ToolOutcome::Kind::Done);
    EXPECT_EQ(outcome.exitCode, 0);
    const QStringList expected{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                               QStringLiteral("four"), QStringLiteral("last")};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(outcome.lines, expected);
}

TEST(ToolJob, OutcomeKinds)
{
    // exitCode is -1 where the program gave no exit status of its own: a crash, a failed start or
    // a time limit. systemCode stays 0 when the program did run and ended by itself, even by a
    // crash. A timeLimitMs of 0 must not cut a run short.
    struct Case
    {
        const char *name;
        QString program;
        QStringList args;
        int timeLimitMs;
        ToolOutcome::Kind kind;
        int exitCode;
        quint32 systemCode;
    };
    // Serves twice: as a program that cannot be started and as a working directory that cannot be
    // entered.
    const QString missing = testenv::root() + QStringLiteral("/no-such-program");
    const Case cases[] = {
        {"exit 0", sh(), {QStringLiteral("-c"), QStringLiteral("exit 0")}, 0, ToolOutcome::Kind::Done, 0, 0},
        {"exit 3", sh(), {QStringLiteral("-c"), QStringLiteral("exit 3")}, 0, ToolOutcome::Kind::Failed, 3, 0},
        {"crash", sh(), {QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")}, 0, ToolOutcome::Kind::Failed, -1, 0},
        {"missing", missing, {}, 0, ToolOutcome::Kind::Failed, -1, syserror::FileNotFound},
        {"missing folder", sh(), {QStringLiteral("-c"), QStringLiteral("true")}, 0, ToolOutcome::Kind::Failed, -1,
         syserror::FileNotFound},
        {"time limit", sh(), {QStringLiteral("-c"), QStringLiteral("sleep 30")}, 300, ToolOutcome::Kind::TimedOut, -1,
         syserror::WaitTimeout},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolJob job;
        job.setProgram(c.program, c.args);
        job.setTimeLimit(c.timeLimitMs);
        // The program of this row is valid, so its failure can come only from the folder.
        // QByteArray makes this a comparison of text; == on two char pointers would compare
        // addresses.
        if (QByteArray(c.name) == "missing folder")
            job.setWorkingDirectory(missing);
        int finished = 0;
        QObject::connect(&job, &ToolJob::finished, [&] { ++finished; });
        const ToolOutcome outcome = runToEnd(job);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.systemCode, c.systemCode);
        EXPECT_EQ(outcome.done(), c.kind == ToolOutcome::Kind::Done);
        // Both sides are booleans: a reason has to be present exactly when the job is not done.
        EXPECT_EQ(outcome.reason.isEmpty(), outcome.done()) << qPrintable(outcome.reason);
        EXPECT_TRUE(job.isFinished());
        // Exactly one report, also for a start that failed before any child existed.
        testenv::pumpUntil([&] { return false; }, 50);
        EXPECT_EQ(finished, 1);
    }
}

TEST(ToolJob, StopInterruptsFirstSoAProgramCanFinishItsFile)
{
    ToolJob job;
    // Like ffmpeg: on Ctrl+C it writes its ending and exits by itself.
    job.setProgram(sh(), {QStringLiteral("-c"),
                          QStringLiteral("trap 'echo finishing; exit 255' INT; echo ready; "
                                         "while :; do sleep 0.05; done")});
    // The script sets its trap before it prints "ready", so an interrupt sent from here meets the
    // handler. Sent earlier, it could end the shell before the trap exists.
    QObject::connect(&job, &ToolJob::lineRead, &job, [&](const QString &line) {
        if (line == QLatin1String("ready")) {
            job.stop();
            job.stop();  // a second press changes nothing
        }
    });
    QElapsedTimer clock;
    clock.start();
    const ToolOutcome outcome = runToEnd(job);
    EXPECT_EQ(outcome.kind, ToolOutcome::Kind::Stopped);
    EXPECT_EQ(outcome.systemCode, syserror::Cancelled);
    // Only the trap prints this line, so it shows both that the interrupt arrived and that output
    // written after stop() is still collected.
    EXPECT_TRUE(outcome.lines.contains(QStringLiteral("finishing")));
    // The code is the one chosen in the trap, yet the kind stays Stopped because the end was asked
    // for.
    EXPECT_EQ(outcome.exitCode, 255);
    // Ending within the grace period means the program left by itself and did not need the kill.
    EXPECT_LT(clock.elapsed(), ToolJob::StopGraceMs);
}

TEST(ToolJob, StopKillsTheGroupWhenTheInterruptIsIgnored)
{
    ToolJob job;
    // Ignores Ctrl+C and has a child of its own, which must go with it.
    job.setProgram(sh(), {QStringLiteral("-c"), QStringLiteral("trap '' INT; sleep 60 & echo $!; wait")});
    qint64 grandchild = 0;
    // The only line the script prints is $!, the process id of its background sleep.
    QObject::connect(&job, &ToolJob::lineRead, &job, [&](const QString &line) {
        grandchild = line.toLongLong();
        job.stop();
    });
    QElapsedTimer clock;
    clock.start();
    const ToolOutcome outcome = runToEnd(job);
    EXPECT_EQ(outcome.kind, ToolOutcome::Kind::Stopped);
    // With the interrupt ignored, the job can end only after the grace period has run out; 100 ms
    // of slack allow for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), ToolJob::StopGraceMs - 100);
    // Still 0 if no id was read, and then the wait below would have no process to look for.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(testprocess::waitGone(grandchild, 5000));
}

TEST(ToolJob, StopEndsWhatTheProgramLeftInItsGroup)
{
    ToolJob job;
    // The shell ends at the interrupt; its background child ignores it, as such children do.
    job.setProgram(sh(), {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $!; wait")});
    qint64 grandchild = 0;
    QObject::connect(&job, &ToolJob::lineRead, &job, [&](const QString &line) {
        grandchild = line.toLongLong();
        job.stop();
    });
    const ToolOutcome outcome = runToEnd(job);
    EXPECT_EQ(outcome.kind, ToolOutcome::Kind::Stopped);
    ASSERT_GT(grandchild, 0);
    // Left alone, the sleep would last 60 s, so being gone within a second shows that the group
    // was ended although the shell itself had already left.
    EXPECT_TRUE(testprocess::waitGone(grandchild, 1000));
}

TEST(ToolJob, StopBeforeStartEndsWithoutRunning)
{
    ToolJob job;
    job.setProgram(sh(), {QStringLiteral("-c"), QStringLiteral("sleep 30")});
    // The request comes before run() and has to be remembered: the later run ends as Stopped and
    // started is not emitted.
    job.stop();
    int started = 0;
    QObject::connect(&job, &ToolJob::started, [&] { ++started; });
    const ToolOutcome outcome = runToEnd(job, 5000);
    EXPECT_EQ(outcome.kind, ToolOutcome::Kind::Stopped);
    EXPECT_EQ(started, 0);
}

TEST(ToolJob, DestroyingARunningJobKillsItsGroup)
{
    // Lives outside the inner block because the check follows the destructor of the job, when
    // processId() can no longer be asked.
    qint64 pid = 0;
    {
        ToolJob job;
        job.setProgram(sh(), {QStringLiteral("-c"), QStringLiteral("sleep 60")});
        int started = 0;
        QObject::connect(&job, &ToolJob::started, [&] { ++started; });
        // Started without awaiting its end, so the sleep is still running when the block closes
        // and the job is destroyed.
        job.start();
        ASSERT_TRUE(testenv::pumpUntil([&] { return started == 1; }));
        pid = job.processId();
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(testprocess::waitGone(pid, 5000));
}

TEST(ToolJob, ProgressComesFromTheParser)
{
    ToolJob job;
    job.setProgram(sh(), {QStringLiteral("-c"), QStringLiteral("echo 25; echo text; echo 100")});
    // A line that is not a number gives nullopt and must cause no progress signal: of "25", "text"
    // and "100" the handler sees 0.25 and 1.0.
    job.setProgressParser([](const QString &line) -> std::optional<double> {
        bool ok = false;
        const int percent = line.toInt(&ok);
        if (!ok)
            return std::nullopt;
        return percent / 100.0;
    });
    QList<double> seen;
    QObject::connect(&job, &ToolJob::progress, [&](double f) { seen << f; });
    EXPECT_TRUE(runToEnd(job).done());
    // The parentheses keep the preprocessor from splitting the braced list at its comma into two
    // macro arguments.
    EXPECT_EQ(seen, (QList<double>{0.25, 1.0}));
}

// The event loop of the thread that owns a job keeps turning while the program runs.
TEST(ToolJob, TheOwningThreadsEventLoopKeepsTurning)
{
    ToolJob job;
    job.setProgram(sh(), {QStringLiteral("-c"), QStringLiteral("for i in 1 2 3 4 5 6 7 8 9 10; do "
                                                                "echo $i; sleep 0.1; done")});
    // Measured before the job starts, as the baseline of this machine. The script then runs for
    // about a second (ten sleeps of 0.1 s), which gives the watch a span to compare with it.
    const auto idle = testenv::idleLoop();
    testenv::LoopWatch watch;
    EXPECT_TRUE(runToEnd(job).done());
    watch.stop();
    EXPECT_LOOP_KEPT_TURNING(watch, *idle);
}

} // namespace
