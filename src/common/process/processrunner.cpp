// Keys of ProcessRunner::Info (callers log or show them):
//   "Idx"                       start time of the run
//   "OutStringSize", "OutStringS" size of the collected output, and the output
//                               itself when it has at most InfoOutputLimit characters
//   "powershell", "python", "cmd" interpreter paths (pwsh, python3, sh), kept across runs
//   "execline", "exectype"      what was run; "appdos" (shell or first token is the
//                               program) or "appexec" (program given separately)
//   "Handle", "ErrCode", "ErrMsg", "WorkDir"
//   "hProcess", "dwProcessId", "hThread", "dwThreadId"  process id (no handles here)
//   "EndTerminateApp"           process id ended by DoEnd
//   "SingleObject", "WaitErrCode", "WaitErrMsg", "WaitForTime"  last waiting slice
//   "isNotTerminateApp", "IsNotRetData", "SetTimeout", "ExecCount", "ExecResult",
//   "EndDate", "ExecEnd"        written by every poll
//   "ExitCode"                  the child's exit code once it ended (-1: killed or crashed)

#include "processrunner.h"

#include "common/process/syserror.h"
#include "platform/childprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <exception>
#include <mutex>

namespace {

constexpr int kWaitStepMs = 100;

std::mutex g_probeMutex;
std::function<bool()> g_terminatingProbe;

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Notices a quit request among the events dispatched while polling. The event
// is not eaten: the application still ends its event loops as usual.
class QuitWatcher : public QObject
{
public:
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Quit)
            seen = true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

ProcessRunner::ProcessRunner()
{
    Info = JsonNode::object();
    lookUpInterpreters();
}

ProcessRunner::~ProcessRunner()
{
    IsExecEnd = true;
    DoEnd();
}

void ProcessRunner::setTerminatingProbe(std::function<bool()> probe)
{
    std::lock_guard lock(g_probeMutex);
    g_terminatingProbe = std::move(probe);
}

bool ProcessRunner::applicationTerminating()
{
    if (QCoreApplication::closingDown())
        return true;
    std::function<bool()> probe;
    {
        std::lock_guard lock(g_probeMutex);
        probe = g_terminatingProbe;
    }
    return probe && probe();
}

void ProcessRunner::lookUpInterpreters()
{
    for (const auto &[key, path] : ProgramCall::interpreters(ChildProcess::programFolder()))
        Info.set(key, JsonNode(path));
}

void ProcessRunner::resetRun()
{
    IsAborted = false;
    ExecLines.clear();
    OutStrings.clear();
    IsExecEnd = false;
    m_closed = false;
    if (WorkDir.isEmpty())
        WorkDir = ChildProcess::programFolder() + u'/';
    Handle = false;
    ErrCode = 0;
    ErrMsg.clear();
    ExitCode = -1;
    RunTime = 0;
    m_pid = 0;
    m_execCount = 0;
    m_quitSeen = false;
    m_decoder.reset();
    m_lines.reset();

    const QString powershell = Info.text("powershell");
    const QString python = Info.text("python");
    const QString cmd = Info.text("cmd");
    Info = JsonNode::object();
    Info.set("Idx", JsonNode(nowText()));
    Info.set("OutStringSize", JsonNode(0));
    Info.set("OutStringS", JsonNode(""));
    Info.set("powershell", JsonNode(powershell));
    Info.set("python", JsonNode(python));
    Info.set("cmd", JsonNode(cmd));
}

void ProcessRunner::setError(quint32 code)
{
    ErrCode = code;
    ErrMsg = syserror::message(code);
    writeErrorInfo();
}

void ProcessRunner::writeErrorInfo()
{
    Info.set("ErrCode", JsonNode(ErrCode));
    Info.set("ErrMsg", JsonNode(ErrMsg));
}

void ProcessRunner::failStart(quint32 code, const QString &message)
{
    ErrCode = code;
    ErrMsg = message;
    Handle = false;
    m_proc.reset();
}

void ProcessRunner::Exec(const QString &app, const QString &parem)
{
    DoEnd();
    resetRun();
    start(ProgramCall::fromCommandLine(app, parem));
}

void ProcessRunner::ExecArgs(const QString &program, const QStringList &args)
{
    DoEnd();
    resetRun();
    ProgramCall call;
    call.program = program;
    call.args = args;
    call.execLine = (QStringList{program} + args).join(u' ');
    start(call);
}

void ProcessRunner::Dos(const QString &command)
{
    if (command.trimmed().isEmpty())
        return;
    DoEnd();
    resetRun();
    start(ProgramCall::shellCommand(command));
}

void ProcessRunner::start(const ProgramCall &call)
{
    Info.set("exectype", JsonNode(call.viaShell ? "appdos" : "appexec"));
    Info.set("execline", JsonNode(call.execLine));

    try {
        // Resolved here, as the parent's search would: relative paths against our
        // folder, bare names on PATH; the child's folder is WorkDir.
        QString resolved;
        int err = ChildProcess::resolveProgram(call.program, resolved);
        if (err == 0 && !QFileInfo(WorkDir).isDir())
            err = ENOENT;  // the child could not enter its folder
        if (err != 0) {
            const quint32 code = syserror::fromErrno(err);
            failStart(code, syserror::message(code) + u'+');
        } else {
            auto proc = std::make_unique<QProcess>();
            proc->setProcessChannelMode(QProcess::MergedChannels);
            proc->setStandardInputFile(QProcess::nullDevice());
            proc->setWorkingDirectory(WorkDir);
            // Own process group, so DoEnd ends the grandchildren of a shell too; killed
            // with this program unless it is meant to outlive it.
            ChildProcess::Lifetime lifetime;
            lifetime.outlivesRun = isNotTerminateApp;
            lifetime.outlivesProgram = isNotTerminateApp || OutlivesApp;
            ChildProcess::prepare(*proc, lifetime);
            proc->start(resolved, call.args);
            if (proc->waitForStarted(-1)) {
                m_proc = std::move(proc);
                m_pid = m_proc->processId();
                Handle = true;
            } else {
                failStart(syserror::ProcessAborted,
                          syserror::message(syserror::ProcessAborted) + u',' + proc->errorString());
            }
        }
    } catch (const std::exception &e) {
        failStart(syserror::ProcessAborted, syserror::message(syserror::ProcessAborted) + u','
                                                + QString::fromLocal8Bit(e.what()));
    }

    Info.set("Handle", JsonNode(Handle));
    writeErrorInfo();
    Info.set("hProcess", JsonNode(std::int64_t(m_pid)));
    Info.set("dwProcessId", JsonNode(std::int64_t(m_pid)));
    Info.set("hThread", JsonNode(0));
    Info.set("dwThreadId", JsonNode(std::int64_t(m_pid)));  // main thread id = pid
    Info.set("WorkDir", JsonNode(WorkDir));
}

QString ProcessRunner::DosOnce(const QString &command)
{
    Dos(command);
    return ExecData();
}

bool ProcessRunner::pumpEvents()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return m_quitSeen;
    if (QThread::currentThread() == app->thread()) {
        QuitWatcher watcher;
        app->installEventFilter(&watcher);
        QCoreApplication::processEvents();
        app->removeEventFilter(&watcher);
        m_quitSeen = m_quitSeen || watcher.seen;
    } else {
        QCoreApplication::processEvents();
    }
    return m_quitSeen;
}

