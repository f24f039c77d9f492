/*
 * Runs yt-dlp three times at most: for its version, for the update, and for the version again when
 * the update succeeded. Each line goes into the returned list and to onLine as it arrives. The
 * stop flag and the pointer to the update job let stop() work from outside while run() is
 * suspended.
 */
#include "ytdlpupdate.h"

#include "common/process/tooljob.h"
#include "video/videotoolrun.h"

namespace {

constexpr int kVersionLimitMs = 30000;

} // namespace

QCoro::Task<QString> YtdlpUpdate::versionOf()
{
    auto *job = new ToolJob(owner);
    // Only the version query gets a time limit here; the update run is given none, as a download
    // may take long.
    job->setTimeLimit(kVersionLimitMs);
    job->setProgram(ytdlp, {QStringLiteral("--version")});
    const ToolOutcome ended = co_await RunVideoTool(job);
    delete job;  // reached only while the job lives
    co_return ended.output();
}

void YtdlpUpdate::stop()
{
    m_stopped = true;
    // The QPointer turns null when the job is deleted, so a stop before or after the update run
    // only sets the flag.
    if (m_update)
        m_update->stop();
}

QStringList YtdlpUpdate::updateArguments() const
{
    QStringList args{QStringLiteral("--update")};
    if (!proxy.isEmpty())
        args << QStringLiteral("--proxy") << proxy;
    return args;
}

QCoro::Task<QStringList> YtdlpUpdate::run()
{
    // Shared because the job's line handler holds a copy of the lambda and has to add to the same
    // list.
    auto shown = std::make_shared<QStringList>();
    const auto show = [shown, sink = onLine](const QString &line) {
        *shown << line;
        if (sink)
            sink(line);
    };
    show(QStringLiteral("ytdlp 当前版本: ") + co_await versionOf());
    const QStringList args = updateArguments();
    show(QStringLiteral("Start: ") + args.join(u' '));
    auto *job = new ToolJob(owner);
    job->setProgram(ytdlp, args);
    QObject::connect(job, &ToolJob::lineRead, job, [show](const QString &line) {
        if (!line.trimmed().isEmpty())
            show(line.trimmed());
    });
    m_update = job;
    // A stop during the first version query found no job to end; the flag makes it take effect
    // now.
    if (m_stopped)
        job->stop();
    const ToolOutcome ended = co_await RunVideoTool(job);
    delete job;  // reached only while the job lives
    // Only a stop asked for (or the program closing) is one.
    if (ended.kind == ToolOutcome::Kind::Stopped) {
        // Tested before the error codes, so an update stopped on request is not reported as
        // failed.
        m_outcome = Outcome::Stopped;
        show(QStringLiteral("已中止, 升级未完成."));
    } else if (ended.systemCode != 0 && !ended.exited()) {
        // A system error without an exit: yt-dlp did not run to an end of its own, so the system's
        // reason is shown instead of an exit code.
        m_outcome = Outcome::Failed;
        show(QStringLiteral("升级失败: ") + ended.reason);
    } else if (ended.exitCode != 0) {
        m_outcome = Outcome::Failed;
        show(QStringLiteral("升级失败: yt-dlp 退出码 ") + QString::number(ended.exitCode)
             + QStringLiteral(", 原因见上面的输出; 网络受限时请启用代理."));
    } else {
        m_outcome = Outcome::Updated;
        show(QStringLiteral("ytdlp 现在版本: ") + co_await versionOf());
        show(QStringLiteral(" *请启用代理, 升级操作完成."));
    }
    co_return *shown;
}
