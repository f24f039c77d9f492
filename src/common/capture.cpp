/*
 * Runs a child program to its end through a locally owned ProcessRunner and returns its ErrCode,
 * with the text or the run record passed out by reference.
 */
#include "capture.h"

#include "appstate.h"
#include "processrunner.h"

#include <QStandardPaths>

namespace {

constexpr qint64 kCaptureTimeoutMs = 10000;

void prepare(ProcessRunner &shell)
{
    shell.Timeout = kCaptureTimeoutMs;
    shell.WorkDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace

quint32 RunCmdCapture(const QString &command, QString &text, bool outlivesApp)
{
    ProcessRunner shell;
    prepare(shell);
    shell.OutlivesApp = outlivesApp;
    shell.Dos(command);
    const QString output = shell.ExecData();
    // The text alone does not tell output from an error message; check the returned code first.
    text = shell.ErrCode == 0 ? output.trimmed() : shell.ErrMsg;
    return shell.ErrCode;
}

quint32 RunExecCapture(const QString &program, const QString &parameters, JsonNode &info)
{
    ProcessRunner shell;
    prepare(shell);
    shell.Exec(program, parameters);
    // AppClosing() is asked anew on each turn.
    while (shell.ExecWait(AppClosing())) {
    }
    shell.ExecData();
    info = shell.Info;
    return shell.ErrCode;
}
