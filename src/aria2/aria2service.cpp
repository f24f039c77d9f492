// Finding, stopping and configuring the service. Starting it: servicestart.cpp;
// tracker list: trackerlist.cpp; the window's start-up: startupjob.cpp.
#include "aria2service.h"

#include "aria2procs.h"
#include "rpclistener.h"
#include "aria2client.h"

#include "common/hashutil.h"
#include "common/netutil.h"
#include "common/prompts.h"
#include "common/runtime.h"
#include "common/settings.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <csignal>
#include <numeric>

namespace {

constexpr quint32 kFallbackPort = 6800;
const QString kMask = QStringLiteral("********");

} // namespace

Aria2Service::Aria2Service(Runtime &runtime) : m_rt(runtime)
{
}

Aria2Service::~Aria2Service() = default;

QString Aria2Service::SecretConfPath() const
{
    // Named after the secret, so a service started with another secret (the settings
    // were reset) is not taken for ours. The name is a salted digest: it reveals
    // nothing of the secret, nor of the option cipher's key (derived from it too).
    const QString tag = Md5Hex(QStringLiteral("Zorvik rpc.conf ") + m_rt.Rpc_Secret).left(16).toLower();
    return m_rt.LogDir + QStringLiteral("/rpc-") + tag + QStringLiteral(".conf");
}

quint32 Aria2Service::New_Port() const
{
    constexpr quint32 lo = 1024, hi = 65530;
    constexpr int count = 2000;
    QList<quint32> ports;
    QSet<quint32> drawn;
    ports.reserve(count);
    while (ports.size() < count) {
        const quint32 p = lo + QRandomGenerator::global()->bounded(hi - lo + 1);
        if (!drawn.contains(p)) {
            drawn.insert(p);
            ports.append(p);
        }
    }
    for (int i = count - 1; i >= 1; --i)
        std::swap(ports[i], ports[int(QRandomGenerator::global()->bounded(quint32(i + 1)))]);
    for (const quint32 p : ports) {
        if (!IsPortOpen(int(p)))
            return p;
    }
    return kFallbackPort;
}

JsonNode Aria2Service::QueryRpcProcess() const
{
    JsonNode found = JsonNode::object();
    try {
        const QString marker = QStringLiteral("--conf-path=") + SecretConfPath();
        for (const aria2procs::Process &p : aria2procs::RunningFile(m_rt.BaseDir + QStringLiteral("/aria2c"))) {
            // Our conf path as an option, never as the program name itself.
            if (p.argv.indexOf(marker) < 1)
                continue;
            found.add("Pid", JsonNode(p.pid));
            found.add("CommandLine", JsonNode(p.argv.join(u' ')));
        }
    } catch (...) {
        // What was collected so far stands.
    }
    return found;
}

