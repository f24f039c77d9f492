// Starting the aria2c service (Aria2Service::RPC_ForceStart).
#include "aria2service.h"

#include "aria2procs.h"
#include "common/capture.h"
#include "servicecmd.h"
#include "aria2client.h"

#include "common/appstate.h"
#include "common/fileutil.h"
#include "common/prompts.h"
#include "common/runtime.h"
#include "common/settings.h"
#include "common/shellquote.h"
#include "common/timeutil.h"
#include "common/toolfiles.h"

#include <QFileInfo>
#include <QProcess>

#include <csignal>

namespace {

// Copies of aria2c made before this time come from an older build and are replaced.
constexpr qint64 kOldestAria2Copy = 1701944913;
constexpr int kWaitRounds = 30;
constexpr int kSightings = 10;
constexpr int kRoundMs = 200;

QString masked(QString text, const QString &secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("********"));
    return text;
}

// The parameter text that ProcessRunner splits back into exactly these arguments.
QString parameterText(const QStringList &args)
{
    QStringList quoted;
    quoted.reserve(args.size());
    for (const QString &a : args)
        quoted.append(QuoteArg(a, u"ps"));
    return quoted.join(u' ');
}

// Starts the service as a process of its own that outlives the window.
qint64 launchDetached(const QString &exe, const QStringList &args, const QString &workDir, QString *error)
{
    QProcess p;
    p.setProgram(exe);
    p.setArguments(args);
    p.setWorkingDirectory(workDir);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid)) {
        *error = QStringLiteral("ShellExecute:") + p.errorString();
        return 0;
    }
    return pid;
}

} // namespace

bool Aria2Service::RPC_ForceStart()
{
    const quint32 port = New_Port();
    QString error;

    ServiceLaunch launch;
    launch.dir = m_rt.InitialDir();
    launch.confPath = SecretConfPath();
    launch.sessionPath = m_rt.SessionPath;
    launch.port = port;
    launch.secure = SettingValue(QStringLiteral("rpc-secure")) == u"true";
    if (launch.secure) {
        launch.certificate = SettingValue(QStringLiteral("rpc-certificate"));
        launch.privateKey = SettingValue(QStringLiteral("rpc-private-key"));
    }
    launch.inputSession = SessionLoadable(launch.sessionPath);
    const ServiceCommandLine options = ServiceCommandLine::Build(launch);

    QString exe = m_rt.ExecExe();
    if (QFileInfo::exists(exe) && ToUnixTime(FileTimeOf(exe)) <= kOldestAria2Copy && RemoveExecutable())
        exe = m_rt.ExecExe();
    // A copy that cannot run on this machine goes; the next start writes it out again.
    if (QFileInfo::exists(exe) && !IsElf64File(exe))
        RemoveExecutable();
    if (AppClosing())
        return false;

    qint64 launched = 0;
    if (!QFileInfo::exists(exe)) {
        error = QStringLiteral("FileExists:") + exe;
    } else if (port == 0) {
        error = QStringLiteral("Rpc_Port:") + QString::number(port);
    } else if (WriteSecretConf(launch.confPath, m_rt.Rpc_Secret, &error)) {
        QStringList args{QStringLiteral("--enable-rpc=true")};
        args += options.args();
        launched = launchDetached(exe, args, m_rt.BaseDir, &error);
        if (launched != 0) {
            SettingValue(QStringLiteral("ShellExec"),
                         masked(exe + QStringLiteral(" --enable-rpc=true ") + options.text(), m_rt.Rpc_Secret));
        }
    }

    // Counted as started once seen in enough rounds.
    int i = 0, hits = 0;
    do {
        if (m_rt.Rpc_LivePid != 0)
            ++hits;
        if (hits >= kSightings)
            i = kWaitRounds;
        PumpWait(kRoundMs);
        ++i;
        CheckLive();
        if (launched != 0 && m_squattedPort == port) {
            // Started, but 127.0.0.1:port belongs to someone else: our aria2c listens on
            // [::1] only and nothing may send it the secret through that port.
            error = QStringLiteral("PortInUse:") + QString::number(port)
                    + QStringLiteral(", 127.0.0.1:") + QString::number(port)
                    + QStringLiteral(" is served by another process");
            aria2procs::SignalIfRuns(quint32(launched), exe, SIGTERM);
            break;
        }
    } while (!AppClosing() && i < kWaitRounds);
    // A window that closes does not wait for the start to be confirmed, and pushes
    // nothing into a service it no longer drives.
    if (AppClosing())
        return false;

    if (m_rt.Rpc_LivePid == 0) {
        if (error.isEmpty()) {
            JsonNode info;
            RunExecCapture(exe, QStringLiteral("--enable-rpc=false ") + parameterText(options.args()),
                                       info);
            error = info.text("OutStringS");
        }
        throw ServiceError(QStringLiteral("1001:") + error);
    }

    const QString vhost = SettingValue(QStringLiteral("rpc-vhost"));
    JsonNode hosts = JsonNode::object();
    hosts.add(QString::number(m_rt.Rpc_LivePid.load()).toStdString(),
              JsonNode(launch.secure && !vhost.isEmpty() ? vhost : QStringLiteral("127.0.0.1")));
    SettingValue(QStringLiteral("RPC_pidhost"), hosts.toText());
    // The checks above ran before the host was stored: a secure service must be reached
    // at its host name from the first request on.
    CheckLive();

    loadDefaultOptions();
    pushOptions();
    SettingValue(QStringLiteral("ForceStart"), QString::number(UnixNow()));
    return true;
}

void Aria2Service::loadDefaultOptions()
{
    SettingValue(QStringLiteral("RPC_DefConf"), QString());
    Aria2Client z(m_rt);
    z.getGlobalOption();
    if (!z.ExecList())
        return;
    JsonNode &def = z.results();
    def.set("bt-tracker", "");
    SettingValue(QStringLiteral("RPC_DefConf"), def.toText());
    def.saveFile(m_rt.ConfigPath, true, true);
}

void Aria2Service::pushOptions()
{
    const QString trackers = Gettrackerslist();
    const bool added = trackers.size() > 500;
    if (added) {
        m_rt.RPC_Conf().set("bt-tracker", JsonNode(trackers));
        m_rt.AddLog(QStringLiteral("Addtrackerslist"), QString::number(trackers.size()));
    }
    if (UpdateGlobalConf(m_rt.RPC_Conf()) && added)
        m_rt.SaveRpcConf();
}
