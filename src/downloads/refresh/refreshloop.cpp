#include "refreshloop.h"

#include "aria2/aria2eventlistener.h"
#include "aria2/aria2service.h"
#include "aria2/aria2client.h"
#include "aria2/sessionquarantine.h"
#include "common/util/appstate.h"
#include "common/util/fun.h"
#include "common/process/jobpool.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/store/downloadstore.h"
#include "downloads/commands/torrentcheck.h"

#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

constexpr int kPassMs = 1000;
constexpr int kDiskEveryPasses = 600;

} // namespace

RefreshLoop::RefreshLoop(Runtime &runtime, DownloadStore &store, Hooks hooks)
    : m_runtime(runtime), m_store(store), m_hooks(std::move(hooks))
{
}

RefreshLoop::~RefreshLoop()
{
    stop();
}

void RefreshLoop::start()
{
    if (m_started.exchange(true))
        return;
    m_running = true;
    JobPool::instance().post([this] { run(); });
}

bool RefreshLoop::stop(int ms)
{
    m_cancelled = true;
    // A worker waiting for the UI thread gives up once cancelled (runOnUi), and its
    // request in flight ends at once: it ends without this thread serving events.
    std::unique_lock lock(m_endMutex);
    m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_running; });
    return !m_running;
}

bool RefreshLoop::runOnUi(const std::function<void()> &job)
{
    JobPool &pool = JobPool::instance();
    if (QThread::currentThread() == pool.thread()) {
        job();
        return true;
    }
    struct Handoff
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool taken = false, done = false, dropped = false;
    };
    const auto handoff = std::make_shared<Handoff>();
    pool.postToUi([handoff, &job] {
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->dropped)
                return;
            handoff->taken = true;
        }
        struct Done
        {
            Handoff &h;
            ~Done()
            {
                std::lock_guard lock(h.mutex);
                h.done = true;
                h.changed.notify_all();
            }
        } done{*handoff};
        job();
    });
    std::unique_lock lock(handoff->mutex);
    while (!handoff->done) {
        // Not taken yet and the loop ends (or the UI thread stops taking jobs): drop it,
        // so that nothing on the UI thread has to serve it for the loop to end.
        if (!handoff->taken && shouldEnd()) {
            handoff->dropped = true;
            return false;
        }
        handoff->changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

QString RefreshLoop::diskFree() const
{
    std::lock_guard lock(m_diskMutex);
    return m_diskFree;
}

bool RefreshLoop::shouldEnd() const
{
    return m_cancelled || AppClosing();
}

void RefreshLoop::logAction(const QString &key, const QString &text)
{
    // The log lives on the UI thread; the runtime object outlives the loop.
    Runtime *runtime = &m_runtime;
    JobPool::instance().postToUi([runtime, key, text] { runtime->AddLog(key, text); });
}

void RefreshLoop::logRecordSave(const QString &text)
{
    logAction(QStringLiteral("RecordSave"), text);
}

void RefreshLoop::superviseService()
{
    if (m_runtime.IsRunning) {
        m_lastLivePid = m_runtime.livePid;
        m_seenSinceDeath = true;
        return;
    }
    if (!m_runtime.ServiceWanted)
        return;
    // Our aria2c that still lives but does not serve its port (shutting down, or the
    // port taken over) is not a crash: a second service must never start beside it.
    if (Aria2Service(m_runtime).QueryRpcProcess().integer("Pid") != 0)
        return;
    // The service seen running is gone without being stopped: what it was working on
    // is suspect, and a download that ends it twice in a row leaves its session.
    if (m_seenSinceDeath) {
        m_seenSinceDeath = false;
        SessionQuarantine quarantine(m_runtime);
        quarantine.tellUser(quarantine.noteDeath(m_lastActive));
        m_lastActive.clear();
    }
    if (!m_clock.isValid())
        m_clock.start();
    switch (m_watchdog.observe(true, false, m_clock.elapsed())) {
    case ServiceWatchdog::Verdict::Fine:
        return;
    case ServiceWatchdog::Verdict::GiveUp:
        m_runtime.ServiceWanted = false;
        logAction(QStringLiteral("ServiceRestart"),
                  QStringLiteral("gave up: %1 restarts within %2 minutes")
                      .arg(ServiceWatchdog::MaxRestarts)
                      .arg(ServiceWatchdog::WindowMs / 60000));
        return;
    case ServiceWatchdog::Verdict::Restart:
        break;
    }
    Result<bool> restarted = fail(QStringLiteral("no restart routine"));
    if (m_hooks.restartService) {
        // The start runs off the UI thread too: the UI thread only begins it, and this
        // worker waits for its end (or for the loop to end).
        const auto result = std::make_shared<std::promise<Result<bool>>>();
        std::future<Result<bool>> ended = result->get_future();
        const bool begun = runOnUi([this, result] {
            QCoro::connect(m_hooks.restartService(), &JobPool::instance(),
                           [result](Result<bool> value) { result->set_value(std::move(value)); });
        });
        // A pass run on the UI thread itself cannot wait for what that thread must finish.
        const bool mayWait = QThread::currentThread() != JobPool::instance().thread();
        const auto ready = [&ended] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        while (mayWait && begun && !ready() && !shouldEnd())
            ended.wait_for(std::chrono::milliseconds(50));
        if (ready())
            restarted = ended.get();
        else if (begun)
            restarted = false;  // the window is closing
    }
    QString text = QStringLiteral("aria2c pid %1 ended; ").arg(m_lastLivePid);
    if (!restarted.ok())
        text += QStringLiteral("restart failed: ") + restarted.error();
    else if (restarted.value())
        text += QStringLiteral("restarted as pid %1 on port %2")
                    .arg(m_runtime.livePid.load())
                    .arg(m_runtime.livePort.load());
    else
        text += QStringLiteral("restart cancelled");
    logAction(QStringLiteral("ServiceRestart") + QString::number(m_watchdog.restarts()), text);
    if (m_runtime.IsRunning) {
        m_lastLivePid = m_runtime.livePid;
        m_seenSinceDeath = true;
    }
}

void RefreshLoop::noteActive(const JsonNode &results)
{
    const JsonNode *active = results.find("aria2.tellActive");
    if (!active || !active->isArray())
        return;
    m_lastActive.clear();
    for (int i = 0; i < active->size(); ++i)
        m_lastActive.insert(active->at(i).text("gid"));
}

void RefreshLoop::handFetchedTorrents(const QList<FinishedFile> &finished)
{
    if (!m_hooks.fetchedTorrents)
        return;
    // Read here, on the worker: the UI thread only checks and adds the few that qualify.
    QList<FinishedFile> torrents;
    for (const FinishedFile &f : finished)
        if (LooksLikeTorrentFile(f.path))
            torrents.append(f);
    if (!torrents.isEmpty())
        JobPool::instance().postToUi([hook = m_hooks.fetchedTorrents, torrents] { hook(torrents); });
}

void RefreshLoop::saveRecords()
{
    // A failed save must not end the loop: the downloads go on, and the records are not
    // marked saved, so the next pass writes them again.
    QString error;
    switch (m_store.saveIfChanged(m_runtime.RpcListDataPath, &error)) {
    case DownloadStore::SaveResult::Failed:
        if (!m_saveFailing) {
            m_saveFailing = true;
            logRecordSave(QStringLiteral("failed: ") + error);
            JobPool::instance().report(error);
        }
        break;
    case DownloadStore::SaveResult::Saved:
        if (m_saveFailing) {
            m_saveFailing = false;
            logRecordSave(QStringLiteral("recovered"));
        }
        break;
    case DownloadStore::SaveResult::Unchanged:
        break;
    }
}

void RefreshLoop::sleepSlice(int ms)
{
    // Short slices, so a close never waits a whole pass for the loop.
    QElapsedTimer clock;
    clock.start();
    while (!shouldEnd() && clock.elapsed() < ms)
        QThread::msleep(50);
}

void RefreshLoop::run()
{
    struct Running {
        RefreshLoop &loop;
        ~Running()
        {
            std::lock_guard lock(loop.m_endMutex);
            loop.m_running = false;
            loop.m_ended.notify_all();
        }
    } running{*this};
    m_running = true;
    while (!shouldEnd()) {
        sleepSlice(kPassMs);
        if (!pass())
            break;
    }
    m_client.reset();
}

void RefreshLoop::pickUpForwardedFiles()
{
    if (!m_runtime.IsRunning)
        return;
    {
        std::lock_guard lock(m_store.mutex());
        if (m_runtime.AddFile().isEmpty())
            return;
    }
    while (m_hooks.fileChoiceOpen && m_hooks.fileChoiceOpen() && !AppClosing())
        QThread::msleep(200);
    JsonNode files;
    {
        std::lock_guard lock(m_store.mutex());
        files = std::move(m_runtime.AddFile());
        m_runtime.AddFile() = JsonNode::object();
    }
    if (m_hooks.addDownloads && files.size() > 0)
        JobPool::instance().postToUi([hook = m_hooks.addDownloads, files] { hook(files); });
}

void RefreshLoop::followService()
{
    const quint32 pid = m_runtime.IsRunning ? m_runtime.livePid.load() : 0;
    const quint32 port = pid ? m_runtime.livePort.load() : 0;
    if (pid == m_followedPid && port == m_followedPort)
        return;
    m_followedPid = pid;
    m_followedPort = port;
    Aria2EventListener *events = m_events;
    QMetaObject::invokeMethod(
        events, [events, pid, port] { events->follow(pid, quint16(port)); }, Qt::QueuedConnection);
}

EventPoll::Outcome RefreshLoop::poll(Aria2Client &z)
{
    if (!m_events) {
        EventPoll::Outcome out;
        out.full = true;
        out.ok = z.tellAll();
        if (out.ok)
            out.results = std::move(z.results());
        return out;
    }
    followService();
    // Taken before asking aria2: whatever happens after the take comes with the next one.
    const Aria2EventListener::Changes changes = m_events->takeChanges();
    const std::uint64_t listCommands = m_runtime.ListCommands.load();
    const qint64 fullEveryMs = qMax<qint64>(1, setting::FullRefreshSeconds.value()) * 1000;
    // A pending purge drops records against a full read.
    const bool full = !changes.complete || listCommands != m_listCommandsSeen || m_store.PurgePending
                      || !m_sinceFull.isValid() || m_sinceFull.elapsed() >= fullEveryMs;
    m_listCommandsSeen = listCommands;
    EventPoll::Outcome out = m_eventPoll.pass(z, changes.gids, full);
    if (out.ok && out.full)
        m_sinceFull.start();
    return out;
}

bool RefreshLoop::pass()
{
    if (shouldEnd())
        return false;
    if (m_hooks.serviceBusy && m_hooks.serviceBusy())
        return true;

    Aria2Service(m_runtime).CheckLive();
    if (shouldEnd())
        return false;
    superviseService();
    if (shouldEnd())
        return false;
    pickUpForwardedFiles();

    // One client for the whole run keeps one connection to the service.
    if (!m_client) {
        m_client = std::make_unique<Aria2Client>(m_runtime);
        m_client->isworker = true;
        // A stop ends the request in flight instead of waiting for its answer.
        m_client->setCancelCheck([this] { return shouldEnd(); });
        // Its reads, once a second, are answered sooner over a WebSocket than over HTTP.
        m_client->setReadsOverWebSocket(m_events != nullptr);
    }
    Aria2Client &z = *m_client;
    EventPoll::Outcome polledNow = poll(z);
    const bool polled = polledNow.ok;
    KeepRpcFailure(z);
    if (shouldEnd())
        return false;
    m_lastKind = !polled ? PassKind::Failed
                 : polledNow.full ? PassKind::Full
                 : polledNow.changed ? PassKind::Events
                                     : PassKind::Unchanged;
    // Nothing new since the last pass: the list, the records and the window stay as they
    // are (a pending purge waits for the next pass that reads the lists). The shutdown
    // countdown counts passes, idle ones above all, so it keeps them while it is on.
    if (m_lastKind == PassKind::Unchanged && !m_runtime.IsDoneWinClose)
        return !shouldEnd();
    if (m_lastKind == PassKind::Unchanged)
        polledNow.results = m_eventPoll.mirror().results();
    JsonNode result = polled ? std::move(polledNow.results) : JsonNode::object();
    if (polled)
        noteActive(result);
    MergeOutcome outcome;
    if (polled) {
        MergeHooks hooks;
        hooks.removeFinished = [this](const QString &gid) {
            Aria2Client remover(m_runtime);
            remover.forceRemove(gid);
            remover.removeDownloadResult(gid);
            remover.saveSession();
            remover.Exec();
            KeepRpcFailure(remover);
        };
        hooks.shouldStop = [this] { return shouldEnd() || !m_runtime.IsRunning; };
        JsonNode returned = JsonNode::object();
        if (m_events)
            m_eventPoll.prepareMerge(polledNow, hooks, returned);
        outcome = MergeStatus(result, m_store, hooks);
        m_eventPoll.giveBack(returned);
        handFetchedTorrents(outcome.finishedFiles);
    } else {
        // Without a poll nothing tells which downloads aria2 forgot: a pending purge
        // drops nothing and does not wait for the service.
        m_store.PurgePending = false;
    }
    if (shouldEnd())
        return false;

    JsonNode info = JsonNode::object();
    info.add("Live", bool(m_runtime.IsRunning) || polled);
    info.add("Err", z.lastError());
    info.add("isexec", polled);
    // What aria2 holds beyond the lists read: the status line says so.
    const std::int64_t unlisted = polled && m_events ? m_eventPoll.mirror().unlisted() : 0;
    info.add("Unlisted", JsonNode(static_cast<long long>(unlisted)));
    result.set("_info", std::move(info));

    if (m_passes % kDiskEveryPasses == 0 && m_hooks.diskFreeFolder) {
        const QString text = QString::asprintf("%0.2fG", DiskFreeGb(m_hooks.diskFreeFolder()));
        std::lock_guard lock(m_diskMutex);
        m_diskFree = text;
    }
    ++m_passes;

    if (m_hooks.showStatus)
        runOnUi([&] { m_hooks.showStatus(result, outcome); });
    if (shouldEnd())
        return false;

    if (polled)
        saveRecords();
    return !shouldEnd();
}
