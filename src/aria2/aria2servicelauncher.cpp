#include "aria2servicelauncher.h"

#include "aria2client.h"
#include "aria2globaloptions.h"
#include "aria2servicelocator.h"
#include "servicecommandline.h"

#include "common/util/appstate.h"
#include "common/util/fileutil.h"
#include "common/util/netutil.h"
#include "common/process/processrunner.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/process/shellquote.h"
#include "common/util/timeutil.h"
#include "common/process/toolfiles.h"
#include "platform/processtable.h"
#include "trackerlist.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace {

constexpr quint32 kFallbackPort = 6800;
// Copies of aria2c made before this time come from an older build and are replaced.
constexpr qint64 kOldestAria2Copy = 1701944913;
constexpr int kWaitRounds = 30;
constexpr int kSightings = 10;
constexpr int kRoundMs = 200;
constexpr int kSquatRounds = 3;
constexpr int kStopRounds = 30;
constexpr int kStopRoundMs = 600;
constexpr int kTerminateGraceMs = 500;
constexpr qint64 kProbeTimeoutMs = 10000;
// A tracker list this long is pushed with the user's options.
constexpr int kTrackersPushed = 500;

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

// Runs aria2c with the options of a start that failed, to learn why from its own words.
// Blocks until it ends: only on the service's worker thread (or a caller that may block).
JsonNode probeRun(const QString &exe, const QString &parameters)
{
    ProcessRunner shell;
    shell.Timeout = kProbeTimeoutMs;
    shell.WorkDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    shell.Exec(exe, parameters);
    shell.ExecData();
    return shell.Info;
}

} // namespace

void ServiceStartData::applyTo(Runtime &runtime) const
{
    for (const auto &[key, value] : logs)
        runtime.AddLog(key, value);
    const bool added = trackers.size() > kTrackersPushed;
    if (added) {
        runtime.userOptions().set("bt-tracker", JsonNode(trackers));
            runtime.AddLog(QStringLiteral("Addtrackerslist"), QString::number(trackers.size()));
    }
    if (optionsTaken && added)
        runtime.SaveRpcConf();
}

Aria2ServiceLauncher::Aria2ServiceLauncher(Runtime &runtime, Aria2ServiceLocator &locator,
                                           Aria2GlobalOptions &options)
    : m_rt(runtime), m_locator(locator), m_options(options)
{
}

quint32 Aria2ServiceLauncher::freePort()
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

bool Aria2ServiceLauncher::RemoveExecutable()
{
    const QString exe = m_locator.executablePath();
    // Here a running program can be deleted; the service would then no longer be
    // recognised by its executable. A file in use counts as not deletable.
    if (ProcessTable::anyRuns(exe))
        return false;
    return QFile::remove(exe);
}

