/*
 * Turns calls to the aria2c service into JSON-RPC requests and sorts what comes back into named
 * containers inside one JSON tree. The Ac_ methods only add entries to the queue in Q_Parem; Exec
 * hands that queue to send, which builds the request, posts it and gathers the answers into
 * Q_Result. Failures inside send either throw, to be recorded in Exec through fail, or simply
 * return false. Queue first, then run Exec, then read the results before the next Exec replaces
 * them.
 */
#include "zorvac.h"

#include "rpcenvelope.h"
#include "rpchttp.h"

#include "common/appstate.h"
#include "common/hashutil.h"
#include "common/runtime.h"
#include "common/settings.h"
#include "common/textutil.h"

#include <exception>
#include <stdexcept>

namespace {

// A failure of the request itself; its text goes to Q_Error and ExecMsg.
struct SendError : std::runtime_error
{
    // Keeps the QString beside the converted what() text, so Exec can record the message without
    // converting it back.
    explicit SendError(const QString &text) : std::runtime_error(text.toStdString()), message(text) {}
    QString message;
};

bool appTerminating()
{
    return AppClosing();
}

JsonNode array(std::initializer_list<JsonNode> items)
{
    JsonNode a = JsonNode::array();
    for (const JsonNode &item : items)
        a.append(item);
    return a;
}

} // namespace

TZorvik::TZorvik() : TZorvik(tRunExec::instance())
{
}

TZorvik::TZorvik(TQSetting &runtime) : TZorvik(&runtime)
{
}

TZorvik::TZorvik(TQSetting *runtime) : m_runtime(runtime), m_http(std::make_unique<RpcHttp>())
{
    // Made up front, with room to spare, so the references handed out never move.
    Data.reserve(16);
    for (const char *name : {"Parem", "Option", "Result", "SourceJson", "Error"})
        Data.add(name, JsonNode::object());
}

// Defined here because the header only forward-declares RpcHttp, and unique_ptr needs the complete
// type to delete it.
TZorvik::~TZorvik() = default;

JsonNode &TZorvik::Q_Session()
{
    // The key follows the live pid, so a service restarted under another pid gets its own entry:
    // pid 4321 gives "User4321", no service gives "User0".
    return Data[QString(QStringLiteral("User") + QString::number(RPC_Pid())).toStdString()];
}

std::uint32_t TZorvik::RPC_Pid() const
{
    return m_runtime ? m_runtime->Rpc_LivePid.load() : 0;
}

// --- queued calls ---------------------------------------------------------------------

void TZorvik::queue(const char *method, JsonNode params)
{
    JsonNode call = JsonNode::object();
    call.add("methodName", method);
    // A null node means the call takes no arguments, and the member is then left out altogether.
    if (!params.isNull())
        call.add("params", std::move(params));
    // A fresh id as the key lets the same method be queued twice without one call replacing the
    // other.
    Q_Parem().add(NewUniqueId().toStdString(), std::move(call));
}

void TZorvik::Ac_addTorrent(const QString &Filepath, const JsonNode &option)
{
    // The empty array fills the place of aria2's web-seed URI list; without it the options would
    // land in the wrong position.
    queue("aria2.addTorrent", array({JsonNode(FileBase64(Filepath)), JsonNode::array(), option}));
}

void TZorvik::Ac_addUri(const QString &Url, const JsonNode &option, int position)
{
    // aria2 expects a list of addresses for the same file, hence the inner array around a single
    // Url.
    queue("aria2.addUri", array({array({JsonNode(Url)}), option, JsonNode(position)}));
}

void TZorvik::AC_changeGlobalOption(const JsonNode &Conf)
{
    queue("aria2.changeGlobalOption", array({Conf}));
}

void TZorvik::Ac_changeOption(const QString &gid, const JsonNode &option)
{
    queue("aria2.changeOption", array({JsonNode(gid), option}));
}

