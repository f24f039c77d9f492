#pragma once
// The processes of this machine as the program sees them: which run a given executable,
// with what command line, whether one still lives, and signals that are sent only after
// checking that the process still runs the expected executable (a process id may have
// been reused by another program by then).

#include <QList>
#include <QString>
#include <QStringList>

namespace ProcessTable {

struct Process
{
    quint32 pid = 0;
    QStringList argv;  // argv[0] included
};

enum class Signal {
    Terminate,  // a polite request to end (aria2c then saves its session)
    Kill,       // ends the process at once
};

// Resolved executable path; empty when the process is gone or not ours to read.
// A program whose file was replaced while running reads "PATH (deleted)".
QString exePath(qint64 pid);
// The short name the kernel keeps for the process (at most 15 characters); empty when
// the process is gone.
QString commandName(qint64 pid);
// Command-line arguments; empty when unreadable.
QStringList commandLine(qint64 pid);
// False for a process that is gone and for a zombie (it has no executable any more).
bool isAlive(qint64 pid);

// Ids of every process whose executable is `exe`, ascending.
QList<qint64> pidsRunning(const QString &exe);
// The processes (readable by this user) whose executable is `exe`, with their command
// lines, by ascending id. A zombie has no command line and is left out.
QList<Process> processesRunning(const QString &exe);
// True when process `pid` runs `exe`.
bool runs(qint64 pid, const QString &exe);
// True when some process runs `exe`.
bool anyRuns(const QString &exe);

// Whether a program whose file was replaced while it ran (an upgrade: its executable
// reads "PATH (deleted)") still counts as running PATH.
enum class Replaced {
    DoesNotCount,
    Counts,
};

// True when process `pid` runs `exe`, or ran it before it was replaced when allowed.
bool runs(qint64 pid, const QString &exe, Replaced replaced);

// Sends `signal` to `pid` when it runs `exe`; true when the signal was delivered.
bool signalIfRuns(qint64 pid, const QString &exe, Signal signal);
// Sends Kill to `pid`, but only when it runs `exe` and is not this process. Waits up
// to `waitMs` for it to end; true when it did.
bool killIfRunning(qint64 pid, const QString &exe, int waitMs = 3000,
                   Replaced replaced = Replaced::DoesNotCount);

// Sends `signal` to `pid` without checking what it runs: for processes the caller
// started itself and still holds. Never to this process; true when delivered.
bool signalOwnChild(qint64 pid, Signal signal);

} // namespace ProcessTable
