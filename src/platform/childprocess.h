#pragma once
// What running a console program as a child needs from the operating system: a process
// group of its own (so ending a shell ends what it started too), dying with this program,
// ending that group, and finding the program the way the system's own start would.

#include <QString>

class QProcess;

namespace ChildProcess {

// How long a child may live beyond what started it.
struct Lifetime
{
    // Keeps running after its run ended: it ignores broken pipes, so a write after its
    // output pipe was closed fails instead of ending it.
    bool outlivesRun = false;
    // Keeps running when this program dies. Without it the child is killed the moment this
    // program dies, also by a kill that leaves no time to end it (on Linux the kernel
    // sends it SIGKILL). The kernel ties this to the thread that starts the child: a child
    // started from a worker thread is killed when that thread ends too, so a child must
    // not outlive the thread that started it (a runner held on that thread's stack never
    // does). Programs the child starts in turn are not covered: a shell's commands, or
    // the ffmpeg that yt-dlp runs, end through their closed pipes or not at all.
    bool outlivesProgram = false;
};

// Prepares `process` before it starts: the child leads a new process group and lives
// as `lifetime` says.
void prepare(QProcess &process, Lifetime lifetime);

// Kills the process group led by `pid`, and `pid` itself. Never this process or its group.
void killGroup(qint64 pid);

// Kills what is left in the process group that `pid` led, after the leader itself ended and
// was reaped (its id may already name another process, so only the group is signalled).
void killLeftInGroup(qint64 pid);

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
