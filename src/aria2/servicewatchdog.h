#pragma once
// ServiceWatchdog: decides, pass by pass, whether the aria2c service that died under the
// window is started again. A service the user wants (started or found by us, not stopped
// on purpose) that no longer runs is restarted, at most MaxRestarts times within
// WindowMs; past that it stays down, so a service that crashes at every start does not
// keep the machine busy.

#include <QtGlobal>

#include <deque>

class ServiceWatchdog
{
public:
    static constexpr int MaxRestarts = 3;
    static constexpr qint64 WindowMs = 5 * 60 * 1000;

    enum class Verdict {
        Fine,     // running, or not wanted: nothing to do
        Restart,  // start it again now (counted)
        GiveUp,   // too many restarts lately: leave it stopped
    };

    // `nowMs` is a monotonic clock reading.
    Verdict observe(bool wanted, bool running, qint64 nowMs);

    // Restarts granted since the watchdog was made.
    int restarts() const { return m_total; }

private:
    std::deque<qint64> m_recent;  // times of the restarts within the window
    int m_total = 0;
};
