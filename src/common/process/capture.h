#pragma once
// Short child-program runs with a ten-second limit, in the user's configuration folder.
// They never block: each is a coroutine over a ToolJob that completes when the program ends.

#include "common/process/tooljob.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

// What a shell command left: the runner's error code (syserror.h; 0 when it ran through),
// and the trimmed output, or the code's message when the code is not 0.
struct CaptureResult
{
    quint32 code = 0;
    QString text;
};

// Runs `command` through the shell (as ProcessRunner::Dos does, with the failure marker).
// With `outlivesApp` the command keeps running when this program dies meanwhile (the
// shutdown command); otherwise it dies with the program.
QCoro::Task<CaptureResult> RunCmdCaptureAsync(QString command, bool outlivesApp = false);

// Runs `program` with exactly `arguments`; the outcome holds its output lines and exit code.
QCoro::Task<ToolOutcome> RunExecCaptureAsync(QString program, QStringList arguments);
