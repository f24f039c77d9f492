/*
 * Runs one ffmpeg or ffprobe command as a ToolJob for a coroutine and supplies what jobs of
 * several steps share: a stop request and a work folder. A StopToken remembers its request and
 * also signals it, so both the step running now and later ones see it. The work folder and the job
 * hang on QObject parents, so destroying the owner cleans them up even if the coroutine never
 * resumes.
 */
#include "ffmpegstep.h"

#include "common/util/appstate.h"
#include "common/process/tooljob.h"
#include "common/process/processrunner.h"
#include "common/process/shellquote.h"
#include "common/process/syserror.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace media {

namespace {

class FolderHolder : public QObject
{
public:
    FolderHolder(const QString &templatePath, QObject *parent)
        : QObject(parent)
        , dir(templatePath)
    {
    }
    QTemporaryDir dir;
};

QString shown(const QString &word)
{
    // An empty word fails this pattern too and is quoted.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+%@-]+$"));
    return plain.match(word).hasMatch() ? word : QuoteArg(word, u"sh");
}

} // namespace

void StopToken::request()
{
    if (m_requested)
        return;
    m_requested = true;
    Q_EMIT stopRequested();
}

bool StopToken::ending() const
{
    return m_requested || AppClosing() || ProcessRunner::applicationTerminating();
}

WorkFolder::WorkFolder(const QString &templatePath, QObject *owner)
    : m_holder(new FolderHolder(templatePath, owner))
{
}

WorkFolder::~WorkFolder()
{
    // Null when the owner went first and took the holder with it; deleting null does nothing.
    delete m_holder.data();
}

bool WorkFolder::isValid() const
{
    return m_holder && static_cast<FolderHolder *>(m_holder.data())->dir.isValid();
}

QString WorkFolder::path() const
{
    return m_holder ? static_cast<FolderHolder *>(m_holder.data())->dir.path() : QString();
}

QString FfmpegStep::CommandLine(const QString &program, const QStringList &arguments)
{
    QStringList words{shown(program)};
    for (const QString &a : arguments)
        words << shown(a);
    return words.join(u' ');
}

QCoro::Task<StepResult> FfmpegStep::run(QString program, QStringList arguments)
{
    StepResult result;
    if (ProcessRunner::applicationTerminating()) {
        result.errorText = syserror::message(syserror::RequestAborted);
        co_return result;
    }
    // Copies: the step object may be gone before the run ends.
    const QPointer<StopToken> token = stop;
    const std::function<void(const QString &)> lineSink = onLine;
    QPointer<ToolJob> job = new ToolJob(token ? static_cast<QObject *>(token.data()) : owner.data());
    job->setProgram(program, arguments);
    job->setTimeLimit(timeLimitMs);
    job->setCollectOutput(collectOutput);
    if (lineSink)
        QObject::connect(job, &ToolJob::lineRead, job, lineSink);
    if (token) {
        QObject::connect(token, &StopToken::stopRequested, job, &ToolJob::stop);
        // A request made before this run has already sent its signal, so the flag has to be
        // checked as well.
        if (token->ending())
            job->stop();
    }
    const ToolOutcome outcome = co_await job->run();
    // Resumed from inside the job's finished signal: it goes once that returns.
    if (job)
        job->deleteLater();
    result.exitCode = outcome.exitCode;
    result.stopped = outcome.kind == ToolOutcome::Kind::Stopped;
    result.output = outcome.output();
    result.lines = outcome.lines;
    // A plain failure of the program leaves errorText empty; its exit code and output tell the
    // reason.
    if (outcome.systemCode != 0)
        result.errorText = outcome.reason;
    co_return result;
}

} // namespace media
