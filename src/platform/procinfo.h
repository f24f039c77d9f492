#pragma once
// What /proc tells about a process of this machine.

#include <QString>
#include <QStringList>

namespace ProcInfo {

// Resolved executable path; empty when the process is gone or not ours to read.
// A program whose file was replaced while running reads "PATH (deleted)".
QString exePath(qint64 pid);
// Command-line arguments; empty when unreadable.
QStringList cmdline(qint64 pid);
bool isAlive(qint64 pid);
// Ids of every process whose executable is `exe`.
QList<qint64> pidsRunning(const QString &exe);

// Sends SIGKILL to `pid`, but only when it runs `exe` (a stored id may have been
// reused by another program). Waits up to `waitMs` for it to end; true when it did.
bool killIfRunning(qint64 pid, const QString &exe, int waitMs = 3000);

} // namespace ProcInfo
