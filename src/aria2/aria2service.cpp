#include "aria2service.h"

#include "sessionquarantine.h"

#include "common/processrunner.h"
#include "common/runtime.h"
#include "common/settingkeys.h"

#include <QRegularExpression>

Aria2Service::Aria2Service(Runtime &runtime)
    : m_rt(runtime), m_locator(runtime), m_options(runtime), m_launcher(runtime, m_locator, m_options)
{
}

Aria2Service::~Aria2Service() = default;

quint32 Aria2Service::New_Port() const
{
    return Aria2ServiceLauncher::freePort();
}

JsonNode Aria2Service::QueryRpcProcess() const
{
    return m_locator.QueryRpcProcess();
}

void Aria2Service::CheckLive()
{
    m_locator.CheckLive();
}

QString Aria2Service::SecretConfPath() const
{
    return m_locator.SecretConfPath();
}

Result<bool> Aria2Service::startOnFreePort()
{
    // A port that another process holds on 127.0.0.1 fails a start at once; a new port
    // is tried then, twice at most, and never the same one again.
    quint32 previous = 0;
    bool quarantined = false;
    for (int attempt = 1;; ++attempt) {
        const quint32 port = New_Port();
        Result<bool> started = m_launcher.start(port);
        // aria2c killed by what its session makes it load: a download that did so twice
        // in a row leaves the session, and the start is tried once more without it.
        if (!started.ok() && m_launcher.crashedAtStart()) {
            SessionQuarantine quarantine(m_rt);
            const QList<SessionEntry> taken = quarantine.noteDeath({});
            quarantine.tellUser(taken);
            if (!taken.isEmpty() && !quarantined) {
                quarantined = true;
                continue;
            }
        }
        if (started.ok() || attempt >= 3 || port == previous
            || !started.error().startsWith(QStringLiteral("1001:PortInUse:")))
            return started;
        previous = port;
    }
}

bool Aria2Service::RPC_ForceStart()
{
    const Result<bool> started = startOnFreePort();
    if (!started.ok())
        throw ServiceError(started.error());
    return started.value();
}

bool Aria2Service::RPC_ForceShutdown()
{
    const Result<> stopped = m_launcher.stop();
    if (!stopped.ok())
        throw ServiceError(stopped.error());
    return true;
}

bool Aria2Service::RemoveExecutable()
{
    return m_launcher.RemoveExecutable();
}

bool Aria2Service::UpdateGlobalConf(const JsonNode &Tq)
{
    return m_options.UpdateGlobalConf(Tq);
}

JsonNode &Aria2Service::LiveRPC_Conf()
{
    return m_options.LiveRPC_Conf();
}

QString Aria2Service::Gettrackerslist()
{
    return TrackerList(m_rt).fetch();
}

QString Aria2Service::TrackersUrl()
{
    return TrackerList::url();
}

QString Aria2Service::ProbeAria2Version()
{
    ProcessRunner shell;
    shell.Exec(m_rt.ExecExe(), QStringLiteral("--version"));
    m_rt.VersionData = shell.ExecData();
    static const QRegularExpression re(QStringLiteral("aria2 version ([0-9\\.]*)"));
    const QRegularExpressionMatch m = re.match(m_rt.VersionData);
    if (m.hasMatch())
        m_rt.Version = m.captured(1).trimmed();
    return m_rt.Version;
}

void Aria2Service::RenewExecutable()
{
    try {
        m_rt.ExecExe();
        if (setting::InstalledBuild.value() == QLatin1String(BuildStamp))
            return;
        if (RemoveExecutable()) {
            setting::InstalledBuild.set(QString::fromLatin1(BuildStamp));
            m_rt.ExecExe();
        } else {
            // In use by the running service: the stamp stays, so the next start tries again.
            RemoveExecutable();
        }
    } catch (const std::exception &e) {
        // The window must come up anyway; the start-up job reports a missing aria2c.
        m_rt.AddLog(QStringLiteral("ExecExe"), QString::fromUtf8(e.what()));
    }
}

StartupResult Aria2Service::StartupJob()
{
    StartupResult result;
    result.version = ProbeAria2Version();
    // Settings that lost the secret must not lead to a second service of this installation.
    if (m_locator.AdoptSecretOfRunningService())
        m_rt.LoadOptionSets();
    CheckLive();
    if (m_rt.IsRunning)
        m_rt.ServiceWanted = true;
    if (!m_rt.IsRunning) {
        QString failure;
        try {
            const Result<bool> started = startOnFreePort();
            if (!started.ok())
                failure = started.error();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty()) {
            setting::ServiceStartError.set(QStringLiteral("进程启动失败:\r\n") + failure);
            result.startError = failure;
        }
    }
    result.running = m_rt.IsRunning;
    return result;
}
