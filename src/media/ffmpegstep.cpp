#include "media/ffmpegstep.h"

#include "common/processrunner.h"
#include "common/shellquote.h"
#include "platform/childprocess.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace media {

namespace {

QString shown(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+%@-]+$"));
    return plain.match(word).hasMatch() ? word : QuoteArg(word, u"sh");
}

} // namespace

QString FfmpegStep::CommandLine(const QString &program, const QStringList &arguments)
{
    QStringList words{shown(program)};
    for (const QString &a : arguments)
        words << shown(a);
    return words.join(u' ');
}

StepResult FfmpegStep::run(const QString &program, const QStringList &arguments)
{
    StepResult result;
    ProcessRunner runner;
    runner.Timeout = 0;
    runner.ExecWaitTime = 200;
    runner.ExecArgs(program, arguments);
    bool interrupted = false;
    QElapsedTimer sinceInterrupt;
    for (;;) {
        if (!interrupted && stopRequested && stopRequested()) {
            interrupted = true;
            result.stopped = true;
            sinceInterrupt.start();
            if (runner.processId() > 0)
                ChildProcess::interruptGroup(runner.processId());
        }
        const bool kill = interrupted && sinceInterrupt.elapsed() >= graceMs;
        const bool more = runner.ExecWait(kill);
        if (onLine)
            for (const QString &line : std::as_const(runner.ExecLines))
                onLine(line);
        if (!more)
            break;
    }
    result.output = runner.ExecData();
    result.exitCode = runner.ExitCode;
    if (runner.ErrCode != 0)
        result.errorText = runner.ErrMsg;
    return result;
}

} // namespace media