Result<bool> Aria2ServiceLauncher::start(quint32 port, ServiceStartData &data)
{
    QString error;
    m_crashedAtStart = false;
    bool died = false;

    ServiceLaunch launch;
    launch.dir = m_rt.InitialDir();
    launch.confPath = m_locator.SecretConfPath();
    launch.sessionPath = m_rt.SessionPath;
    launch.port = port;
    launch.secure = setting::RpcSecure.value();
    if (launch.secure) {
        launch.certificate = setting::RpcCertificate.value();
        launch.privateKey = setting::RpcPrivateKey.value();
    }
    launch.inputSession = SessionLoadable(launch.sessionPath);
    launch.optimizeConcurrent = Aria2GlobalOptions::OptimizeConcurrent(data.userOptions);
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
    } else if (const Result<> conf = WriteSecretConf(launch.confPath, m_rt.rpcSecret); !conf.ok()) {
        error = conf.error();
    } else {
        QStringList args{QStringLiteral("--enable-rpc=true")};
        args += options.args();
        launched = launchDetached(exe, args, m_rt.BaseDir, &error);
        if (launched != 0) {
            setting::ServiceCommandLine.set(
                masked(exe + QStringLiteral(" --enable-rpc=true ") + options.text(), m_rt.rpcSecret));
        }
    }

    // Counted as started once seen in enough rounds. A port found held by someone else
    // must stay so for several rounds: while aria2c opens its IPv4 and IPv6 listeners
    // one after the other, a look at the socket tables can catch it on [::1] alone.
    int i = 0, hits = 0, squatted = 0;
    do {
        if (m_rt.livePid != 0)
            ++hits;
        if (hits >= kSightings)
            i = kWaitRounds;
        QThread::msleep(kRoundMs);
        ++i;
        m_locator.CheckLive();
        // A process that ended will not be seen: no need to wait the rounds out, unless
        // another aria2c of ours is still about (one going away from a port taken over).
        if (launched != 0 && m_rt.livePid == 0 && !ProcessTable::isAlive(launched)
            && m_locator.QueryRpcProcess().integer("Pid") == 0) {
            died = true;
            break;
        }
        squatted = launched != 0 && m_locator.SquattedPort() == port ? squatted + 1 : 0;
        if (squatted >= kSquatRounds) {
            // Started, but 127.0.0.1:port belongs to someone else: our aria2c listens on
            // [::1] only and nothing may send it the secret through that port.
            error = QStringLiteral("PortInUse:") + QString::number(port)
                    + QStringLiteral(", 127.0.0.1:") + QString::number(port)
                    + QStringLiteral(" is held by another process");
            ProcessTable::signalIfRuns(launched, exe, ProcessTable::Signal::Terminate);
            break;
        }
    } while (!AppClosing() && i < kWaitRounds);
    // A window that closes does not wait for the start to be confirmed, and pushes
    // nothing into a service it no longer drives.
    if (AppClosing())
        return false;

    if (m_rt.livePid == 0) {
        // The text keeps its old form ("1001:PortInUse:..."), which logs and settings show;
        // callers tell the cases apart by the code.
        const ErrorCode code = error.isEmpty() ? ErrorCode::ToolFailed : ErrorCode::PortInUse;
        if (error.isEmpty()) {
            const JsonNode info = probeRun(exe, QStringLiteral("--enable-rpc=false ") + parameterText(options.args()));
            error = info.text("OutStringS");
            // A run that ended by itself has an exit code; -1 is a signal.
            m_crashedAtStart = died && info.contains("ExitCode") && info.integer("ExitCode") == -1;
        }
        return fail(code, QStringLiteral("1001:") + error);
    }

    const QString vhost = setting::RpcVirtualHost.value();
    JsonNode hosts = JsonNode::object();
    hosts.add(QString::number(m_rt.livePid.load()).toStdString(),
              JsonNode(launch.secure && !vhost.isEmpty() ? vhost : QStringLiteral("127.0.0.1")));
    setting::ServiceHosts.set(hosts.toText());
    // The checks above ran before the host was stored: a secure service must be reached
    // at its host name from the first request on.
    m_locator.CheckLive();

    m_options.keepDefaults();
    // The user's options with the public tracker list. What goes into the runtime object's
    // data tree (the logs, the list in the user's options) is left in `data` for its thread.
    data.trackers = TrackerList(m_rt).fetch(&data.logs);
    JsonNode conf = data.userOptions;
    if (data.trackers.size() > kTrackersPushed)
        conf.set("bt-tracker", JsonNode(data.trackers));
    data.optionsTaken = m_options.UpdateGlobalConf(conf);
    setting::ServiceStartTime.set(UnixNow());
    m_rt.ServiceWanted = true;
    return true;
}

Result<> Aria2ServiceLauncher::stop()
{
    // Stopped on purpose: the refresh loop must not start it again.
    m_rt.ServiceWanted = false;
    Aria2Client z(m_rt);
    z.forceShutdown();
    z.Exec();
    KeepRpcFailure(z);
    const QString res = z.results().text("aria2.forceShutdown");

    bool terminateRan = false, terminated = false;
    quint32 pid = 0;
    if (m_rt.livePid != 0) {
        if (res == u"OK") {
            int i = 0, gone = 0;
            do {
                if (m_rt.livePid == 0)
                    ++gone;
                if (gone >= 3)
                    i = kStopRounds;
                QThread::msleep(kStopRoundMs);
                ++i;
                m_locator.CheckLive();
            } while (i < kStopRounds);
        }
        pid = m_rt.livePid;
        if (pid != 0) {
            terminateRan = true;
            const QString exe = m_locator.executablePath();
            // A polite request first (aria2c then saves its session), then the kill.
            terminated = ProcessTable::signalIfRuns(pid, exe, ProcessTable::Signal::Terminate);
            QThread::msleep(kTerminateGraceMs);
            if (ProcessTable::signalIfRuns(pid, exe, ProcessTable::Signal::Kill))
                terminated = true;
        }
    }
    if (terminateRan) {
        return fail(QStringLiteral("res:") + res + QStringLiteral(", Rpc_Pid:") + QString::number(pid)
                    + QStringLiteral(", TerminateApp:")
                    + (terminated ? QStringLiteral("True") : QStringLiteral("False")));
    }
    setting::ServiceStartTime.set(0);
    return {};
}
