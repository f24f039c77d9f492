#pragma once
// ToolJob: one run of an outside program (ffmpeg, ffprobe, yt-dlp, 7z, a shell command)
// that never blocks the thread it lives on. It reports only by signals: started, each
// output line as it arrives (stdout and stderr merged; CR, LF and CR LF end a line, a
// partial line is carried over to the next read), progress when a parser is set, and
// finished with a typed outcome. Multi-step work awaits `run()` in a coroutine, so a
// job's next step follows from the previous step's finished signal.
//
// One stop policy for every program: `stop()` interrupts the process group as Ctrl+C
// would (ffmpeg then writes the end of the file it is making), and kills the group when
// it is still running 2 s later. A time limit ends the run the same way. Destroying a
// running job kills its group at once (the application is closing).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

struct ToolOutcome
{
    enum class Kind {
        Done,      // exited by itself with exit code 0
        Failed,    // did not start, crashed, or exited with another code
        Stopped,   // ended by stop()
        TimedOut,  // ended because its time limit passed
    };

    Kind kind = Kind::Failed;
    int exitCode = -1;      // the program's exit code when it exited by itself, else -1
    quint32 systemCode = 0; // the runner's error code for the same case (syserror.h), 0 when done
    QString reason;         // why it failed or ended; empty when done
    QStringList lines;      // every output line, when collected

    bool done() const { return kind == Kind::Done; }
    bool exited() const { return exitCode >= 0; }  // ended by itself (any exit code)
    QString output() const { return lines.join(QStringLiteral("\r\n")).trimmed(); }
};

class ToolJob : public QObject
{
    Q_OBJECT

public:
    static constexpr int StopGraceMs = 2000;

    explicit ToolJob(QObject *parent = nullptr);
    ~ToolJob() override;

    // Set before start().
    void setProgram(const QString &program, const QStringList &arguments);
    void setWorkingDirectory(const QString &folder);  // empty: this program's folder
    void setTimeLimit(int ms);                        // 0 (the default): none
    void setCollectOutput(bool collect);              // keep lines for the outcome (default on)
    void setOutlivesProgram(bool outlives);           // keeps running if this program dies
    // Turns an output line into a fraction 0..1 for progress(); nullopt: no progress in it.
    void setProgressParser(std::function<std::optional<double>(const QString &)> parser);

    // Starts the program; every result arrives by signal, also a failed start.
    void start();
    // Starts and completes with the outcome; cancelled runs complete too.
    QCoro::Task<ToolOutcome> run();
    // Interrupts the group, kills it after StopGraceMs. A second call does nothing more.
    void stop();

    bool isRunning() const { return m_state == State::Running; }
    bool isFinished() const { return m_state == State::Finished; }
    bool stopRequested() const { return m_stopRequested; }
    qint64 processId() const { return m_pid; }
    const QString &program() const { return m_program; }
    const QStringList &arguments() const { return m_arguments; }
    const ToolOutcome &outcome() const { return m_outcome; }

Q_SIGNALS:
    void started(qint64 pid);
    void lineRead(const QString &line);
    void progress(double fraction);
    void finished(const ToolOutcome &outcome);

private:
    enum class State { Idle, Running, Finished };

    void readAvailable();
    void emitLines(const QStringList &lines);
    void onProcessFinished(int exitCode, bool crashed);
    void failStart(quint32 code, const QString &reason);
    void finish();
    void endGroup(bool timedOut);

    State m_state = State::Idle;
    QString m_program;
    QStringList m_arguments;
    QString m_workDir;
    int m_timeLimitMs = 0;
    bool m_collect = true;
    bool m_outlivesProgram = false;
    bool m_stopRequested = false;
    bool m_timedOut = false;
    qint64 m_pid = 0;
    std::function<std::optional<double>(const QString &)> m_progressParser;
    std::unique_ptr<QProcess> m_process;
    QTimer m_limitTimer;
    QTimer m_killTimer;
    ToolOutcome m_outcome;
    struct Lines;
    std::unique_ptr<Lines> m_lines;
};

Q_DECLARE_METATYPE(ToolOutcome)
