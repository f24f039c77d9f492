#pragma once
// TZorvik: the program's JSON-RPC client of the aria2c service. Queue calls with the
// Ac_ operations, send them with Exec (one call alone, several as one
// system.multicall), then read Q_Result or Q_Error. The secret, port, pid and host
// are read from the runtime object at request time.
//
// A client belongs to one thread. Its HTTP connection stays open between requests,
// so a long-lived client (the refresh loop's) reuses one connection.

#include "common/jsontree.h"

#include <QString>

#include <cstdint>
#include <memory>

class RpcHttp;
class TQSetting;

class TZorvik
{
public:
    // Uses the program-wide runtime object (tRunExec::instance()).
    TZorvik();
    explicit TZorvik(TQSetting &runtime);
    ~TZorvik();
    TZorvik(const TZorvik &) = delete;
    TZorvik &operator=(const TZorvik &) = delete;

    // Holds every container of the client. References returned below stay valid
    // for the life of the client.
    JsonNode Data = JsonNode::object();

    bool isworker = false;  // set by the refresh loop on its own client
    std::int32_t numList = 0, numActive = 0, numWaiting = 0, numStopped = 0, numStoppedTotal = 0;
    std::int64_t downloadSpeed = 0, uploadSpeed = 0;

    JsonNode &Q_Parem() { return Data["Parem"]; }           // queued calls
    JsonNode &Q_Option() { return Data["Option"]; }         // scratch options for add calls
    JsonNode &Q_Result() { return Data["Result"]; }         // answers by method name
    JsonNode &Q_SourceJson() { return Data["SourceJson"]; } // the last parsed response
    JsonNode &Q_Error() { return Data["Error"]; }           // the last failure
    JsonNode &Q_Session();                                   // "User" + service pid

    std::uint32_t RPC_Pid() const;
    bool RPC_Live() const { return RPC_Pid() != 0; }

    // --- queued calls (nothing is sent) -----------------------------------------------
    void Ac_addTorrent(const QString &Filepath, const JsonNode &option);
    void Ac_addUri(const QString &Url, const JsonNode &option, int position);
    void AC_changeGlobalOption(const JsonNode &Conf);
    void Ac_changeOption(const QString &gid, const JsonNode &option);
    void Ac_forcePause(const QString &gid);
    void Ac_forcePauseAll();
    void Ac_PauseAll();
    void Ac_forceremove(const QString &gid);
    void Ac_forceShutdown();
    void Ac_getGlobalOption();
    void Ac_getGlobalStat();
    void Ac_getOption(const QString &gid);
    void Ac_getSessionInfo();
    void Ac_getVersion();
    void Ac_purgeDownloadResult();
    void Ac_removeDownloadResult(const QString &gid);
    void Ac_saveSession();
    void Ac_tellActive();
    void Ac_tellStatus(const QString &gid);
    void Ac_tellStopped(int offset, int num);
    void Ac_tellWaiting(int offset, int num);
    void Ac_unpause(const QString &gid);
    void Ac_unpauseAll();

    // --- requests -----------------------------------------------------------------------
    // Sends the queue as one request; true when every queued call got an answer.
    // Never throws. Afterwards the queue and Q_Option are empty.
    bool Exec();
    // Exec, then Q_Result becomes the single answer itself, or all answers merged.
    bool ExecList();
    // tellActive, tellWaiting(0, 2000) and tellStopped(0, 2000) in one multicall.
    bool Ac_tellAll();

private:
    // Without a runtime object no service is known and nothing is ever sent.
    explicit TZorvik(TQSetting *runtime);
    void queue(const char *method, JsonNode params);
    bool send();
    void fail(const QString &message);

    TQSetting *m_runtime = nullptr;
    std::unique_ptr<RpcHttp> m_http;
};
