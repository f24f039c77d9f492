/*
 * Limits restarts with a sliding window of the times at which they were granted.
 */
#include "servicewatchdog.h"

ServiceWatchdog::Verdict ServiceWatchdog::observe(bool wanted, bool running, qint64 nowMs)
{
    if (!wanted || running)
        return Verdict::Fine;
    while (!m_recent.empty() && nowMs - m_recent.front() >= WindowMs)
        m_recent.pop_front();
    // Refusals are not recorded, so restarts resume once the oldest ages out.
    if (int(m_recent.size()) >= MaxRestarts)
        return Verdict::GiveUp;
    m_recent.push_back(nowMs);
    ++m_total;
    return Verdict::Restart;
}
