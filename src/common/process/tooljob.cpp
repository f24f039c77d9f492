/*
 * Runs one child program and reports its output line by line and its end as a single outcome.
 * start() checks the program and folder and launches the child; output then flows from
 * readAvailable() through the decoder and splitter to emitLines(), and onProcessFinished() drains
 * the rest and decides the outcome. Both stop() and the time limit go through endGroup(), which
 * interrupts the process group and lets a timer kill it after the grace time. The state moves from
 * Idle to Running to Finished and never back, so a job serves one run.
 */
#include "tooljob.h"

#include "common/process/syserror.h"
#include "common/util/textdecode.h"
#include "platform/childprocess.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>


// Both carry state between reads, as a chunk can end inside a character or a line.
struct ToolJob::Lines
{
    OutputDecoder decoder;
    OutputLineSplitter splitter;
};

ToolJob::ToolJob(QObject *parent)
    : QObject(parent)
    , m_lines(std::make_unique<Lines>())
{
    m_limitTimer.setSingleShot(true);
    m_killTimer.setSingleShot(true);
    m_killTimer.setTimerType(Qt::PreciseTimer);  // the grace time is a promise, not a hint
    connect(&m_limitTimer, &QTimer::timeout, this, [this] { endGroup(true); });
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Running && m_pid > 0)
            ChildProcess::killGroup(m_pid);
    });
}

ToolJob::~ToolJob()
{
    if (!m_process)
        return;
    // Cut first, so nothing the process emits from here on reaches a job being destroyed.
    m_process->disconnect(this);
    if (m_state == State::Running && m_pid > 0 && !m_outlivesProgram)
        ChildProcess::killGroup(m_pid);
    if (m_process->state() != QProcess::NotRunning) {
        // Killed above (or meant to run on): its process object goes when it has ended,
        // so this destructor never waits for it.
        QProcess *process = m_process.release();
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

void ToolJob::setProgram(const QString &program, const QStringList &arguments)
{
    m_program = program;
    m_arguments = arguments;
}

void ToolJob::setWorkingDirectory(const QString &folder)
{
    m_workDir = folder;
}

void ToolJob::setTimeLimit(int ms)
{
    m_timeLimitMs = ms;
}

void ToolJob::setCollectOutput(bool collect)
{
    m_collect = collect;
}

void ToolJob::setOutlivesProgram(bool outlives)
{
    m_outlivesProgram = outlives;
}

void ToolJob::setProgressParser(std::function<std::optional<double>(const QString &)> parser)
{
    m_progressParser = std::move(parser);
}

void ToolJob::start()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Running;
    m_outcome = ToolOutcome{};

    // A stop() before start() is remembered, and the run ends as Stopped without a child.
    if (m_stopRequested) {
        failStart(syserror::Cancelled, syserror::message(syserror::Cancelled));
        return;
    }
    // Resolved here, as the parent's search would, so a missing program is told apart
    // from one that cannot run.
    QString resolved;
    if (const int err = ChildProcess::resolveProgram(m_program, resolved); err != 0) {
        const quint32 code = syserror::fromErrno(err);
        failStart(code, syserror::message(code) + u'+');
        return;
    }

    const QString folder = m_workDir.isEmpty() ? ChildProcess::programFolder() : m_workDir;
    if (!QFileInfo(folder).isDir()) {  // the child could not enter it
        const quint32 code = syserror::fromErrno(ENOENT);
        failStart(code, syserror::message(code) + u'+');
        return;
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // A tool that asks a question reads end of file instead of waiting for an answer.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setWorkingDirectory(folder);
    ChildProcess::Lifetime lifetime;
    lifetime.outlivesProgram = m_outlivesProgram;
    ChildProcess::prepare(*m_process, lifetime);

    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &ToolJob::readAvailable);
    connect(m_process.get(), &QProcess::started, this, [this] {
        m_pid = m_process->processId();
        // The limit counts from the real start; zero or less means none.
        if (m_timeLimitMs > 0)
            m_limitTimer.start(m_timeLimitMs);
        Q_EMIT started(m_pid);
        if (m_stopRequested)  // stop() came before the child was up
            endGroup(false);
    });
    // Other errors are left alone: a crash also brings the finished signal, while a failed start
    // does not.
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && m_state == State::Running)
            failStart(syserror::ProcessAborted, syserror::message(syserror::ProcessAborted) + u','
                                                    + m_process->errorString());
    });
    connect(m_process.get(), &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) {
                onProcessFinished(exitCode, status == QProcess::CrashExit);
            });
    m_process->start(resolved, m_arguments);
    // Taken here as well, so a stop() before the started signal can already reach the child.
    m_pid = m_process->processId();
}

