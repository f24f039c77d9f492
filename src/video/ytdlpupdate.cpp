#include "video/ytdlpupdate.h"

#include "common/appstate.h"
#include "common/processrunner.h"

namespace {

QString versionOf(const QString &ytdlp)
{
    ProcessRunner runner;
    runner.Timeout = 30000;
    runner.ExecArgs(ytdlp, {QStringLiteral("--version")});
    return runner.ExecData();
}

} // namespace

QStringList YtdlpUpdate::updateArguments() const
{
    QStringList args{QStringLiteral("--update")};
    if (!proxy.isEmpty())
        args << QStringLiteral("--proxy") << proxy;
    return args;
}

QStringList YtdlpUpdate::run()
{
    QStringList shown;
    const auto show = [&](const QString &line) {
        shown << line;
        if (onLine)
            onLine(line);
    };
    const auto stopping = [this] { return AppClosing() || (stopRequested && stopRequested()); };
    show(QStringLiteral("ytdlp 当前版本: ") + versionOf(ytdlp));
    const QStringList args = updateArguments();
    show(QStringLiteral("Start: ") + args.join(u' '));
    ProcessRunner runner;
    runner.Timeout = 0;
    runner.ExecArgs(ytdlp, args);
    bool more = true;
    bool stopped = false;
    while (more) {
        stopped = stopping();
        more = runner.ExecWait(stopped);
        for (const QString &line : runner.ExecLines) {
            if (!line.trimmed().isEmpty())
                show(line.trimmed());
        }
    }
    // The runner marks every ended run as aborted: only a stop asked for is one.
    if (stopped) {
        m_outcome = Outcome::Stopped;
        show(QStringLiteral("已中止, 升级未完成."));
    } else if (runner.ErrCode != 0 && runner.ExitCode < 0) {
        m_outcome = Outcome::Failed;
        show(QStringLiteral("升级失败: ") + runner.ErrMsg);
    } else if (runner.ExitCode != 0) {
        m_outcome = Outcome::Failed;
        show(QStringLiteral("升级失败: yt-dlp 退出码 ") + QString::number(runner.ExitCode)
             + QStringLiteral(", 原因见上面的输出; 网络受限时请启用代理."));
    } else {
        m_outcome = Outcome::Updated;
        show(QStringLiteral("ytdlp 现在版本: ") + versionOf(ytdlp));
        show(QStringLiteral(" *请启用代理, 升级操作完成."));
    }
    return shown;
}
