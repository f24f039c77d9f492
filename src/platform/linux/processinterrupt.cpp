/*
 * Sends SIGINT to a process group and then to the process with the same id.
 */
#include "platform/processinterrupt.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

void interruptProcessGroup(qint64 pid)
{
    const pid_t id = pid_t(pid);
    // kill(-1) would reach every process the user may signal, and kill(0) the caller's own group.
    if (id <= 1 || id == ::getpid() || id == ::getpgrp())
        return;
    ::kill(-id, SIGINT);
    ::kill(id, SIGINT);
}

} // namespace platform
