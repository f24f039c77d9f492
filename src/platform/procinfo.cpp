/*
 * Looks processes up under /proc and ends one by id. An executable's identity here is the target
 * of its /proc exe link, compared as text with the canonical path of the wanted file. The kill
 * repeats that comparison before it signals, then polls until the process is gone or a zombie.
 */
#include "procinfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace ProcInfo {

QString exePath(qint64 pid)
{
    if (pid <= 0)
        return {};
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

QStringList cmdline(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = f.readAll();
    // Only the final terminator goes, so an empty last argument survives: "a\0\0" becomes "a\0"
    // and splits into "a" and "".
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
    // A zombie has no executable any more: it counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself contain ")" or spaces, so the last ")" counts: in "42 (a)
    // b) Z 1" the state is two characters after it.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

QList<qint64> pidsRunning(const QString &exe)
{
    QList<qint64> pids;
    const QString target = QFileInfo(exe).canonicalFilePath();
    // A file that does not exist has no canonical path; without this return, the empty target
    // would equal the empty exePath of unreadable processes.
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

bool killIfRunning(qint64 pid, const QString &exe, int waitMs)
{
    const QString target = QFileInfo(exe).canonicalFilePath();
    if (pid <= 0 || pid == getpid() || target.isEmpty() || exePath(pid) != target)
        return false;
    if (::kill(pid_t(pid), SIGKILL) != 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    // Checked before the clock, so even a wait of 0 looks once. False after a timeout means the
    // signal was sent but the process had not ended yet.
    while (isAlive(pid)) {
        if (clock.elapsed() > waitMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace ProcInfo
