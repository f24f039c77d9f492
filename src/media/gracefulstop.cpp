/*
 * Turns repeated polls into a two-stage stop: an interrupt first, a kill once the grace time has
 * passed.
 */
#include "media/gracefulstop.h"

#include "common/processrunner.h"
#include "platform/childprocess.h"

namespace media {

GracefulStop::GracefulStop(ProcessRunner &runner, int graceMs)
    : m_runner(runner)
    , m_graceMs(graceMs)
{
}

bool GracefulStop::poll(bool stop)
{
    if (stop && !m_interrupted && m_runner.processId() > 0) {
        m_interrupted = true;
        m_since.start();
        ChildProcess::interruptGroup(m_runner.processId());
    }
    // Without a process id nothing was interrupted, so a stop kills at once.
    const bool kill = stop && (!m_interrupted || m_since.elapsed() >= m_graceMs);
    m_killed = m_killed || kill;
    return m_runner.ExecWait(kill);
}

} // namespace media
