/*
 * Wraps a tool job so that it can be awaited and ends when the application closes, and turns a
 * finished run into a JSON record. RunVideoTool polls the closing state by timer while the job
 * runs; VideoToolRecord then takes the same job and its outcome, so the job must still exist when
 * the record is made.
 */
#include "videotoolrun.h"

#include "common/util/appstate.h"
#include "common/process/processrunner.h"
#include "platform/childprocess.h"

#include <QTimer>

namespace {

// How often a running job looks at the closing flag (it has no signal of its own).
constexpr int kClosingCheckMs = 100;
constexpr int kRecordOutputLimit = 10240;

QString timeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

bool VideoAppClosing()
{
    return AppClosing() || ProcessRunner::applicationTerminating();
}

QCoro::Task<ToolOutcome> RunVideoTool(ToolJob *job)
{
    // Owned by the job: if the job is destroyed, the coroutine does not resume to delete the
    // timer, and the timer goes with its parent.
    auto *watch = new QTimer(job);
    watch->setInterval(kClosingCheckMs);
    QObject::connect(watch, &QTimer::timeout, job, [job] {
        if (VideoAppClosing())
            job->stop();
    });
    watch->start();
    // The first tick comes only after 100 ms, so a closing already under way is caught here.
    if (VideoAppClosing())
        job->stop();
    const ToolOutcome outcome = co_await job->run();
    delete watch;
    co_return outcome;
}

JsonNode VideoToolRecord(const ToolJob &job, const ToolOutcome &outcome, const QDateTime &started)
{
    JsonNode info = JsonNode::object();
    const QString output = outcome.lines.join(QStringLiteral("\r\n"));
    // True when the program got going by any of three signs: no system error, an exit, or a
    // process id.
    const bool handle = outcome.systemCode == 0 || outcome.exited() || job.processId() > 0;
    info.set("Idx", JsonNode(timeText(started)));
    info.set("OutStringSize", JsonNode(std::int64_t(output.size())));
    // 10240 characters are still stored; 10241 leave an empty text, while OutStringSize keeps the
    // real length.
    info.set("OutStringS", JsonNode(output.size() <= kRecordOutputLimit ? output : QString()));
    info.set("exectype", JsonNode("appexec"));
    info.set("execline", JsonNode((QStringList{job.program()} + job.arguments()).join(u' ')));
    info.set("Handle", JsonNode(handle));
    info.set("ErrCode", JsonNode(outcome.systemCode));
    info.set("ErrMsg", JsonNode(outcome.systemCode != 0 ? outcome.reason : QString()));
    info.set("hProcess", JsonNode(std::int64_t(job.processId())));
    info.set("dwProcessId", JsonNode(std::int64_t(job.processId())));
    info.set("WorkDir", JsonNode(ChildProcess::programFolder() + u'/'));
    info.set("ExitCode", JsonNode(outcome.exitCode));
    info.set("EndDate", JsonNode(timeText(QDateTime::currentDateTime())));
    info.set("ExecEnd", JsonNode(true));
    return info;
}
