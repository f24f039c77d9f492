#pragma once
// FfmpegStep: one run of ffmpeg (or ffprobe) from an argument list on a ToolJob, awaited
// by the coroutine of a multi-step job; every output line is handed to the caller as it
// arrives. A stop request reaches the running program at once through the StopToken:
// ToolJob interrupts it as Ctrl+C would, so ffmpeg writes the end of the file it is making
// (an mp4 killed outright cannot be read), and kills it when it has not ended 2 s later.
// The run's ToolJob is a child of the token (or of `owner`): destroying it with the page
// that holds it (the application is closing) kills the program at once, and the awaiting
// coroutine, whose objects went with that page, is not resumed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace media {

// A job's stop request: asked once, heard by the step running at that moment and seen
// by every later step, which then does not start.
class StopToken : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void request();
    bool requested() const { return m_requested; }
    // Requested, or the application is closing (a step then does not start).
    bool ending() const;

Q_SIGNALS:
    void stopRequested();

private:
    bool m_requested = false;
};

struct StepResult
{
    int exitCode = -1;     // the program's exit code; -1 when it was killed or did not start
    bool stopped = false;  // a stop request ended it
    QString output;        // everything it printed, lines joined by CR LF
    QStringList lines;     // the same, line by line
    QString errorText;     // why it could not start or was ended
};

// A job's private work folder (a QTemporaryDir): it goes when the job's coroutine ends,
// or with `owner` (may be null) when that goes first and the job is never resumed, so a
// job cut short by the application closing leaves no half-made pieces behind.
class WorkFolder
{
public:
    WorkFolder(const QString &templatePath, QObject *owner);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    bool isValid() const;
    QString path() const;

private:
    QPointer<QObject> m_holder;
};

class FfmpegStep
{
public:
    QPointer<StopToken> stop;   // may be empty: the run cannot be stopped
    QPointer<QObject> owner;    // without `stop`: the object whose end ends the run
    std::function<void(const QString &)> onLine;
    int timeLimitMs = 0;        // 0: none
    bool collectOutput = true;  // keep the lines for StepResult::output

    QCoro::Task<StepResult> run(QString program, QStringList arguments);

    // The command as one line for a log: the program and each argument, quoted for a
    // POSIX shell where needed.
    static QString CommandLine(const QString &program, const QStringList &arguments);
};

} // namespace media