QCoro::Task<ToolOutcome> ToolJob::run()
{
    if (m_state == State::Idle)
        start();
    // A failed start or a run already over has its outcome stored; waiting for the signal then
    // could last for ever.
    if (m_state == State::Finished)
        co_return m_outcome;
    const ToolOutcome outcome = co_await qCoro(this, &ToolJob::finished);
    co_return outcome;
}

void ToolJob::stop()
{
    if (m_stopRequested)
        return;
    m_stopRequested = true;
    if (m_state == State::Running)
        endGroup(false);
}

void ToolJob::endGroup(bool timedOut)
{
    if (m_state != State::Running)
        return;
    // Once set it stays, so a later stop() does not turn a timeout into a stop.
    m_timedOut = m_timedOut || timedOut;
    if (m_pid <= 0)
        return;  // not forked yet: started() ends it
    // A second request must not restart the grace time and put off the kill.
    if (m_killTimer.isActive())
        return;
    ChildProcess::interruptGroup(m_pid);
    m_killTimer.start(StopGraceMs);
}

void ToolJob::readAvailable()
{
    if (!m_process)
        return;
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (!bytes.isEmpty())
        emitLines(m_lines->splitter.push(m_lines->decoder.decode(bytes)));
}

void ToolJob::emitLines(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (m_collect)
            m_outcome.lines << line;
        Q_EMIT lineRead(line);
        if (m_progressParser) {
            if (const auto fraction = m_progressParser(line))
                Q_EMIT progress(*fraction);
        }
        if (m_state != State::Running)
            return;  // a slot ended the job
    }
}

void ToolJob::onProcessFinished(int exitCode, bool crashed)
{
    if (m_state != State::Running)
        return;
    // A stopped or timed-out run leaves nothing behind: children that ignore the interrupt
    // (a shell's background commands do) outlive their leader in its group.
    if (m_stopRequested || m_timedOut)
        ChildProcess::killLeftInGroup(m_pid);
    // The state is still Running here, which emitLines() needs: otherwise it would return after
    // the first of the remaining lines.
    readAvailable();
    // The decoder's last text must pass the splitter before the splitter gives up its unfinished
    // line.
    QStringList rest = m_lines->splitter.push(m_lines->decoder.finish());
    rest += m_lines->splitter.finish();
    emitLines(rest);

    m_outcome.exitCode = crashed ? -1 : exitCode;
    // The order matters: an interrupted or killed child often looks crashed or exits non-zero as
    // well, so the causes this job knows of are tested first.
    if (m_timedOut) {
        m_outcome.kind = ToolOutcome::Kind::TimedOut;
        m_outcome.systemCode = syserror::WaitTimeout;
        m_outcome.reason = syserror::message(syserror::WaitTimeout);
    } else if (m_stopRequested) {
        m_outcome.kind = ToolOutcome::Kind::Stopped;
        m_outcome.systemCode = syserror::Cancelled;
        m_outcome.reason = syserror::message(syserror::Cancelled);
    } else if (crashed) {
        m_outcome.kind = ToolOutcome::Kind::Failed;
        m_outcome.reason = QStringLiteral("程序异常结束");
    } else if (exitCode != 0) {
        m_outcome.kind = ToolOutcome::Kind::Failed;
        m_outcome.reason = QStringLiteral("退出代码 %1").arg(exitCode);
    } else {
        m_outcome.kind = ToolOutcome::Kind::Done;
    }
    finish();
}

void ToolJob::failStart(quint32 code, const QString &reason)
{
    m_outcome.kind = m_stopRequested ? ToolOutcome::Kind::Stopped : ToolOutcome::Kind::Failed;
    m_outcome.systemCode = code;
    m_outcome.reason = reason;
    // Reported from the event loop, so a caller that connects after start() hears it too.
    m_state = State::Finished;
    // Bound to this job, the queued call is dropped if the job is destroyed first. As the state is
    // already Finished, run() does not wait for it.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(m_outcome); }, Qt::QueuedConnection);
}

void ToolJob::finish()
{
    m_state = State::Finished;
    // Stopped before the signal, so no timer acts on a pid the system may have given to another
    // process.
    m_limitTimer.stop();
    m_killTimer.stop();
    Q_EMIT finished(m_outcome);
}