void TZorvik::Ac_forcePause(const QString &gid) { queue("aria2.forcePause", array({JsonNode(gid)})); }
void TZorvik::Ac_forcePauseAll() { queue("aria2.forcePauseAll", {}); }
void TZorvik::Ac_PauseAll() { queue("aria2.pauseAll", {}); }
void TZorvik::Ac_forceremove(const QString &gid) { queue("aria2.forceRemove", array({JsonNode(gid)})); }
void TZorvik::Ac_forceShutdown() { queue("aria2.forceShutdown", {}); }
void TZorvik::Ac_getGlobalOption() { queue("aria2.getGlobalOption", {}); }
void TZorvik::Ac_getGlobalStat() { queue("aria2.getGlobalStat", {}); }
void TZorvik::Ac_getOption(const QString &gid) { queue("aria2.getOption", array({JsonNode(gid)})); }
void TZorvik::Ac_getSessionInfo() { queue("aria2.getSessionInfo", {}); }
void TZorvik::Ac_getVersion() { queue("aria2.getVersion", {}); }
void TZorvik::Ac_purgeDownloadResult() { queue("aria2.purgeDownloadResult", {}); }
void TZorvik::Ac_removeDownloadResult(const QString &gid)
{
    queue("aria2.removeDownloadResult", array({JsonNode(gid)}));
}
void TZorvik::Ac_saveSession() { queue("aria2.saveSession", {}); }
void TZorvik::Ac_tellActive() { queue("aria2.tellActive", {}); }
void TZorvik::Ac_tellStatus(const QString &gid) { queue("aria2.tellStatus", array({JsonNode(gid)})); }
void TZorvik::Ac_tellStopped(int offset, int num)
{
    queue("aria2.tellStopped", array({JsonNode(offset), JsonNode(num)}));
}
void TZorvik::Ac_tellWaiting(int offset, int num)
{
    queue("aria2.tellWaiting", array({JsonNode(offset), JsonNode(num)}));
}
void TZorvik::Ac_unpause(const QString &gid) { queue("aria2.unpause", array({JsonNode(gid)})); }
void TZorvik::Ac_unpauseAll() { queue("aria2.unpauseAll", {}); }

// --- requests -------------------------------------------------------------------------

void TZorvik::fail(const QString &message)
{
    JsonNode err = JsonNode::object();
    err.add("msg", JsonNode(message));
    Q_Error() = std::move(err);
    SettingValue(QStringLiteral("ExecMsg"), message);
}

bool TZorvik::Exec()
{
    bool ok = false;
    try {
        // Cleared before the queue and pid are checked, so a call that sends nothing returns false
        // with an empty Q_Error, not a stale one.
        Q_Error() = JsonNode::object();
        if (!Q_Parem().isEmpty() && RPC_Pid() != 0)
            ok = send();
    } catch (const SendError &e) {
        // This handler has to precede the std::exception one, which would otherwise catch
        // SendError as its base class.
        fail(e.message);
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()));
    } catch (...) {
        fail(QStringLiteral("unknown error"));
    }
    // Partial answers are dropped too, so after a false return Q_Result is an empty object.
    if (!ok)
        Q_Result() = JsonNode::object();
    // Emptied after failures as well: a retry has to queue its calls again.
    Q_Parem() = JsonNode::object();
    Q_Option() = JsonNode::object();
    return ok;
}

bool TZorvik::send()
{
    Q_Result() = JsonNode::object();
    Q_Error() = JsonNode::object();
    JsonNode &queued = Q_Parem();
    const JsonNode request =
        rpcenvelope::Build(queued, m_runtime->Rpc_Secret, QStringLiteral("Q") + NewUniqueId());
    const std::string text = request.toJson();
    // Too short a request is not posted and throws nothing, so Q_Error stays empty.
    if (text.size() <= 19)
        return false;

    const QString url = rpcenvelope::Endpoint(m_runtime->Rpc_Vhost, m_runtime->Rpc_LivePort.load());
    RpcHttp::Reply reply;
    QString error;
    if (!m_http->post(url, QByteArray::fromStdString(text), reply, &error))
        throw SendError(error);
    // 400 carries aria2's JSON-RPC error answer (for example a wrong token).
    if (reply.status != 200 && reply.status != 400)
        throw SendError(QStringLiteral("StatusCode:") + QString::number(reply.status));
    if (reply.body.isEmpty())
        throw SendError(QStringLiteral("ResponseSize = 0"));

    JsonNode &source = Q_SourceJson();
    // Reset first, so a body that fails to parse leaves an empty object and not the previous
    // response.
    source = JsonNode::object();
    JsonNode parsed;
    if (parsed.parse(std::string_view(reply.body.constData(), size_t(reply.body.size()))))
        source = std::move(parsed);

    rpcenvelope::CollectAnswers(queued, source, Q_Result(), &appTerminating);
    if (source.isObject() && source.contains("error")) {
        // Q_Error gets the whole response with its "error" member, whereas fail stores an object
        // with "msg"; readers must expect both shapes.
        Q_Error() = source;
        Q_Result() = JsonNode::object();
    }
    // With three calls queued and two answers collected this is false, and Exec then discards
    // both.
    return Q_Result().size() == queued.size();
}

bool TZorvik::ExecList()
{
    const bool ok = Exec();
    if (ok)
        Q_Result() = rpcenvelope::Flatten(Q_Result());
    return ok;
}

bool TZorvik::Ac_tellAll()
{
    // Calls queued earlier stay in front of these three and go out in the same request.
    Ac_tellActive();
    Ac_tellWaiting(0, 2000);
    Ac_tellStopped(0, 2000);
    Q_Result() = JsonNode::object();
    return Exec();
}
