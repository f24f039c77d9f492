/*
 * Carries queued aria2 calls to a worker thread and resumes the awaiting coroutine with the reply.
 * exec() and execList() empty the caller's client at once, and send() moves the queue into the
 * worker's client and the answers back out. The pool's single thread keeps requests in order and
 * that client unshared.
 */
#include "aria2requests.h"

#include "aria2client.h"

#include "common/util/appstate.h"
#include "common/settings/settingkeys.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <atomic>
#include <chrono>
#include <coroutine>

namespace {

// Never resumes: the coroutine awaiting it stays suspended for good.
struct Never
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

} // namespace

// The worker's client, used on the worker thread only; `closing` is set from the owner's.
struct Aria2Requests::Worker
{
    explicit Worker(RuntimeState &runtime) : client(runtime) {}
    Aria2Client client;
    std::atomic<bool> closing{false};
};

Aria2Requests::Aria2Requests(RuntimeState &runtime, QObject *parent)
    : QObject(parent), m_runtime(runtime), m_worker(std::make_shared<Worker>(runtime)), m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(1);
    // A raw pointer, because a shared_ptr held by the client inside Worker would form a cycle and
    // never free it.
    Worker *worker = m_worker.get();
    m_worker->client.setCancelCheck([worker] { return worker->closing.load() || AppClosing(); });
}

Aria2Requests::~Aria2Requests()
{
    // The order matters: the flag makes a running request give up at its next cancel check,
    // clear() drops the jobs not yet started, and waitForDone() then has at most one to wait for.
    m_worker->closing = true;
    m_pool->clear();
    m_pool->waitForDone();
}

QCoro::Task<Aria2Reply> Aria2Requests::exec(Aria2Client &calls, Limit limit)
{
    // Taken before the task is returned, so `calls` need not live until the reply.
    JsonNode queued = std::move(calls.queuedCalls());
    calls.queuedCalls() = JsonNode::object();
    calls.addOptions() = JsonNode::object();
    return send(std::move(queued), false, limit);
}

QCoro::Task<Aria2Reply> Aria2Requests::execList(Aria2Client &calls, Limit limit)
{
    JsonNode queued = std::move(calls.queuedCalls());
    calls.queuedCalls() = JsonNode::object();
    calls.addOptions() = JsonNode::object();
    return send(std::move(queued), true, limit);
}

QCoro::Task<Aria2Reply> Aria2Requests::send(JsonNode calls, bool list, Limit limit)
{
    QPointer<Aria2Requests> self(this);
    ++m_pending;
    std::shared_ptr<Worker> worker = m_worker;
    const long timeoutMs = limit == Limit::Short ? ShortTimeoutMs : 0;
    QFuture<Aria2Reply> future = QtConcurrent::run(m_pool.get(), [worker, calls = std::move(calls), list, timeoutMs]() mutable {
        Aria2Client &z = worker->client;
        z.setRequestTimeoutMs(timeoutMs);
        z.queuedCalls() = std::move(calls);
        Aria2Reply reply;
        reply.ok = list ? z.ExecList() : z.Exec();
        reply.sendFailed = z.sendFailed();
        reply.failure = z.failureText();
        reply.results = std::move(z.results());
        reply.error = std::move(z.lastError());
        reply.response = std::move(z.lastResponse());
        // Moved-from nodes are reset to empty objects, so that the next request starts without
        // leftovers.
        z.results() = JsonNode::object();
        z.lastError() = JsonNode::object();
        z.lastResponse() = JsonNode::object();
        return reply;
    });
    Aria2Reply reply = co_await future;
    // `self` is null when the object died during the wait. Staying suspended keeps m_pending
    // untouched and the caller from resuming.
    if (!self)
        co_await Never{};
    --m_pending;
    co_return reply;
}

QCoro::Task<> Aria2Requests::pause(int ms)
{
    QPointer<Aria2Requests> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    if (!self)
        co_await Never{};
}

void KeepRpcFailure(const Aria2Reply &reply)
{
    // An error answer from aria2 itself leaves the setting as it was.
    if (reply.sendFailed)
        setting::LastRpcError.set(reply.failure);
}