void Aria2Service::CheckLive()
{
    quint32 port = 0, pid = 0, squatted = 0;
    QString vhost = QStringLiteral("127.0.0.1");
    try {
        m_rt.ExecExe();
        const JsonNode found = QueryRpcProcess();
        if (found.size() > 2) {
            QString listed = found.toText();
            if (!m_rt.Rpc_Secret.isEmpty())
                listed.replace(m_rt.Rpc_Secret, kMask);
            SettingValue(QStringLiteral("ErrGetZorvaPidPort"), listed);
        }
        static const QRegularExpression portRe(QStringLiteral("rpc-listen-port=([0-9]*)"),
                                               QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = portRe.match(found.text("CommandLine").toLower());
        if (m.hasMatch()) {
            bool ok = false;
            port = m.captured(1).toUInt(&ok);
            if (!ok)
                port = 0;
        }
        if (port != 0)
            pid = quint32(found.integer("Pid"));
        // Whoever owns 127.0.0.1:port gets every request: it must be this process.
        if (pid != 0 && (port > 65535 || RpcListenerState(pid, quint16(port)) == RpcListener::Foreign)) {
            squatted = port;
            pid = 0;
        }
        if (pid != 0 && SettingValue(QStringLiteral("rpc-secure")) == u"true") {
            JsonNode hosts;
            if (hosts.parse(SettingValue(QStringLiteral("RPC_pidhost"))) && hosts.isObject()) {
                const QString host = hosts.text(QString::number(pid).toStdString());
                if (!host.isEmpty())
                    vhost = host;
            }
        }
    } catch (...) {
        pid = 0;
    }
    if (pid == 0)
        port = 0;
    m_squattedPort = squatted;
    m_rt.Rpc_LivePort = port;
    m_rt.Rpc_LivePid = pid;
    m_rt.IsRunning = pid != 0;
    if (m_rt.Rpc_Vhost.value() != vhost)
        m_rt.Rpc_Vhost = vhost;
}

bool Aria2Service::RemoveExecutable()
{
    const QString exe = m_rt.BaseDir + QStringLiteral("/aria2c");
    // Here a running program can be deleted; the service would then no longer be
    // recognised by its executable. A file in use counts as not deletable.
    if (aria2procs::AnyRuns(exe))
        return false;
    return QFile::remove(exe);
}

bool Aria2Service::RPC_ForceShutdown()
{
    Aria2Client z(m_rt);
    z.forceShutdown();
    z.Exec();
    const QString res = z.results().text("aria2.forceShutdown");

    bool terminateRan = false, terminated = false;
    quint32 pid = 0;
    if (m_rt.Rpc_LivePid != 0) {
        if (res == u"OK") {
            int i = 0, gone = 0;
            do {
                if (m_rt.Rpc_LivePid == 0)
                    ++gone;
                if (gone >= 3)
                    i = 30;
                PumpWait(600);
                ++i;
                CheckLive();
            } while (i < 30);
        }
        pid = m_rt.Rpc_LivePid;
        if (pid != 0) {
            terminateRan = true;
            const QString exe = m_rt.BaseDir + QStringLiteral("/aria2c");
            // A polite request first (aria2c then saves its session), then the kill.
            terminated = aria2procs::SignalIfRuns(pid, exe, SIGTERM);
            PumpWait(500);
            if (aria2procs::SignalIfRuns(pid, exe, SIGKILL))
                terminated = true;
        }
    }
    if (terminateRan) {
        throw ServiceError(QStringLiteral("res:") + res + QStringLiteral(", Rpc_Pid:") + QString::number(pid)
                           + QStringLiteral(", TerminateApp:")
                           + (terminated ? QStringLiteral("True") : QStringLiteral("False")));
    }
    SettingValue(QStringLiteral("ForceStart"), QStringLiteral("0"));
    return true;
}

bool Aria2Service::UpdateGlobalConf(const JsonNode &Tq)
{
    if (Tq.isEmpty())
        return false;
    const JsonNode wanted = Tq;  // Tq may live in a tree that the calls below touch
    SettingValue(QStringLiteral("ErrConf"), QString());
    Aria2Client z(m_rt);
    z.changeGlobalOption(wanted);
    z.Exec();
    const bool changed = z.results().text("aria2.changeGlobalOption") == u"OK";

    z.getGlobalOption();
    z.ExecList();
    const JsonNode &live = z.results();
    for (int i = 0; i < wanted.size(); ++i) {
        const std::string_view name = wanted.keyAt(i);
        const JsonNode *value = live.isObject() ? live.find(name) : nullptr;
        const QString got = value ? value->toString() : QStringLiteral("**#");
        if (got != wanted.at(i).toString()) {
            SettingValue(QStringLiteral("ErrConf"), wanted.nameAt(i) + u'=' + got);
            return false;
        }
    }
    return changed;
}

JsonNode &Aria2Service::LiveRPC_Conf()
{
    JsonNode &conf = m_rt.RPC_LiveConf();
    conf = JsonNode::object();
    Aria2Client z(m_rt);
    z.getGlobalOption();
    if (!z.ExecList() || !z.results().isObject())
        return conf;
    JsonNode &live = z.results();
    if (!live.contains("bt-tracker"))
        live.add("bt-tracker", "");
    QList<int> order(live.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return live.keyAt(a) < live.keyAt(b); });
    conf.reserve(live.size());
    for (const int i : order)
        conf.add(live.keyAt(i), std::move(live.at(i)));
    return conf;
}
