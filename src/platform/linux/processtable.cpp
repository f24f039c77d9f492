/*
 * Finds, inspects and signals processes through /proc, telling programs apart by the target of
 * their exe link, not by their name. Paths given by callers are made canonical first, because the
 * link holds a resolved path. Except for signalOwnChild, the signalling functions check that match
 * before kill, so a stale pid now held by another program fails the check. Nothing is cached: each
 * call looks afresh, and a process may end between two looks.
 */
#include "platform/processtable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace ProcessTable {

namespace {

int signalNumber(Signal signal)
{
    return signal == Signal::Kill ? SIGKILL : SIGTERM;
}

} // namespace

QString exePath(qint64 pid)
{
    if (pid <= 0)
        return {};
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

QString commandName(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

QStringList commandLine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = f.readAll();
    // Each argument ends in a NUL; without the chop, "a\0b\0" would split into a, b and an extra
    // empty argument.
    if (data.endsWith('\0'))
        data.chop(1);
    QStringList args;
    if (data.isEmpty())
        return args;
    for (const QByteArray &part : data.split('\0'))
        args << QString::fromUtf8(part);
    return args;
}

bool isAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    // The name in parentheses may itself contain ')', hence the search from the end: in "12 (a) b)
    // Z 1" the state is two characters past the last one. A zombie keeps its /proc entry until it
    // is reaped, but counts as ended here.
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

QList<qint64> pidsRunning(const QString &exe)
{
    QList<qint64> pids;
    const QString target = QFileInfo(exe).canonicalFilePath();
    // An empty target would equal the empty exePath of every process whose link cannot be read.
    if (target.isEmpty())
        return pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && exePath(pid) == target)
            pids << pid;
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

QList<Process> processesRunning(const QString &exe)
{
    QList<Process> found;
    for (const qint64 pid : pidsRunning(exe)) {
        QStringList argv = commandLine(pid);
        if (!argv.isEmpty())
            found.append({quint32(pid), std::move(argv)});
    }
    return found;
}

bool runs(qint64 pid, const QString &exe)
{
    const QString target = QFileInfo(exe).canonicalFilePath();
    return pid > 0 && !target.isEmpty() && exePath(pid) == target;
}

bool runs(qint64 pid, const QString &exe, Replaced replaced)
{
    if (runs(pid, exe))
        return true;
    const QString target = QFileInfo(exe).canonicalFilePath();
    // The kernel appends " (deleted)" to the link once the running file was unlinked, as when an
    // update replaces it. A file must exist at the path again, or the canonical path is empty.
    return replaced == Replaced::Counts && pid > 0 && !target.isEmpty()
           && exePath(pid) == target + QStringLiteral(" (deleted)");
}

bool anyRuns(const QString &exe)
{
    return !pidsRunning(exe).isEmpty();
}

bool signalIfRuns(qint64 pid, const QString &exe, Signal signal)
{
    return runs(pid, exe) && ::kill(pid_t(pid), signalNumber(signal)) == 0;
}

bool killIfRunning(qint64 pid, const QString &exe, int waitMs, Replaced replaced)
{
    if (pid == ::getpid() || !runs(pid, exe, replaced))
        return false;
    if (::kill(pid_t(pid), SIGKILL) != 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    while (isAlive(pid)) {
        // False here means the process outlived the wait, although SIGKILL was sent.
        if (clock.elapsed() > waitMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool signalOwnChild(qint64 pid, Signal signal)
{
    return pid > 1 && pid != ::getpid() && ::kill(pid_t(pid), signalNumber(signal)) == 0;
}

} // namespace ProcessTable
