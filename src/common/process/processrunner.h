#pragma once
// ProcessRunner: runs one console program at a time as a child process, merges its
// stdout and stderr, and lets the caller poll it in slices so the caller can
// show progress and keep its event queue serviced. Everything it did is kept
// in the JSON record `Info`; failures are reported as Windows-style error codes
// in `ErrCode` (see syserror.h), so callers log and compare the same numbers on
// every platform.
//
// Programs start without a shell: `Exec` splits the parameter text into argv by
// the Windows command-line rules (see ProgramCall). Only `Dos` goes through
// /bin/sh, with the failure marker appended.
//
// A runner belongs to the thread that created it and is used by that thread only. Its
// polls block: it runs on worker threads (the service's), never on the window's thread,
// where programs run as ToolJobs (common/jobs/tooljob.h).

#include "common/json/jsontree.h"
#include "common/process/programcall.h"
#include "common/util/textdecode.h"

#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <functional>
#include <memory>

class QProcess;

class ProcessRunner
{
public:
    // Printed by `Dos` when the shell command ends with a non-zero exit code.
    static constexpr const char *FailMarker = ProgramCall::FailMarker;
    // Output longer than this is kept in OutStrings but not copied into Info.
    static constexpr int InfoOutputLimit = 10240;

    ProcessRunner();
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner &) = delete;
    ProcessRunner &operator=(const ProcessRunner &) = delete;

    quint32 ErrCode = 0;          // 0, or a Windows-style error code
    QString ErrMsg;               // text of ErrCode
    qint64 Timeout = 60000;       // time limit of a run in ms; 0 = none
    JsonNode Info;                // record of the run; its keys are listed in processrunner.cpp
    bool isNotTerminateApp = false; // ending a run leaves the child running (set before Exec)
    // The child keeps running when this program dies (set before Exec). Otherwise it is
    // killed with the program, also when the program itself is killed; isNotTerminateApp
    // implies this. See ChildProcess::Lifetime for children started off the UI thread.
    bool OutlivesApp = false;
    qint32 ExecWaitTime = 800;    // length of one polling slice in ms
    QStringList ExecLines;        // lines read by the latest poll
    QStringList OutStrings;       // every line read since the run started
    bool IsNotRetData = false;    // do not collect output into OutStrings/Info
    bool IsAborted = false;       // the run was ended by DoEnd
    QString WorkDir;              // working folder; empty = the program's folder
    int ExitCode = -1;            // exit code of a child that ended by itself; -1 otherwise

    // Starts `app` with the parameter text `parem` (Windows command-line rules);
    // an empty `app` takes the first token of `parem` as the program. Does not wait.
    void Exec(const QString &app, const QString &parem);
    // Starts `program` with exactly these arguments (text from outside never gets split).
    void ExecArgs(const QString &program, const QStringList &args);
    // Runs `command` through /bin/sh with the failure marker. Does not wait;
    // a blank command starts nothing.
    void Dos(const QString &command);
    // Dos, wait for the end, return the collected output.
    QString DosOnce(const QString &command);
    // One poll: waits up to ExecWaitTime, reads what the child wrote into
    // ExecLines; true while the caller should poll again. WaitStop ends the run.
    bool ExecWait(bool WaitStop);
    // Polls until the run is over, returns the collected output trimmed,
    // lines joined by CR LF.
    QString ExecData();
    // Ends the run: kills the child's process group (unless isNotTerminateApp)
    // and closes the output pipe.
    void DoEnd();

    // Process id of the current child; 0 when none.
    qint64 processId() const { return m_pid; }

    // Hook for the application's closing flag: a poll that finds it true ends
    // the run with 1235. QCoreApplication::closingDown() counts as well.
    static void setTerminatingProbe(std::function<bool()> probe);
    static bool applicationTerminating();

private:
    void resetRun();
    void start(const ProgramCall &call);
    void lookUpInterpreters();
    void failStart(quint32 code, const QString &message);
    void writeErrorInfo();
    void setError(quint32 code);
    bool pumpEvents();
    bool waitChild(int ms);
    void readOutput(bool closing);
    void collectLines(QStringList lines);
    void writeOutputInfo();
    void killChild();
    void releaseChild();

    qint64 RunTime = 0;    // waited time of the run, in 100 ms steps
    bool Handle = false;   // the child was created
    bool IsExecEnd = false; // the run is over (ended, timed out or stopped)
    bool m_closed = false;  // the closing poll of the run has happened
    qint64 m_pid = 0;
    qint64 m_execCount = 0;
    bool m_quitSeen = false;
    std::unique_ptr<QProcess> m_proc;
    OutputDecoder m_decoder;
    OutputLineSplitter m_lines;
};
