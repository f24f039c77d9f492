/*
 * Queues JSON-RPC calls for aria2 and sends them to the running service as one request. The
 * command methods only add to the queue; Exec sends it, over the WebSocket when that is switched
 * on and the queue holds nothing but reads, otherwise over HTTP. Answers and errors are left on
 * the client for the caller to read, and the queue and options are emptied whether or not the
 * request worked. Port, process id, host and secret come from the runtime state, and without a
 * process id nothing is sent.
 */
#include "aria2client.h"

#include "rpcenvelope.h"
#include "rpchttp.h"
#include "rpclistener.h"
#include "rpcsocket.h"

#include "common/util/appstate.h"
#include "common/util/hashutil.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/textutil.h"

#include <QSet>

#include <exception>
#include <stdexcept>

namespace {

// Handed by address to CollectAnswers, which can thus ask whether the program is closing.
bool appTerminating()
{
    return AppClosing();
}

// An element that is itself an array stays one element, so array({array({url}), option}) gives
// [[url], option], the nesting addUri needs.
JsonNode array(std::initializer_list<JsonNode> items)
{
    JsonNode a = JsonNode::array();
    for (const JsonNode &item : items)
        a.append(item);
    return a;
}

} // namespace

Aria2Client::Aria2Client() : Aria2Client(Runtime::instance())
{
}

Aria2Client::Aria2Client(RuntimeState &runtime) : Aria2Client(&runtime)
{
}

// The runtime is not owned and must outlive the client. Null is allowed: livePid() then gives 0
// and Exec sends nothing, which is what protects the unchecked uses of m_runtime in send().
Aria2Client::Aria2Client(RuntimeState *runtime) : m_runtime(runtime), m_http(std::make_unique<RpcHttp>())
{
    // Made up front, with room to spare, so the references handed out never move.
    Data.reserve(16);
    for (const char *name : {"Parem", "Option", "Result", "SourceJson", "Error"})
        Data.add(name, JsonNode::object());
}

// Defined here, where RpcHttp and RpcSocket are complete types, as deleting them through
// unique_ptr requires.
Aria2Client::~Aria2Client() = default;

// The key carries the process id, for example User4321, so a restarted service with a new id does
// not share the old one's node.
JsonNode &Aria2Client::session()
{
    return Data[QString(QStringLiteral("User") + QString::number(livePid())).toStdString()];
}

std::uint32_t Aria2Client::livePid() const
{
    return m_runtime ? m_runtime->livePid.load() : 0;
}

// --- queued calls ---------------------------------------------------------------------

void Aria2Client::queue(const char *method, JsonNode params)
{
    JsonNode call = JsonNode::object();
    call.add("methodName", method);
    // Calls without arguments pass {} and get no params member at all.
    if (!params.isNull())
        call.add("params", std::move(params));
    // A fresh id as key lets the same method be queued several times in one request, such as
    // tellStatus for several downloads.
    queuedCalls().add(NewUniqueId().toStdString(), std::move(call));
}

void Aria2Client::addTorrent(const QString &Filepath, const JsonNode &option)
{
    // The file is read now, not when the request is sent. aria2 takes parameters by position, so
    // the empty list of web seeds has to stand before the options.
    queue("aria2.addTorrent", array({JsonNode(FileBase64(Filepath)), JsonNode::array(), option}));
}

void Aria2Client::addUri(const QString &Url, const JsonNode &option, int position)
{
    // aria2 treats the addresses in the inner array as sources of one file, so each download needs
    // its own call.
    queue("aria2.addUri", array({array({JsonNode(Url)}), option, JsonNode(position)}));
}

void Aria2Client::changeGlobalOption(const JsonNode &Conf)
{
    queue("aria2.changeGlobalOption", array({Conf}));
}

void Aria2Client::changeOption(const QString &gid, const JsonNode &option)
{
    queue("aria2.changeOption", array({JsonNode(gid), option}));
}

void Aria2Client::changePosition(const QString &gid, int pos, const QString &how)
{
    // how says what pos counts from: 0 with POS_SET moves to the front of the queue, -1 with
    // POS_CUR one place up.
    queue("aria2.changePosition", array({JsonNode(gid), JsonNode(pos), JsonNode(how)}));
}

