#include "platform/childprocess.h"
#include "platform/executablepath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace ChildProcess {

void prepare(QProcess &process, Lifetime lifetime)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([lifetime, parent] {
        ::setpgid(0, 0);
        if (!lifetime.outlivesProgram) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent died before the line above: nobody would send the signal now.
            if (::getppid() != parent)
                ::_exit(127);
        }
        if (lifetime.outlivesRun) {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &sa, nullptr);
        }
    });
}

void killGroup(qint64 pid)
{
    const pid_t id = pid_t(pid);
    if (id > 1 && id != ::getpid() && id != ::getpgrp()) {
        ::kill(-id, SIGKILL);
        ::kill(id, SIGKILL);
    }
}

void killLeftInGroup(qint64 pid)
{
    const pid_t id = pid_t(pid);
    if (id > 1 && id != ::getpid() && id != ::getpgrp())
        ::kill(-id, SIGKILL);
}

void interruptGroup(qint64 pid)
{
    const pid_t id = pid_t(pid);
    if (id <= 1 || id == ::getpid() || id == ::getpgrp())
        return;
    // One signal only: the leader is in its group, and ffmpeg takes a second interrupt as
    // "exit now", leaving the file it writes without its trailer.
    if (::kill(-id, SIGINT) != 0)
        ::kill(id, SIGINT);
}

int resolveProgram(const QString &program, QString &resolved)
{
    resolved.clear();
    if (program.isEmpty())
        return ENOENT;
    if (!program.contains(u'/')) {
        resolved = QStandardPaths::findExecutable(program);
        return resolved.isEmpty() ? ENOENT : 0;
    }
    resolved = QFileInfo(program).absoluteFilePath();
    const QFileInfo fi(resolved);
    if (!fi.exists())
        return ENOENT;
    if (fi.isDir() || !fi.isExecutable())
        return EACCES;
    return 0;
}

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(platform::executablePath()).canonicalPath();
}

} // namespace ChildProcess
