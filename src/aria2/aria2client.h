#pragma once
// Aria2Client: the program's JSON-RPC client of the aria2c service. Queue calls with the
// methods named after aria2's own, send them with Exec (one call alone, several as one
// system.multicall), then read results() or lastError(). The secret, port, pid and host
// are read from the runtime object at request time.
//
// A client belongs to one thread. Its HTTP connection stays open between requests,
// so a long-lived client (the refresh loop's) reuses one connection.

#include "common/json/jsontree.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class RpcHttp;
class RpcSocket;
class RuntimeState;

class Aria2Client
{
public:
    // Uses the program-wide runtime object (Runtime::instance()).
    Aria2Client();
    explicit Aria2Client(RuntimeState &runtime);
    ~Aria2Client();
    Aria2Client(const Aria2Client &) = delete;
    Aria2Client &operator=(const Aria2Client &) = delete;

    // Holds every container of the client. References returned below stay valid
    // for the life of the client.
    JsonNode Data = JsonNode::object();

    bool isworker = false;  // set by the refresh loop on its own client
    // tellAll asks for at most this many waiting and as many stopped downloads: as many
    // as the service keeps results (its max-download-result), more than the adds let it
    // queue, so that every download it holds is listed.
    static constexpr int TellAllLimit = 10000;
    std::int32_t numList = 0, numActive = 0, numWaiting = 0, numStopped = 0, numStoppedTotal = 0;
    std::int64_t downloadSpeed = 0, uploadSpeed = 0;

    JsonNode &queuedCalls() { return Data["Parem"]; }           // queued calls
    JsonNode &addOptions() { return Data["Option"]; }         // scratch options for add calls
    JsonNode &results() { return Data["Result"]; }         // answers by method name
    JsonNode &lastResponse() { return Data["SourceJson"]; } // the last parsed response
    JsonNode &lastError() { return Data["Error"]; }           // the last failure
    JsonNode &session();                                   // "User" + service pid

    std::uint32_t livePid() const;
    bool serviceRuns() const { return livePid() != 0; }

    // --- queued calls (nothing is sent) -----------------------------------------------
    void addTorrent(const QString &Filepath, const JsonNode &option);
    void addUri(const QString &Url, const JsonNode &option, int position);
    void changeGlobalOption(const JsonNode &Conf);
    void changeOption(const QString &gid, const JsonNode &option);
    // how: "POS_SET", "POS_CUR" or "POS_END".
    void changePosition(const QString &gid, int pos, const QString &how);
    void forcePause(const QString &gid);
    void forcePauseAll();
    void pauseAll();
    void forceRemove(const QString &gid);
    void forceShutdown();
    void getGlobalOption();
    void getGlobalStat();
    void getOption(const QString &gid);
    void getSessionInfo();
    void getVersion();
    void purgeDownloadResult();
    void removeDownloadResult(const QString &gid);
    void saveSession();
    void tellActive();
    void tellStatus(const QString &gid);
    void tellStopped(int offset, int num);
    void tellWaiting(int offset, int num);
    void unpause(const QString &gid);
    void unpauseAll();

    // --- requests -----------------------------------------------------------------------
    // Sends the queue as one request; true when every queued call got an answer.
    // Never throws. Afterwards the queue and addOptions are empty. A request that
    // could not be sent leaves its text in lastError()["msg"] and failureText().
    bool Exec();
    // Exec, then results becomes the single answer itself, or all answers merged.
    bool ExecList();
    // tellActive, tellWaiting(0, TellAllLimit) and tellStopped(0, TellAllLimit) in one multicall.
    bool tellAll();

    // Whether the last request could not be sent (connection, HTTP status, empty
    // answer), and why. An error answer of aria2 itself does not count.
    bool sendFailed() const { return m_sendFailed; }

    // Requests that only read (status, lists, options) go over a WebSocket to the service
    // while one can be held, and over HTTP when not; a read the socket did not answer is
    // sent again over HTTP. For a client that asks often, as the refresh loop's does.
    void setReadsOverWebSocket(bool on);
    // Whether the last request was answered over the WebSocket.
    bool lastAnsweredOverWebSocket() const { return m_answeredOverSocket; }
    const QString &failureText() const { return m_failure; }

    // The longest an HTTP request may take from now on, in ms (0: it gives up only when
    // nothing moves for RpcHttp::TimeoutMs).
    void setRequestTimeoutMs(long ms);
    // Asked while an HTTP request waits; true ends it at once as a failure to send.
    void setCancelCheck(std::function<bool()> check);

private:
    // Without a runtime object no service is known and nothing is ever sent.
    explicit Aria2Client(RuntimeState *runtime);
    void queue(const char *method, JsonNode params);
    void noteListCommands();
    // Whether every queued call got an answer; a failure when the request itself failed.
    Result<bool> send();
    void fail(const QString &message);
    bool queueOnlyReads();

    RuntimeState *m_runtime = nullptr;
    std::unique_ptr<RpcHttp> m_http;
    std::unique_ptr<RpcSocket> m_socket;  // set by setReadsOverWebSocket
    bool m_answeredOverSocket = false;
    bool m_sendFailed = false;
    QString m_failure;
};

// Keeps the text of `client`'s last request that could not be sent as setting "ExecMsg"
// (the last RPC error); does nothing when that request was sent. Callers call it after
// each request whose failure the user may look up.
void KeepRpcFailure(const Aria2Client &client);
