/*
 * Lets tests check, await and end processes by pid. The waits are sleep-and-check loops over
 * processAlive(), which asks ProcessTable, and each has a time limit, so a process that won't end
 * can't hang a test. They block the calling thread and serve no Qt events.
 */
#include "support/testprocesses.h"

#include "platform/childprocess.h"
#include "platform/processtable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace testprocess {

bool processAlive(qint64 pid)
{
    return ProcessTable::isAlive(pid);
}

bool waitGone(qint64 pid, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (!processAlive(pid))
            return true;
        QThread::msleep(50);
    }
    // Catches an exit during the last sleep, and still gives an answer when `ms` is 0.
    return !processAlive(pid);
}

QList<qint64> processesOf(const QString &exePath)
{
    QList<qint64> alive;
    for (const qint64 pid : ProcessTable::pidsRunning(exePath)) {
        if (processAlive(pid))
            alive.append(pid);
    }
    return alive;
}

void stopProcess(qint64 pid, int graceMs)
{
    if (!processAlive(pid))
        return;
    ProcessTable::signalOwnChild(pid, ProcessTable::Signal::Terminate);
    QElapsedTimer t;
    t.start();
    while (processAlive(pid) && t.elapsed() < graceMs)
        QThread::msleep(20);
    if (processAlive(pid))
        ProcessTable::signalOwnChild(pid, ProcessTable::Signal::Kill);
    // The clock still runs from the first signal: with the default grace of 3000 ms, this wait
    // gives up at about 5000 ms.
    while (processAlive(pid) && t.elapsed() < graceMs + 2000)
        QThread::msleep(20);
}

qint64 startDetached(const QString &program, const QStringList &args, const QString &workDir)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setWorkingDirectory(workDir.isEmpty() ? QDir::tempPath() : workDir);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    return p.startDetached(&pid) ? pid : 0;
}

GroupKiller::~GroupKiller()
{
    ChildProcess::killGroup(pid);
}

} // namespace testprocess
