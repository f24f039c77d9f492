#pragma once
// The refresh loop: once a second, on a worker thread of the job pool, it checks the
// service (and starts it again when it died under the window, after noting the death and
// what it was running for SessionQuarantine), hands forwarded files to the add routine,
// learns the downloads' state from aria2, merges it into the records, hands the pass to
// the UI thread and waits for it, hands torrents fetched from links to their hook, and
// saves the records when they changed. With an event listener connected it asks only for
// what changed (see EventPoll) and a pass that learned nothing publishes nothing; without
// one, or while it is down, every pass polls every download in one batched call. With a
// listener its reads also go over a WebSocket of their own (HTTP when that cannot answer).

#include "aria2/servicewatchdog.h"
#include "common/json/jsontree.h"
#include "base/result.h"
#include "downloads/refresh/eventpoll.h"
#include "downloads/refresh/refreshpass.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>

class DownloadStore;
class Aria2Client;
class Aria2EventListener;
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
        // Starts on the UI thread: start the service that died again. True when it runs;
        // false when the window is closing. The worker waits for the task to complete.
        std::function<QCoro::Task<Result<bool>>()> restartService;
        // Runs on the UI thread, later: downloads other than BitTorrent that finished
        // with a file that looks like a torrent (fetched from a link, not parsed by aria2).
        std::function<void(const QList<FinishedFile> &torrents)> fetchedTorrents;
    };

    RefreshLoop(Runtime &runtime, DownloadStore &store, Hooks hooks);
    ~RefreshLoop();

    // aria2's notifications through `listener` (which lives on the UI thread and outlives
    // the loop) drive the passes from now on; the loop points it at the running service.
    // Set before start().
    void setEventListener(Aria2EventListener *listener) { m_events = listener; }

    // How the last pass learned the state.
    enum class PassKind { None, Failed, Full, Events, Unchanged };
    PassKind lastPassKind() const { return m_lastKind; }
    // What the event-driven passes hold of aria2's lists (for tests and measurements; the
    // loop's own thread only).
    const EventPoll &eventPoll() const { return m_eventPoll; }

    // Posts the loop to the job pool once; later calls do nothing.
    void start();
    // Ends the loop at its next check and waits up to `ms` for it (without serving the
    // events of the calling thread: the loop needs none to end).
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
    // Runs `job` on the UI thread and waits for it; false when the loop ended before the
    // UI thread took it (then it never runs).
    bool runOnUi(const std::function<void()> &job);
    void saveRecords();
    void logRecordSave(const QString &text);
    void followService();
    void noteActive(const JsonNode &results);
    void handFetchedTorrents(const QList<FinishedFile> &finished);
    EventPoll::Outcome poll(Aria2Client &z);

    Runtime &m_runtime;
    DownloadStore &m_store;
    Hooks m_hooks;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
    std::mutex m_endMutex;  // guards the end of run() for stop()
    std::condition_variable m_ended;
    std::unique_ptr<Aria2Client> m_client;  // the worker's, for the whole run
    quint64 m_passes = 0;
    bool m_saveFailing = false;  // reported once, until a save succeeds again
    ServiceWatchdog m_watchdog;
    QElapsedTimer m_clock;        // the watchdog's time
    quint32 m_lastLivePid = 0;    // the service as last seen running
    bool m_seenSinceDeath = false;  // running seen since the last death was noted
    QSet<QString> m_lastActive;   // the downloads aria2 ran at the last poll
    Aria2EventListener *m_events = nullptr;
    EventPoll m_eventPoll;
    QElapsedTimer m_sinceFull;
    std::uint64_t m_listCommandsSeen = 0;
    quint32 m_followedPid = 0, m_followedPort = 0;
    std::atomic<PassKind> m_lastKind{PassKind::None};
    mutable std::mutex m_diskMutex;
    QString m_diskFree;
};