void Aria2Client::forcePause(const QString &gid) { queue("aria2.forcePause", array({JsonNode(gid)})); }
void Aria2Client::forcePauseAll() { queue("aria2.forcePauseAll", {}); }
void Aria2Client::pauseAll() { queue("aria2.pauseAll", {}); }
void Aria2Client::forceRemove(const QString &gid) { queue("aria2.forceRemove", array({JsonNode(gid)})); }
void Aria2Client::forceShutdown() { queue("aria2.forceShutdown", {}); }
void Aria2Client::getGlobalOption() { queue("aria2.getGlobalOption", {}); }
void Aria2Client::getGlobalStat() { queue("aria2.getGlobalStat", {}); }
void Aria2Client::getOption(const QString &gid) { queue("aria2.getOption", array({JsonNode(gid)})); }
void Aria2Client::getSessionInfo() { queue("aria2.getSessionInfo", {}); }
void Aria2Client::getVersion() { queue("aria2.getVersion", {}); }
void Aria2Client::purgeDownloadResult() { queue("aria2.purgeDownloadResult", {}); }
void Aria2Client::removeDownloadResult(const QString &gid)
{
    queue("aria2.removeDownloadResult", array({JsonNode(gid)}));
}
void Aria2Client::saveSession() { queue("aria2.saveSession", {}); }
void Aria2Client::tellActive() { queue("aria2.tellActive", {}); }
void Aria2Client::tellStatus(const QString &gid) { queue("aria2.tellStatus", array({JsonNode(gid)})); }
void Aria2Client::tellStopped(int offset, int num)
{
    queue("aria2.tellStopped", array({JsonNode(offset), JsonNode(num)}));
}
void Aria2Client::tellWaiting(int offset, int num)
{
    queue("aria2.tellWaiting", array({JsonNode(offset), JsonNode(num)}));
}
void Aria2Client::unpause(const QString &gid) { queue("aria2.unpause", array({JsonNode(gid)})); }
void Aria2Client::unpauseAll() { queue("aria2.unpauseAll", {}); }

// --- requests -------------------------------------------------------------------------

void Aria2Client::fail(const QString &message)
{
    // Reached only when send() returns a failure, not when aria2 itself answers with an error.
    // Inside the class this name hides the free function, hence ::fail in send().
    JsonNode err = JsonNode::object();
    err.add("msg", JsonNode(message));
    lastError() = std::move(err);
    m_sendFailed = true;
    m_failure = message;
}

// True only when every queued call was answered. An empty queue or no running service gives false
// with sendFailed() still false, so false alone does not mean that the connection broke.
bool Aria2Client::Exec()
{
    bool ok = false;
    m_sendFailed = false;
    m_failure.clear();
    lastError() = JsonNode::object();
    if (!queuedCalls().isEmpty() && livePid() != 0) {
        const Result<bool> sent = send();
        if (sent)
            ok = sent.value();
        else
            fail(sent.error());
    }
    // Drops partial answers, so that a caller cannot take them for a complete set.
    if (!ok)
        results() = JsonNode::object();
    // Has to run before the queue is emptied below, because it reads the queued method names.
    noteListCommands();
    queuedCalls() = JsonNode::object();
    addOptions() = JsonNode::object();
    return ok;
}

void Aria2Client::noteListCommands()
{
    // Counted whatever the answer: a failed multicall may still have done some of it.
    static const QSet<QString> changing{
        QStringLiteral("aria2.addUri"),        QStringLiteral("aria2.addTorrent"),
        QStringLiteral("aria2.addMetalink"),   QStringLiteral("aria2.remove"),
        QStringLiteral("aria2.forceRemove"),   QStringLiteral("aria2.pause"),
        QStringLiteral("aria2.forcePause"),    QStringLiteral("aria2.pauseAll"),
        QStringLiteral("aria2.forcePauseAll"), QStringLiteral("aria2.unpause"),
        QStringLiteral("aria2.unpauseAll"),    QStringLiteral("aria2.changePosition"),
        QStringLiteral("aria2.changeOption"),  QStringLiteral("aria2.changeUri"),
        QStringLiteral("aria2.removeDownloadResult"), QStringLiteral("aria2.purgeDownloadResult")};
    // Exec also comes here without a runtime, and then there is no counter to raise.
    if (!m_runtime)
        return;
    const JsonNode &calls = queuedCalls();
    for (int i = 0; i < calls.size(); ++i)
        if (changing.contains(calls.at(i).text("methodName"))) {
            // One request raises the counter once, however many changing calls it holds: three
            // addUri calls add 1.
            ++m_runtime->ListCommands;
            return;
        }
}

// A list of what is allowed: one unlisted method sends the whole queue over HTTP. Add only methods
// that change nothing, since send() may run a listed one twice.
bool Aria2Client::queueOnlyReads()
{
    static const QSet<QString> reads{
        QStringLiteral("aria2.tellStatus"),    QStringLiteral("aria2.tellActive"),
        QStringLiteral("aria2.tellWaiting"),   QStringLiteral("aria2.tellStopped"),
        QStringLiteral("aria2.getGlobalStat"), QStringLiteral("aria2.getVersion"),
        QStringLiteral("aria2.getOption"),     QStringLiteral("aria2.getGlobalOption"),
        QStringLiteral("aria2.getSessionInfo"), QStringLiteral("aria2.getFiles"),
        QStringLiteral("aria2.getUris"),       QStringLiteral("aria2.getPeers"),
        QStringLiteral("aria2.getServers")};
    const JsonNode &calls = queuedCalls();
    for (int i = 0; i < calls.size(); ++i)
        if (!reads.contains(calls.at(i).text("methodName")))
            return false;
    return true;
}

