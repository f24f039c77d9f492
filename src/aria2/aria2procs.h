#pragma once
// Processes of one executable file, read from /proc: which run it, with what command
// line, and signals to them only after checking that they still run it (a process id
// may have been reused by then).

#include <QList>
#include <QString>
#include <QStringList>

namespace aria2procs {

struct Process
{
    quint32 pid = 0;
    QStringList argv;  // argv[0] included
};

// Processes (readable by this user) whose executable is `exePath`, by ascending id.
QList<Process> RunningFile(const QString &exePath);

// True when process `pid` runs `exePath`.
bool Runs(quint32 pid, const QString &exePath);

// True when some process runs `exePath`.
bool AnyRuns(const QString &exePath);

// Sends `signal` to `pid` when it runs `exePath`; true when the signal was delivered.
bool SignalIfRuns(quint32 pid, const QString &exePath, int signal);

} // namespace aria2procs
