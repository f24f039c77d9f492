#include "aria2service.h"

#include "sessionquarantine.h"

#include "common/process/capture.h"
#include "common/process/jobpool.h"
#include "common/process/processrunner.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <memory>
#include <stdexcept>

namespace {

// The service's own worker thread: starts, stops and their checks run there one at a time,
// never beside each other.
QThreadPool *servicePool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

QString messageOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

Aria2Service::Aria2Service(Runtime &runtime)
    : m_rt(runtime), m_locator(runtime), m_options(runtime), m_launcher(runtime, m_locator, m_options)
{
}

Aria2Service::~Aria2Service()
{
    // Work this object queued on the service thread uses it: that work ends before the
    // object does. Objects that queued nothing (the short-lived ones of the refresh loop
    // and the status texts) never wait.
    if (m_queuedWork)
        finishServiceThread();
}

void Aria2Service::finishServiceThread()
{
    // A closing window cuts a start's port rounds short, so this wait is short.
    servicePool()->waitForDone();  // worker-thread wait: the service thread's queue, at the end
}

// Callers keep the future in a variable before they await it: a lambda made inside a
// co_await expression is destroyed twice by this compiler.
template <typename Work>
auto Aria2Service::onServiceThread(Work work)
{
    m_queuedWork = true;
    return QtConcurrent::run(servicePool(), std::move(work));
}

quint32 Aria2Service::nextPort() const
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
    ServiceStartData data;
    data.userOptions = m_rt.userOptions();
    const Result<bool> started = startOnFreePort(data);
    data.applyTo(m_rt);
    return started;
}

Result<bool> Aria2Service::startOnFreePort(ServiceStartData &data)
{
    // A port that another process holds on 127.0.0.1 fails a start at once; a new port
    // is tried then, twice at most, and never the same one again.
    quint32 previous = 0;
    bool quarantined = false;
    for (int attempt = 1;; ++attempt) {
        const quint32 port = nextPort();
        Result<bool> started = m_launcher.start(port, data);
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
            || started.errorCode() != ErrorCode::PortInUse)
            return started;
        previous = port;
    }
}

Result<bool> Aria2Service::start()
{
    return startOnFreePort();
}

Result<> Aria2Service::stop()
{
    return m_launcher.stop();
}

bool Aria2Service::RemoveExecutable()
{
    return m_launcher.RemoveExecutable();
}

bool Aria2Service::UpdateGlobalConf(const JsonNode &Tq)
{
    return m_options.UpdateGlobalConf(Tq);
}

JsonNode &Aria2Service::liveOptions()
{
    return m_options.liveOptions();
}

QString Aria2Service::fetchTrackerList()
{
    return TrackerList(m_rt).fetch();
}

QString Aria2Service::TrackersUrl()
{
    return TrackerList::url();
}

QString Aria2Service::ProbeAria2Version()
{
    // Blocks while aria2c runs; the UI thread uses probeVersionAsync.
    ProcessRunner shell;
    shell.Exec(m_rt.ExecExe(), QStringLiteral("--version"));
    return takeVersion(shell.ExecData());
}

QString Aria2Service::takeVersion(const QString &output)
{
    m_rt.VersionData = output;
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

QCoro::Task<Result<bool>> Aria2Service::startAsync()
{
    // The quarantine's notes go through the job pool, which must live on this thread.
    JobPool::instance();
    // The data tree is read and written here, on the caller's thread.
    auto data = std::make_shared<ServiceStartData>();
    data->userOptions = m_rt.userOptions();
    const QFuture<Result<bool>> work = onServiceThread([this, data]() -> Result<bool> {
        try {
            return startOnFreePort(*data);
        } catch (const std::exception &e) {
            return fail(messageOf(e));
        }
    });
    Result<bool> started = co_await work;
    data->applyTo(m_rt);
    co_return started;
}

QCoro::Task<Result<>> Aria2Service::stopAsync()
{
    const QFuture<Result<>> work = onServiceThread([this]() -> Result<> {
        try {
            return m_launcher.stop();
        } catch (const std::exception &e) {
            return fail(messageOf(e));
        }
    });
    co_return co_await work;
}

QCoro::Task<> Aria2Service::checkLiveAsync()
{
    const QFuture<void> work = onServiceThread([this] { m_locator.CheckLive(); });
    co_await work;
}

QCoro::Task<Result<QString>> Aria2Service::probeVersionAsync()
{
    // Writing aria2c out is a copy of megabytes: on the worker.
    const QFuture<Result<QString>> copying = onServiceThread([this]() -> Result<QString> {
        try {
            return m_rt.ExecExe();
        } catch (const std::exception &e) {
            return fail(messageOf(e));
        }
    });
    const Result<QString> exe = co_await copying;
    if (!exe.ok())
        co_return exe;
    QCoro::Task<ToolOutcome> run = RunExecCaptureAsync(exe.value(), QStringList(QStringLiteral("--version")));
    const ToolOutcome outcome = co_await run;
    co_return takeVersion(outcome.output());
}

QCoro::Task<Result<StartupResult>> Aria2Service::startupJobAsync()
{
    StartupResult result;
    const Result<QString> version = co_await probeVersionAsync();
    if (!version.ok())
        co_return fail(ErrorCode::NotFound, version.error());
    result.version = version.value();
    // Settings that lost the secret must not lead to a second service of this installation.
    if (m_locator.AdoptSecretOfRunningService())
        m_rt.LoadOptionSets();
    co_await checkLiveAsync();
    if (m_rt.IsRunning)
        m_rt.ServiceWanted = true;
    if (!m_rt.IsRunning) {
        const Result<bool> started = co_await startAsync();
        if (!started.ok()) {
            setting::ServiceStartError.set(QStringLiteral("进程启动失败:\r\n") + started.error());
            result.startError = started.error();
        }
    }
    result.running = m_rt.IsRunning;
    co_return result;
}
