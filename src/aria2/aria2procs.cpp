#include "aria2procs.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace aria2procs {

namespace {

// /proc/PID/exe of a process; empty when it is gone or belongs to another user.
QByteArray exeOf(quint32 pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buf[4096];
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? QByteArray(buf, n) : QByteArray();
}

QByteArray canonical(const QString &exePath)
{
    return QFile::encodeName(QFileInfo(exePath).canonicalFilePath());
}

QStringList argvOf(quint32 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList argv;
    if (bytes.isEmpty())
        return argv;
    for (const QByteArray &arg : bytes.split('\0'))
        argv.append(QString::fromUtf8(arg));
    return argv;
}

QList<quint32> allPids()
{
    QList<quint32> pids;
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent *e = ::readdir(dir)) {
        bool ok = false;
        const quint32 pid = QByteArray(e->d_name).toUInt(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace

QList<Process> RunningFile(const QString &exePath)
{
    QList<Process> found;
    const QByteArray target = canonical(exePath);
    if (target.isEmpty())
        return found;
    for (const quint32 pid : allPids()) {
        if (exeOf(pid) != target)
            continue;
        QStringList argv = argvOf(pid);
        if (!argv.isEmpty())  // a zombie has no command line
            found.append({pid, std::move(argv)});
    }
    return found;
}

bool Runs(quint32 pid, const QString &exePath)
{
    const QByteArray target = canonical(exePath);
    return pid != 0 && !target.isEmpty() && exeOf(pid) == target;
}

bool AnyRuns(const QString &exePath)
{
    const QByteArray target = canonical(exePath);
    if (target.isEmpty())
        return false;
    const QList<quint32> pids = allPids();
    return std::any_of(pids.begin(), pids.end(), [&](quint32 pid) { return exeOf(pid) == target; });
}

bool SignalIfRuns(quint32 pid, const QString &exePath, int signal)
{
    return Runs(pid, exePath) && ::kill(pid_t(pid), signal) == 0;
}

} // namespace aria2procs
