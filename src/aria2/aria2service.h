#pragma once
// Aria2Service: the supervisor of the aria2c service of this installation, as the
// window and the refresh loop use it. It runs the start-up job of the main window and
// hands everything else to its parts: Aria2ServiceLocator finds a running service of
// ours, Aria2ServiceLauncher starts and stops one, Aria2GlobalOptions and TrackerList
// push the options. They work on the runtime object's live fields (IsRunning,
// livePort, livePid, liveHost).
//
// It and its parts only hold references, so each thread makes its own: CheckLive may run on
// the refresh loop's worker. Starts and stops block for seconds: the UI thread uses the
// async forms, which run them on the service's own worker thread (one at a time) while its
// event loop turns, and take the results back on the UI thread. The blocking forms are
// for callers that may wait (workers, tests).

#include "aria2globaloptions.h"
#include "aria2servicelauncher.h"
#include "aria2servicelocator.h"
#include "lockedoptions.h"
#include "trackerlist.h"

#include "common/json/jsontree.h"
#include "base/result.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <stdexcept>

class Runtime;

// What the start-up job leaves for the window.
struct StartupResult
{
    bool running = false;  // the service runs: enable btn_Add, btn_xp, btn_bt
    QString version;       // caption of Abot; empty: keep the design-time caption
    QString startError;    // the start failure also stored in setting RPC_ForceStart
};

class Aria2Service
{
public:
    // Renewal stamp of the aria2c executable written by this build.
    static constexpr const char *BuildStamp = "2026-08-15";

    explicit Aria2Service(Runtime &runtime);
    virtual ~Aria2Service();
    Aria2Service(const Aria2Service &) = delete;
    Aria2Service &operator=(const Aria2Service &) = delete;

    // A TCP port in 1024..65530 that nothing on 127.0.0.1 accepts, else 6800.
    virtual quint32 nextPort() const;

    // Our aria2c processes as {"Pid": n, "CommandLine": text, ...}: those that run
    // BaseDir/aria2c with our conf path on their command line.
    JsonNode QueryRpcProcess() const;
    // Refreshes IsRunning, livePort, livePid, liveHost. Never throws. A process
    // whose port on 127.0.0.1 is served by another process does not count as running.
    void CheckLive();

    // Starts the service; true when it runs, false when the window is closing. Blocks (see
    // startAsync). A failure reads "FileExists:", "Rpc_Port:", "1001:" ... (PortInUse when
    // another process holds every port tried).
    Result<bool> start();
    // Stops the service; a failure ("res:...") when the process had to be killed. Blocks
    // (see stopAsync).
    Result<> stop();

    // Changes aria2's global options and reads them back; false (setting ErrConf holds
    // the first option that did not come back as sent) when any was not taken.
    bool UpdateGlobalConf(const JsonNode &Tq);
    // aria2's global options sorted by name, always with "bt-tracker"; an empty object
    // when aria2 does not answer. Lives in the runtime object's Data.
    JsonNode &liveOptions();
    // The public tracker list (one line, at least 1001 characters) fetched with aria2c
    // from setting TrackersUrl; empty text on any failure.
    QString fetchTrackerList();
    // Address of the tracker list: setting TrackersUrl (with its default).
    static QString TrackersUrl();

    // Runs aria2c --version: VersionData, Version; returns Version.
    QString ProbeAria2Version();
    // Step of the window's creation: aria2c on disk, renewed once per build stamp
    // unless our service runs it (then the renewal is retried at the next start).
    void RenewExecutable();
    // The start-up job of the main window: version, find or start the service. A failed
    // start is recorded, not thrown; other errors are thrown (the window re-enables its
    // buttons and hands them to the job pool's handler). Blocks; see startupJobAsync.
    StartupResult StartupJob();

    // The conf file holding the secret: LogDir/rpc-<digest of the secret>.conf.
    QString SecretConfPath() const;
    // Deletes the aria2c executable unless a process of this installation runs it.
    bool RemoveExecutable();
    // Our process on the port seen by the last CheckLive, while another process
    // listens on 127.0.0.1 at that port (0 otherwise).
    quint32 SquattedPort() const { return m_locator.SquattedPort(); }

    // Starts the service on a free port; a port another process holds is given up for
    // another one, three ports at most. An aria2c that dies at start notes a death with
    // SessionQuarantine; when that takes a download out of the session, the start is
    // tried once more. True when it runs, false when the window is closing; the error is
    // what start() throws.
    Result<bool> startOnFreePort();

    // --- async forms, for the UI thread --------------------------------------------------
    // Each completes on the calling thread; this object must outlive the task (its
    // destruction waits for the worker's part, never for the continuation). Errors come
    // back as the text the blocking forms throw (any exception's message included).

    // Waits until the service's worker thread has run everything queued on it. The
    // program calls it once its event loop has ended, before the objects that work uses go.
    static void finishServiceThread();

    // startOnFreePort (as start()) on the service's worker thread.
    QCoro::Task<Result<bool>> startAsync();
    // stop() on the service's worker thread.
    QCoro::Task<Result<>> stopAsync();
    // CheckLive on the service's worker thread.
    QCoro::Task<> checkLiveAsync();
    // ProbeAria2Version: aria2c copied out on the worker when missing, then run as a job.
    // The error is why there is no aria2c.
    QCoro::Task<Result<QString>> probeVersionAsync();
    // StartupJob; a missing aria2c is the failure (NotFound), with the text StartupJob throws.
    QCoro::Task<Result<StartupResult>> startupJobAsync();

private:
    // startOnFreePort without the runtime object's data tree: `data` goes in and comes out.
    Result<bool> startOnFreePort(ServiceStartData &data);
    // Takes aria2c's --version output into VersionData and Version.
    QString takeVersion(const QString &output);
    // Runs `work` on the service's worker thread; the object then waits for that thread
    // when it ends.
    template <typename Work>
    auto onServiceThread(Work work);


    Runtime &m_rt;
    Aria2ServiceLocator m_locator;
    Aria2GlobalOptions m_options;
    Aria2ServiceLauncher m_launcher;
    bool m_queuedWork = false;  // an async form ran work on the service thread
};
