// The service's part in the main window's start: the aria2c executable, its version,
// and finding or starting the service.
#include "aria2service.h"

#include "common/processrunner.h"
#include "common/runtime.h"
#include "common/settings.h"

#include <QRegularExpression>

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
        if (SettingValue(QStringLiteral("UpDate")) == QLatin1String(BuildStamp))
            return;
        if (RemoveExecutable()) {
            SettingValue(QStringLiteral("UpDate"), QString::fromLatin1(BuildStamp));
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
    CheckLive();
    if (!m_rt.IsRunning) {
        QString failure;
        try {
            RPC_ForceStart();
        } catch (const ServiceError &e) {
            failure = e.message();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty()) {
            SettingValue(QStringLiteral("RPC_ForceStart"), QStringLiteral("进程启动失败:\r\n") + failure);
            result.startError = failure;
        }
    }
    result.running = m_rt.IsRunning;
    return result;
}
