#pragma once
// The job pool: work on worker threads, hand-offs to the UI thread, and one error
// handler that receives the message of every job that failed with an exception.

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>

class JobPool : public QObject
{
    Q_OBJECT
public:
    using Job = std::function<void()>;
    using ErrorHandler = std::function<void(const QString &message)>;

    // The program's pool; lives on the thread that first asks for it (the UI thread).
    static JobPool &instance();

    // Runs `job` on a worker thread.
    void post(Job job);
    // Runs `job` later on the UI thread (queued).
    void postToUi(Job job);
    // Runs `job` on the UI thread and waits for it (directly when already there).
    void runOnUiAndWait(const Job &job);
    // Drops jobs that have not started yet; later posts are dropped while closing.
    void clearPending();
    // Waits for running worker jobs; false when they are still busy after `ms`.
    bool waitForDone(int ms);

    // Receives, on the UI thread, the message of every job that threw.
    void setErrorHandler(ErrorHandler handler);
    // Hands `message` to that handler as if a job had thrown it, without ending any job.
    void report(const QString &message);

private:
    explicit JobPool(QObject *parent = nullptr);
    void runGuarded(const Job &job);

    QThreadPool m_pool;
    ErrorHandler m_handler;
    std::atomic<quint64> m_generation{0};  // bumped by clearPending: queued UI jobs of older generations drop
};
