#include "video/ytdlpupdate.h"

#include "common/appstate.h"
#include "common/processrunner.h"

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
    {
        ProcessRunner runner;
        runner.Timeout = 30000;
        runner.ExecArgs(ytdlp, {QStringLiteral("--version")});
        show(QStringLiteral("ytdlp 当前版本: ") + runner.ExecData());
    }
    const QStringList args = updateArguments();
    show(QStringLiteral("Start: ") + args.join(u' '));
    ProcessRunner runner;
    runner.Timeout = 0;
    runner.ExecArgs(ytdlp, args);
    bool more = true;
    while (more) {
        more = runner.ExecWait(stopping());
        for (const QString &line : runner.ExecLines) {
            if (!line.trimmed().isEmpty())
                show(line.trimmed());
        }
    }
    if (runner.IsAborted)
        show(QStringLiteral("已中止"));
    else if (runner.ErrCode != 0)
        show(runner.ErrMsg);
    show(QStringLiteral(" *请启用代理, 升级操作完成."));
    return shown;
}
