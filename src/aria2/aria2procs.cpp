/*
 * Finds the processes that run a given executable, and signals one only after comparing its path.
 */
#include "aria2procs.h"

#include "platform/procinfo.h"

#include <QFileInfo>

#include <signal.h>

namespace aria2procs {

QList<Process> RunningFile(const QString &exePath)
{
    QList<Process> found;
    for (const qint64 pid : ProcInfo::pidsRunning(exePath)) {
        QStringList argv = ProcInfo::cmdline(pid);
        if (!argv.isEmpty())  // a zombie has no command line
            found.append({quint32(pid), std::move(argv)});
    }
    return found;
}

bool Runs(quint32 pid, const QString &exePath)
{
    // The canonical path is empty for a missing file, which must not match a process whose own
    // path is empty too.
    const QString target = QFileInfo(exePath).canonicalFilePath();
    return pid != 0 && !target.isEmpty() && ProcInfo::exePath(pid) == target;
}

bool AnyRuns(const QString &exePath)
{
    return !ProcInfo::pidsRunning(exePath).isEmpty();
}

bool SignalIfRuns(quint32 pid, const QString &exePath, int signal)
{
    // Runs() rejects pid 0, with which kill() would signal the caller's whole process group.
    return Runs(pid, exePath) && ::kill(pid_t(pid), signal) == 0;
}

} // namespace aria2procs