bool ProcessRunner::waitChild(int ms)
{
    if (!m_proc)
        return false;
    if (m_proc->state() == QProcess::NotRunning)
        return true;
    return m_proc->waitForFinished(ms);
}

bool ProcessRunner::ExecWait(bool WaitStop)
{
    ExecLines.clear();
    bool result = false;

    const bool quit = pumpEvents();
    const bool terminating = applicationTerminating();
    if (WaitStop || !Handle || quit || terminating || IsExecEnd || IsAborted) {
        if (ErrCode == 0) {
            quint32 code = 0;
            if (quit)
                code = syserror::OperationAborted;
            else if (WaitStop)
                code = syserror::Cancelled;
            else if (Handle && terminating)
                code = syserror::RequestAborted;
            else if (!Handle)
                code = syserror::NoProcess;
            if (code != 0) {
                ErrCode = code;
                ErrMsg = syserror::message(code);
            }
        }
        writeErrorInfo();
    } else {
        result = true;
        qint32 slice = 0;
        bool ended = false;
        do {
            pumpEvents();
            ended = waitChild(kWaitStepMs);
            slice += kWaitStepMs;
            RunTime += kWaitStepMs;
        } while (slice < ExecWaitTime && !ended && !applicationTerminating() && !IsAborted);
        if (ended || (Timeout != 0 && RunTime >= Timeout))
            IsExecEnd = true;
        if (ended && m_proc && m_proc->exitStatus() == QProcess::NormalExit)
            ExitCode = m_proc->exitCode();
        if (ended)
            Info.set("ExitCode", JsonNode(ExitCode));
        const quint32 wait = ended ? syserror::Success : syserror::WaitTimeout;
        Info.set("SingleObject", JsonNode(wait));
        Info.set("WaitForTime", JsonNode(std::int64_t(RunTime)));
        Info.set("WaitErrCode", JsonNode(wait));
        Info.set("WaitErrMsg", JsonNode(syserror::message(wait)));
    }

    readOutput(!result);

    Info.set("isNotTerminateApp", JsonNode(isNotTerminateApp));
    Info.set("SetTimeout", JsonNode(std::int64_t(qint32(Timeout & 0xFFFFFFFF))));
    Info.set("IsNotRetData", JsonNode(IsNotRetData));
    Info.set("ExecCount", JsonNode(std::int64_t(++m_execCount)));
    Info.set("ExecResult", JsonNode(result));
    Info.set("EndDate", JsonNode(nowText()));

    if (!result) {
        DoEnd();
        if (!IsNotRetData)
            writeOutputInfo();
        IsExecEnd = true;
        m_closed = true;
    }
    Info.set("ExecEnd", JsonNode(IsExecEnd));
    return result;
}

