#pragma once
// Test process environment: a private HOME and XDG folders, made before Qt starts,
// so no test reads or writes the real user's settings, data or desktop entries.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace testenv {

// Sets HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR (mode 0700) to folders below a fresh temporary root.
void isolateHome();

// Deletes the temporary root with everything below it.
void removeRoot();

// The temporary root made by isolateHome().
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

// The same for a task without a value: true when it completed within `ms`.
inline bool awaitTask(QCoro::Task<> task, int ms = 30000)
{
    auto done = std::make_shared<bool>(false);
    auto chained = task.then([done] { *done = true; });
    pumpUntil([&] { return *done; }, ms);
    return *done;
}

} // namespace testenv
