#pragma once
// The refresh loop: once a second, on a worker thread of the job pool, it checks the
// service (and starts it again when it died under the window), hands forwarded files to
// the add routine, polls every download in one
// batched call, merges the answer into the records, hands the pass to the UI thread
// and waits for it, and saves the records when they changed.

#include "aria2/servicewatchdog.h"
#include "common/jsontree.h"
#include "common/result.h"
#include "downloads/refreshpass.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DownloadStore;
class Aria2Client;
class Runtime;

class RefreshLoop
{
public:
    struct Hooks
    {
        // The service is being started or stopped (btn_admin disabled): idle.
        std::function<bool()> serviceBusy;
        // A torrent file selection dialog is open: forwarded adds wait for it.
        std::function<bool()> fileChoiceOpen;
        // Runs on the UI thread with the files forwarded by later program starts.
        std::function<void(const JsonNode &files)> addDownloads;
        // Runs on the UI thread while the worker waits: publish the pass.
        std::function<void(JsonNode &result, const MergeOutcome &outcome)> showStatus;
        // Folder whose free space the status line shows; read every 600 passes.
        std::function<QString()> diskFreeFolder;
        // Runs on the UI thread while the worker waits: start the service that died
        // again. True when it runs; false when the window is closing.
        std::function<Result<bool>()> restartService;
    };

    RefreshLoop(Runtime &runtime, DownloadStore &store, Hooks hooks);
    ~RefreshLoop();

    // Posts the loop to the job pool once; later calls do nothing.
    void start();
    // Ends the loop at its next check and waits up to `ms` for it.
    bool stop(int ms = 5000);
    bool running() const { return m_running; }

    // Free space of diskFreeFolder as "%0.2fG" (written by the worker, read by the UI).
    QString diskFree() const;

    // The body of the job; public for tests that drive it on their own thread.
    void run();
    // One pass without the one-second sleep; false once the loop should end.
    bool pass();

private:
    bool shouldEnd() const;
    void superviseService();
    void logAction(const QString &key, const QString &text);
    void pickUpForwardedFiles();
    void sleepSlice(int ms);
    void saveRecords();
    void logRecordSave(const QString &text);

    Runtime &m_runtime;
    DownloadStore &m_store;
    Hooks m_hooks;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
    std::unique_ptr<Aria2Client> m_client;  // the worker's, for the whole run
    quint64 m_passes = 0;
    bool m_saveFailing = false;  // reported once, until a save succeeds again
    ServiceWatchdog m_watchdog;
    QElapsedTimer m_clock;        // the watchdog's time
    quint32 m_lastLivePid = 0;    // the service as last seen running
    mutable std::mutex m_diskMutex;
    QString m_diskFree;
};