void Aria2Client::setReadsOverWebSocket(bool on)
{
    if (!on)
        m_socket.reset();
    else if (!m_socket)
        m_socket = std::make_unique<RpcSocket>();
}

void Aria2Client::setRequestTimeoutMs(long ms)
{
    // Applies to HTTP requests only; the socket is not given this limit, nor the cancel check
    // below.
    m_http->requestTimeoutMs = ms;
}

void Aria2Client::setCancelCheck(std::function<bool()> check)
{
    m_http->cancelCheck = std::move(check);
}

// Returns a failure when no usable reply came, and plain false when aria2 refused the request or
// left calls unanswered. Exec turns only the first into a failure text.
Result<bool> Aria2Client::send()
{
    results() = JsonNode::object();
    lastError() = JsonNode::object();
    m_answeredOverSocket = false;
    JsonNode &queued = queuedCalls();
    // The same id goes into the request and to the socket call, where the answer can be matched by
    // it.
    const QString id = QStringLiteral("Q") + NewUniqueId();
    const JsonNode request = rpcenvelope::Build(queued, m_runtime->rpcSecret, id);
    const std::string text = request.toJson();
    if (text.size() <= 19)
        return false;

    // Both are read once, so the ownership check and the address used agree even if the service
    // restarts meanwhile.
    const quint32 port = m_runtime->livePort.load();
    const quint32 pid = m_runtime->livePid.load();
    // The request carries the secret: a new connection is made only while 127.0.0.1:port
    // is served by the service's own socket, never by a process that took the port over.
    const auto serviceOwnsPort = [pid, port] {
        // The range test comes first because the cast would wrap: 72336 would become 6800 and
        // check another port. The values are captured by copy, as the function stays stored in the
        // socket or HTTP object after send() returns.
        return port <= 65535 && RpcListenerState(pid, quint16(port)) == RpcListener::Owned;
    };
    const QString vhost = m_runtime->liveHost;
    JsonNode &source = lastResponse();
    // Emptied first, so that a reply that does not parse leaves an empty object and not the
    // previous answer.
    source = JsonNode::object();

    if (m_socket && port <= 65535 && queueOnlyReads()) {
        // Set again for each request, because the process id and port may have changed since the
        // last one.
        m_socket->connectionCheck = serviceOwnsPort;
        // A read the socket did not answer goes over HTTP below: it changes nothing when
        // aria2 ran it twice.
        if (Result<JsonNode> answer = m_socket->call(quint16(port), vhost, QByteArray::fromStdString(text), id)) {
            source = std::move(answer).value();
            m_answeredOverSocket = true;
        }
    }
    if (!m_answeredOverSocket) {
        m_http->connectionCheck = serviceOwnsPort;
        const QString url = rpcenvelope::Endpoint(vhost, port);
        const Result<RpcHttp::Reply> posted = m_http->post(url, QByteArray::fromStdString(text));
        if (!posted)
            return posted.failure();
        const RpcHttp::Reply &reply = posted.value();
        // 400 carries aria2's JSON-RPC error answer (for example a wrong token).
        if (reply.status != 200 && reply.status != 400)
            return ::fail(ErrorCode::Unreachable, QStringLiteral("StatusCode:") + QString::number(reply.status));
        if (reply.body.isEmpty())
            return ::fail(ErrorCode::Unreachable, QStringLiteral("ResponseSize = 0"));
        JsonNode parsed;
        if (parsed.parse(std::string_view(reply.body.constData(), size_t(reply.body.size()))))
            source = std::move(parsed);
    }

    rpcenvelope::CollectAnswers(queued, source, results(), &appTerminating);
    // An error at the top level refuses the request as a whole, so no single result is kept.
    if (source.isObject() && source.contains("error")) {
        lastError() = source;
        results() = JsonNode::object();
    }
    // With three calls queued and two answers collected this is false, and Exec then clears those
    // two.
    return results().size() == queued.size();
}

bool Aria2Client::ExecList()
{
    const bool ok = Exec();
    // Only a complete set is flattened; after a failure the results are already empty.
    if (ok)
        results() = rpcenvelope::Flatten(results());
    return ok;
}

// Adds its three reads to whatever is queued already, so a changing call queued earlier goes out
// in the same request and keeps it off the socket.
bool Aria2Client::tellAll()
{
    tellActive();
    tellWaiting(0, TellAllLimit);
    tellStopped(0, TellAllLimit);
    results() = JsonNode::object();
    return Exec();
}

// Stores only failures to get a reply. A later success leaves the stored text as it is.
void KeepRpcFailure(const Aria2Client &client)
{
    if (client.sendFailed())
        setting::LastRpcError.set(client.failureText());
}
