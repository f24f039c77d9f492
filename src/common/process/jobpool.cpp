/*
 * Runs callables on a QThreadPool or, through queued calls to this object, on the thread it lives
 * on. Each path ends in runGuarded, which turns a job's exception into a report call, so it never
 * reaches Qt. To skip queued worker jobs, call clearPending before waitForDone, since the wait
 * covers them too.
 */
#include "jobpool.h"

#include "common/util/appstate.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>

JobPool &JobPool::instance()
{
    static JobPool *pool = new JobPool(QCoreApplication::instance());
    return *pool;
}

JobPool::JobPool(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
}

void JobPool::runGuarded(const Job &job)
{
    try {
        job();
    } catch (const std::exception &e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(QStringLiteral("unknown error"));
    }
}

void JobPool::report(const QString &message)
{
    QMetaObject::invokeMethod(this, [this, message] {
        if (m_handler)
            m_handler(message);
        else
            qWarning("Workers: %s", qUtf8Printable(message));
    }, Qt::QueuedConnection);
}

void JobPool::post(Job job)
{
    if (AppClosing())
        return;
    m_pool.start([this, job = std::move(job)] { runGuarded(job); });
}

void JobPool::postToUi(Job job)
{
    if (AppClosing())
        return;
    // The generation is taken when posting and compared when running: a job posted at 3 is dropped
    // once clearPending has made it 4.
    const quint64 generation = m_generation.load();
    QMetaObject::invokeMethod(this, [this, generation, job = std::move(job)] {
        if (generation == m_generation)
            runGuarded(job);
    }, Qt::QueuedConnection);
}

void JobPool::runOnUiAndWait(const Job &job)
{
    // A blocking queued call to the current thread would deadlock, so the job runs directly.
    if (QThread::currentThread() == thread()) {
        runGuarded(job);
        return;
    }
    QMetaObject::invokeMethod(this, [this, &job] { runGuarded(job); }, Qt::BlockingQueuedConnection);
}

void JobPool::clearPending()
{
    m_pool.clear();
    ++m_generation;
}

bool JobPool::waitForDone(int ms)
{
    return m_pool.waitForDone(ms);
}

void JobPool::setErrorHandler(ErrorHandler handler)
{
    m_handler = std::move(handler);
}
