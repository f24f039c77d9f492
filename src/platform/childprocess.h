#pragma once
// What running a console program as a child needs from the operating system: a process
// group of its own (so ending a shell ends what it started too), ending that group, and
// finding the program the way the system's own start would.

#include <QString>

class QProcess;

namespace ChildProcess {

// Prepares `process` before it starts: the child leads a new process group. With
// `outlivesRun` it also ignores broken pipes, so a child that keeps running after its
// output pipe was closed gets a failing write instead of being ended.
void prepare(QProcess &process, bool outlivesRun);

// Kills the process group led by `pid`, and `pid` itself. Never this process or its group.
void killGroup(qint64 pid);

// Asks the process group led by `pid` (or `pid` alone when it leads none) to stop as
// from the keyboard (Ctrl+C), so a program such as ffmpeg can finish the file it writes
// (its trailer and index). Never this process or its group.
void interruptGroup(qint64 pid);

// Finds `program` as the parent's search would: a path with a slash against the current
// folder, a bare name on PATH. Sets `resolved`; returns 0, or the error number saying
// why it cannot be started (it does not exist, is a folder or is not executable).
int resolveProgram(const QString &program, QString &resolved);

// The folder of this program's executable, also before an application object exists.
QString programFolder();

} // namespace ChildProcess
