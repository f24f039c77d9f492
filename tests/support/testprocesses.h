#pragma once
// Processes a test started itself: whether they still live, waiting for them to go, and
// ending them. Built on the program's own process facilities.

#include <QList>
#include <QString>
#include <QStringList>

namespace testprocess {

// Whether a process with that id exists and is not a zombie.
bool processAlive(qint64 pid);
// Waits up to `ms` until the process is gone (or a zombie nobody reaped yet).
bool waitGone(qint64 pid, int ms = 10000);
// Ids of the living processes whose executable is `exePath` (ascending).
QList<qint64> processesOf(const QString &exePath);
// SIGTERM, then SIGKILL after `graceMs`; waits until the process is gone.
void stopProcess(qint64 pid, int graceMs = 3000);
// Starts `program` detached (as the service is) and returns its pid, 0 on failure.
qint64 startDetached(const QString &program, const QStringList &args, const QString &workDir = {});

// Kills the process group of a child a test left running on purpose.
struct GroupKiller
{
    qint64 pid = 0;
    ~GroupKiller();
};

} // namespace testprocess