void ProcessRunner::readOutput(bool closing)
{
    QByteArray bytes;
    if (m_proc) {
        if (m_proc->state() != QProcess::NotRunning)
            m_proc->waitForReadyRead(0);  // take what the pipe holds right now
        bytes = m_proc->readAll();
    }
    QStringList lines = m_lines.push(m_decoder.decode(bytes));
    if (closing) {
        lines += m_lines.push(m_decoder.finish());
        lines += m_lines.finish();
    }
    collectLines(std::move(lines));
}

void ProcessRunner::collectLines(QStringList lines)
{
    const QString marker = QLatin1String(FailMarker);
    bool failed = false;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].contains(marker))
            continue;
        failed = true;
        lines[i].remove(marker);
        if (lines[i].trimmed().isEmpty())
            lines.removeAt(i);
    }
    if (failed && ErrCode == 0)
        setError(syserror::CommandFailed);
    ExecLines = lines;
    if (!IsNotRetData)
        OutStrings += lines;
}

void ProcessRunner::writeOutputInfo()
{
    const QString text = OutStrings.join(QStringLiteral("\r\n"));
    Info.set("OutStringSize", JsonNode(std::int64_t(text.size())));
    if (text.size() <= InfoOutputLimit)
        Info.set("OutStringS", JsonNode(text));
}

QString ProcessRunner::ExecData()
{
    // Also after the poll that saw the end: the closing poll reads the last
    // unfinished line and writes the output into Info.
    if (!m_closed) {
        while (ExecWait(false)) {
        }
    }
    return OutStrings.join(QStringLiteral("\r\n")).trimmed();
}

void ProcessRunner::killChild()
{
    ChildProcess::killGroup(m_pid);
    if (m_proc->state() != QProcess::NotRunning)
        m_proc->waitForFinished(5000);  // reap it
    m_proc.reset();
}

void ProcessRunner::releaseChild()
{
    // The child keeps running: close our end of its output and let the process
    // object go when the child ends.
    QProcess *proc = m_proc.release();
    proc->closeReadChannel(QProcess::StandardOutput);
    if (proc->state() == QProcess::NotRunning)
        delete proc;
    else
        QObject::connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
}

void ProcessRunner::DoEnd()
{
    IsAborted = true;
    if (m_proc) {
        if (!isNotTerminateApp) {
            killChild();
            Info.set("EndTerminateApp", JsonNode(std::int64_t(m_pid)));
            m_pid = 0;
            Handle = false;
        } else {
            releaseChild();
        }
    }
    RunTime = 0;
}
