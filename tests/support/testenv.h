#pragma once
// Test process environment: a private HOME and XDG folders, made before Qt starts,
// so no test reads or writes the real user's settings, data or desktop entries.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace testenv {

// Sets HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR (mode 0700) to folders below a fresh temporary root. Called before
// every test: each starts on a new profile, while files a suite made once stay.
void isolateHome();

// Deletes every root made by isolateHome(), with everything below them.
void removeRoot();

// The temporary root of the running test.
QString root();

// A fresh empty folder below the temporary root.
QString freshDir(const QString &name);

// Writes bytes to a file below the root (folders made as needed); returns its path.
QString writeFile(const QString &relativePath, const QByteArray &bytes);

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
quint16 freePort();

// Serves the event loop until `done` holds (true) or `ms` pass (false).
template <typename Pred>
bool pumpUntil(Pred done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Checks `done` every 50 ms, serving no events, until it holds (true) or `ms` pass
// (false): for what other processes do.
template <typename Pred>
bool pollUntil(Pred done, int ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Serves the event loop until `task` completes (its value) or `ms` pass (nullopt). A task
// that outlives the wait keeps running and its value is dropped.
template <typename T>
std::optional<T> awaitTask(QCoro::Task<T> task, int ms = 30000)
{
    auto state = std::make_shared<std::optional<T>>();
    auto chained = task.then([state](T value) { *state = std::move(value); });
    pumpUntil([&] { return state->has_value(); }, ms);
    return *state;
}

// The value of a task that must complete within `ms`; one that does not ends the test
// program with a message (the rest of the test could only read a value that is not there).
template <typename T>
T awaitValue(QCoro::Task<T> task, int ms = 60000)
{
    std::optional<T> value = awaitTask(std::move(task), ms);
    if (!value) {
        std::fprintf(stderr, "testenv::awaitValue: the task did not complete within %d ms\n", ms);
        std::abort();
    }
    return std::move(*value);
}

// The same for a task without a value: true when it completed within `ms`.
inline bool awaitTask(QCoro::Task<> task, int ms = 30000)
{
    auto done = std::make_shared<bool>(false);
    auto chained = task.then([done] { *done = true; });
    pumpUntil([&] { return *done; }, ms);
    return *done;
}

// Watches how often the event loop of the thread it lives on turns: a 5 ms timer notes
// the gap between its ticks. A loop that blocks (a wait for a child in slices, a nested
// poll) shows gaps of 100 ms and more; a busy machine's scheduler alone makes a few gaps
// of a couple of ticks, so tests check the 95th percentile and a bound on the longest.
class LoopWatch
{
public:
    static constexpr int TickMs = 5;

    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_clock.isValid())
                m_gaps.push_back(m_clock.restart());
            else
                m_clock.start();
        });
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    int ticks() const { return int(m_gaps.size()); }
    qint64 longestGapMs() const { return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end()); }
    qint64 percentileGapMs(double p) const
    {
        if (m_gaps.empty())
            return 0;
        std::vector<qint64> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<qint64> m_gaps;
};

// The same watch over an idle loop for `ms`: this machine's baseline at this moment (a
// loaded machine delays every timer, busy or not).
inline std::unique_ptr<LoopWatch> idleLoop(int ms = 400)
{
    auto watch = std::make_unique<LoopWatch>();
    pumpUntil([] { return false; }, ms);
    watch->stop();
    return watch;
}

// The checks every "the window keeps answering" test makes. The job's own programs share
// the cores with the test, so a loop that never blocks still sees some late ticks; one that
// blocks (the old waits polled in 100 ms slices) is late on almost every tick. So: the 95th
// percentile of the gaps within 20 ms (or 10 ms above the idle loop's on a loaded machine),
// and no gap of the size a blocking wait makes.
#define EXPECT_LOOP_KEPT_TURNING(watch, idle)                                                         \
    do {                                                                                              \
        EXPECT_GT((watch).ticks(), 20);                                                               \
        EXPECT_LE((watch).percentileGapMs(0.95), std::max<qint64>(20, (idle).percentileGapMs(0.95) + 10)); \
        EXPECT_LT((watch).longestGapMs(), std::max<qint64>(150, 2 * (idle).longestGapMs()));          \
    } while (false)

} // namespace testenv
