/*
 * Awaits a ToolJob per call and passes on what it left. Both coroutines set the job up through
 * prepare, so they share one time limit and folder. The shell variant also searches the output for
 * the failure marker and reduces the outcome to a code and a text.
 */
#include "capture.h"

#include "programcall.h"
#include "syserror.h"

#include <QStandardPaths>

namespace {

constexpr int kCaptureTimeoutMs = 10000;

void prepare(ToolJob &job, const QString &program, const QStringList &arguments)
{
    job.setProgram(program, arguments);
    job.setTimeLimit(kCaptureTimeoutMs);
    job.setWorkingDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

} // namespace

QCoro::Task<CaptureResult> RunCmdCaptureAsync(QString command, bool outlivesApp)
{
    CaptureResult result;
    if (command.trimmed().isEmpty()) {
        // Nothing was started, as the runner reports a poll without a child.
        result.code = syserror::NoProcess;
        result.text = syserror::message(result.code);
        co_return result;
    }
    const ProgramCall call = ProgramCall::shellCommand(command);
    ToolJob job;
    prepare(job, call.program, call.args);
    job.setOutlivesProgram(outlivesApp);
    ToolOutcome outcome = co_await job.run();

    // The shell prints the marker when the command failed; the marker is no output.
    const QString marker = QLatin1String(ProgramCall::FailMarker);
    // After a failed command the shell ends with the status of echo, so the marker tells of the
    // failure, not an exit code.
    bool failed = false;
    for (qsizetype i = outcome.lines.size() - 1; i >= 0; --i) {
        if (!outcome.lines[i].contains(marker))
            continue;
        failed = true;
        outcome.lines[i].remove(marker);
        if (outcome.lines[i].trimmed().isEmpty())
            outcome.lines.removeAt(i);
    }
    // The runner's own error wins over the marker; on either failure a message takes the place of
    // the output.
    if (outcome.systemCode != 0) {
        result.code = outcome.systemCode;
        result.text = outcome.reason;
    } else if (failed) {
        result.code = syserror::CommandFailed;
        result.text = syserror::message(result.code);
    } else {
        result.text = outcome.output();
    }
    co_return result;
}

QCoro::Task<ToolOutcome> RunExecCaptureAsync(QString program, QStringList arguments)
{
    ToolJob job;
    prepare(job, program, arguments);
    // Awaiting here keeps job alive in this coroutine's frame until the run has ended.
    co_return co_await job.run();
}
