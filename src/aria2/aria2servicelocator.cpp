#include "aria2servicelocator.h"

#include "rpclistener.h"

#include "common/util/hashutil.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "platform/processtable.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kMask = QStringLiteral("********");

} // namespace

Aria2ServiceLocator::Aria2ServiceLocator(Runtime &runtime) : m_rt(runtime)
{
}

QString Aria2ServiceLocator::executablePath() const
{
    return m_rt.BaseDir + QStringLiteral("/aria2c");
}

QString Aria2ServiceLocator::SecretConfPath() const
{
    return confPathFor(m_rt.rpcSecret);
}

QString Aria2ServiceLocator::confPathFor(const QString &secret) const
{
    // Named after the secret, so a service started with another secret is not taken for
    // ours by its name alone. The name is a salted digest: it reveals nothing of the
    // secret, nor of the option cipher's key (derived from it too).
    const QString tag = Md5Hex(QStringLiteral("Zorvik rpc.conf ") + secret).left(16).toLower();
    return m_rt.LogDir + QStringLiteral("/rpc-") + tag + QStringLiteral(".conf");
}

bool Aria2ServiceLocator::AdoptSecretOfRunningService()
{
    if (!QueryRpcProcess().isEmpty())
        return false;
    static const QRegularExpression secretLine(QStringLiteral("^rpc-secret=([0-9A-F]{18})$"),
                                               QRegularExpression::MultilineOption);
    const QString option = QStringLiteral("--conf-path=");
    const QFileInfo dataFolder(m_rt.LogDir);
    for (const ProcessTable::Process &p : ProcessTable::processesRunning(executablePath())) {
        for (qsizetype i = 1; i < p.argv.size(); ++i) {
            if (!p.argv[i].startsWith(option))
                continue;
            const QString path = p.argv[i].mid(option.size());
            const QFileInfo conf(path);
            // Only a file of ours: in our data folder, no link, owned like the folder.
            if (conf.isSymLink() || !conf.isFile() || conf.absolutePath() != dataFolder.absoluteFilePath()
                || conf.ownerId() != dataFolder.ownerId())
                continue;
            QFile file(path);
            if (conf.size() > 4096 || !file.open(QIODevice::ReadOnly))
                continue;
            const QRegularExpressionMatch m = secretLine.match(QString::fromLatin1(file.readAll()));
            // The file's name is the digest of its secret: one we wrote for that secret.
            if (!m.hasMatch() || confPathFor(m.captured(1)) != path)
                continue;
            m_rt.rpcSecret = m.captured(1);
            setting::RpcSecret.set(m_rt.rpcSecret);
            return true;
        }
    }
    return false;
}

JsonNode Aria2ServiceLocator::QueryRpcProcess() const
{
    JsonNode found = JsonNode::object();
    try {
        const QString marker = QStringLiteral("--conf-path=") + SecretConfPath();
        for (const ProcessTable::Process &p : ProcessTable::processesRunning(executablePath())) {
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

void Aria2ServiceLocator::CheckLive()
{
    quint32 port = 0, pid = 0, squatted = 0;
    QString vhost = QStringLiteral("127.0.0.1");
    try {
        m_rt.ExecExe();
        const JsonNode found = QueryRpcProcess();
        if (found.size() > 2) {
            QString listed = found.toText();
            if (!m_rt.rpcSecret.isEmpty())
                listed.replace(m_rt.rpcSecret, kMask);
            setting::ServiceLookupError.set(listed);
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
        // Whoever owns 127.0.0.1:port gets every request: it must be this process, and it
        // counts as running only once its own socket serves that address.
        if (pid != 0) {
            const RpcListener state = port > 65535 ? RpcListener::Foreign : RpcListenerState(pid, quint16(port));
            if (state == RpcListener::Foreign || state == RpcListener::Unreachable)
                squatted = port;
            if (state != RpcListener::Owned)
                pid = 0;
        }
        if (pid != 0 && setting::RpcSecure.value()) {
            JsonNode hosts;
            if (hosts.parse(setting::ServiceHosts.value()) && hosts.isObject()) {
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
    m_rt.livePort = port;
    m_rt.livePid = pid;
    m_rt.IsRunning = pid != 0;
    if (m_rt.liveHost.value() != vhost)
        m_rt.liveHost = vhost;
}
