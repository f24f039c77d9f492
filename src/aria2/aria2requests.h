#pragma once
// Aria2Requests: JSON-RPC requests to the aria2c service that never block the calling
// thread. The calls are queued on a plain Aria2Client on the caller's thread (the queue
// methods only build JSON); exec() hands them to one worker thread of its own with its own
// client and resumes the caller, on the caller's thread, with the reply. Requests of one
// object run one after another, in the order given.
//
// Commands and reads get a short time limit: a service that does not answer within it
// is reported as such. Only work that aria2 really takes long over (purging thousands of
// results, removing many downloads) asks for the long one.
//
// A reply never comes once the object is gone: the awaiting coroutine then stays
// suspended and touches nothing of its owner.

#include "common/json/jsontree.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class Aria2Client;
class QThreadPool;
class RuntimeState;

// What became of one request.
struct Aria2Reply
{
    bool ok = false;          // every queued call got an answer (Aria2Client::Exec)
    bool sendFailed = false;  // no answer came at all (connection, HTTP status, time limit)
    QString failure;          // why, when sendFailed
    JsonNode results = JsonNode::object();   // answers by method name (flattened by execList)
    JsonNode error = JsonNode::object();     // as Aria2Client::lastError()
    JsonNode response = JsonNode::object();  // the parsed answer as a whole
};

class Aria2Requests : public QObject
{
    Q_OBJECT
public:
    enum class Limit { Short, Long };
    // Commands and reads, in ms.
    static constexpr long ShortTimeoutMs = 10000;

    explicit Aria2Requests(RuntimeState &runtime, QObject *parent = nullptr);
    // Ends a request in flight at once and waits for the worker to let go of it.
    ~Aria2Requests() override;

    // Sends the calls queued on `calls` as one request (Aria2Client::Exec); the queue is
    // empty afterwards. `calls` is only read here: it may go away before the reply.
    QCoro::Task<Aria2Reply> exec(Aria2Client &calls, Limit limit = Limit::Short);
    // The same, with the answers merged as Aria2Client::ExecList does.
    QCoro::Task<Aria2Reply> execList(Aria2Client &calls, Limit limit = Limit::Short);
    // Resumes after `ms` (or never, once the object is gone).
    QCoro::Task<> pause(int ms);

    // The runtime object the requests go by (for building calls with Aria2Client).
    RuntimeState &runtime() const { return m_runtime; }

    // Requests sent and not answered yet.
    int pending() const { return m_pending; }

private:
    QCoro::Task<Aria2Reply> send(JsonNode calls, bool list, Limit limit);

    struct Worker;
    RuntimeState &m_runtime;
    std::shared_ptr<Worker> m_worker;
    std::unique_ptr<QThreadPool> m_pool;
    int m_pending = 0;
};

// Keeps the failure text of a reply that could not be sent as setting "ExecMsg", as
// KeepRpcFailure does for a client.
void KeepRpcFailure(const Aria2Reply &reply);
