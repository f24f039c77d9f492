/*
 * Ties the download list's widgets to the code that adds, refreshes and controls downloads. The
 * constructor puts callbacks into the controller, connects the buttons and builds the refresh
 * loop, which starts only when the tab first shows. Each pass of the loop comes back through
 * ShowStatus, which publishes rows to the model and updates the status line, the caption and the
 * launcher progress. Files given to the controller's addDownloads go into the pending file first
 * and stay queued while the service is down. The loop reads m_serviceBusy and m_fileChoiceOpen
 * through its hooks, so both are atomic.
 */
#include "downloadpage.h"

#include "aria2/aria2eventlistener.h"
#include "aria2/aria2service.h"
#include "common/process/capture.h"
#include "common/process/jobpool.h"
#include "common/util/prompts.h"
#include "common/settings/settingkeys.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/commands/downloadactions.h"
#include "downloads/commands/fetchedtorrents.h"
#include "downloads/store/pendingadds.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/refresh/showstatus.h"
#include "platform/desktopsignals.h"
#include "common/settings/runtime.h"
#include "shell/downloadlist/adddialogs.h"
#include "shell/downloadlist/downloadlistcommands.h"
#include "shell/downloadlist/downloadlisttab.h"
#include "shell/maincontroller.h"
#include "shell/downloadlist/downloadlistmodel.h"
#include "shell/widgets/listcolumns.h"
#include "shell/widgets/listviewport.h"
#include "shell/mainwindow.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/downloadlist/torrentselectdialog.h"
#include "ui_downloadlisttab.h"

#include <QEvent>
#include <QPointer>

namespace {

// A task that is complete as soon as it is made. addKept is no coroutine itself, so it needs one
// to return when the items only wait.
QCoro::Task<> nothingToDo()
{
    co_return;
}

} // namespace

DownloadPage::DownloadPage(MainController &controller, Runtime &runtime, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_runtime(runtime),
      m_model(new DownloadListModel(this))
{
    Ui::DownloadListTab *ui = controller.window()->downloadListTab()->ui();
    ui->lv_downlist->setModel(m_model);
    // setModel gives the view a new selection model, so it is fetched only after that call; one
    // taken earlier would not be over m_model.
    m_model->keepSelectionOf(ui->lv_downlist->selectionModel());
    ApplyListColumns(ui->lv_downlist);
    controller.prepareService = [this] { prepareService(); };

    // Adding downloads, and the choice of a torrent's files right after adding it.
    m_adder = std::make_unique<DownloadAdder>(runtime, controller.Store, [&controller]() -> const JsonNode & {
        return controller.ZorvaDownOPt();
    });
    m_selector = std::make_unique<TorrentFileSelector>(
        runtime, controller.Store, [this] { return m_adder->AddingDownloads(); }, controller.window());
    // The adder and the selector need each other: the selector asks the adder whether adds are
    // running, and the adder opens the selector through chooseTorrentFiles. Both objects are
    // therefore made first and the adder's callbacks set afterwards.
    m_adder->selectTorrentFiles = [this](QString gid) { return chooseTorrentFiles(std::move(gid)); };
    m_adder->fileChoiceOpen = [this] { return m_fileChoiceOpen.load(); };
    m_fetchedTorrents = std::make_unique<FetchedTorrents>(*m_adder);
    controller.addDownloads = [this](const JsonNode &files) { return addOrKeep(files); };
    // These items go straight to the adder, without the keep step of addOrKeep, and the caller
    // gets no task to wait for.
    controller.addVideoDownloads = [this](const JsonNode &items, const JsonNode &extra) {
        m_adder->AddDownloads(items, extra);
    };
    connect(ui->btn_Add, &QPushButton::clicked, this,
            [this] { addFromDialog(*m_adder, m_runtime, m_controller.window()); });
    connect(ui->btn_xp, &QPushButton::clicked, this, [this] { addFromClipboard(*m_adder); });
    connect(ui->btn_bt, &QPushButton::clicked, this, [this] { addTorrentFiles(*m_adder, m_runtime); });
    // Needs m_adder and m_model, which DownloadActions and the list commands receive here.
    setUpListCommands();

    RefreshLoop::Hooks hooks;
    hooks.serviceBusy = [this] { return m_serviceBusy.load(); };
    hooks.fileChoiceOpen = [this] { return m_fileChoiceOpen.load(); };
    // What the loop hands over is in the pending file already, so it goes to addKept; addOrKeep
    // would keep it a second time.
    hooks.addDownloads = [this](const JsonNode &files) { addKept(files); };
    hooks.restartService = [this] { return restartService(); };
    hooks.fetchedTorrents = [this](const QList<FinishedFile> &torrents) { m_fetchedTorrents->follow(torrents); };
    hooks.showStatus = [this](JsonNode &result, const MergeOutcome &outcome) { ShowStatus(result, outcome); };
    // The folder whose free space is shown: the video output folder, or InitialDir when that
    // setting is empty. It is read at each call, so a changed setting counts without a new loop.
    hooks.diskFreeFolder = [this] {
        const QString out = setting::VideoOutputFolder.value();
        return out.isEmpty() ? m_runtime.InitialDir() : out;
    };
    m_loop = std::make_unique<RefreshLoop>(runtime, controller.Store, std::move(hooks));
    // aria2's notifications let the loop ask only for the downloads that changed.
    m_loop->setEventListener(new Aria2EventListener(this));
    // The loop starts when the download tab shows for the first time.
    controller.window()->downloadListTab()->installEventFilter(this);
}

DownloadPage::~DownloadPage()
{
    // Must come before the members go. m_serviceBusy and m_clearedViewport are declared after
    // m_loop and so are destroyed before it, while its hooks still reach both.
    m_loop->stop();
}

void DownloadPage::setUpListCommands()
{
    MainController &controller = m_controller;
    DownloadActions::Hooks hooks;
    hooks.addDialog = [this] { addFromDialog(*m_adder, m_runtime, m_controller.window()); };
    hooks.selectTorrentFiles = [this](QString gid) { return chooseTorrentFiles(std::move(gid)); };
    // The callback is looked up at the time of use, so it may be set after this page is built;
    // while it is unset the request does nothing. videoPageReady below reports the same condition
    // to the list commands.
    hooks.reopenVideoPage = [&controller](const JsonNode &record) {
        if (controller.reopenVideoPage)
            controller.reopenVideoPage(record);
    };
    hooks.infoDialog = [&controller](const QString &title, const QString &body) {
        return controller.InfoDialog(title, body);
    };
    hooks.clearList = [this] { clearList(); };
    hooks.downOptions = [&controller]() -> JsonNode & { return controller.ZorvaDownOPt(); };
    m_actions = std::make_unique<DownloadActions>(m_runtime, controller.Store, *m_adder, std::move(hooks));
    controller.purgeInactive = [this] { return m_actions->PurgeInactive(); };

    DownloadListCommands::Context context;
    context.store = &controller.Store;
    context.model = m_model;
    context.view = controller.window()->downloadListTab()->ui()->lv_downlist;
    context.menu = controller.window()->pmeun();
    context.actions = m_actions.get();
    // Passed as a function, not a value: LastRefreshTime changes with each pass, and a copy made
    // here would stay at its initial state.
    context.lastRefresh = [this] { return LastRefreshTime; };
    context.videoPageReady = [&controller] { return bool(controller.reopenVideoPage); };
    m_listCommands = new DownloadListCommands(std::move(context), this);
}

QCoro::Task<> DownloadPage::chooseTorrentFiles(QString gid)
{
    // A QCoro task runs at once up to its first wait, so the flag is up by the time the caller
    // gets the task back. It drops only when the selection has been sent or given up, not when the
    // dialog closes.
    m_fileChoiceOpen = true;
    co_await m_selector->SelectTorrentFiles(std::move(gid));
    m_fileChoiceOpen = false;
}

bool DownloadPage::eventFilter(QObject *watched, QEvent *event)
{
    // The filter takes itself off at the first Show, so coming back to the tab later does not
    // start the loop again. The event is passed on, not consumed.
    if (event->type() == QEvent::Show && watched == m_controller.window()->downloadListTab()) {
        watched->removeEventFilter(this);
        m_loop->start();
    }
    return QObject::eventFilter(watched, event);
}

void DownloadPage::clearList()
{
    QTableView *view = m_controller.window()->downloadListTab()->ui()->lv_downlist;
    // Only a list with rows has a position worth keeping. A second clear, such as the one at each
    // pass while the service is stopped, would otherwise replace the remembered position with that
    // of an empty list.
    if (m_model->rowCount() > 0)
        m_clearedViewport = std::make_unique<ListViewport>(ListViewport::of(view));
    m_model->clear();
}

void DownloadPage::publishRows(std::shared_ptr<const DownloadListSnapshot> rows)
{
    // The selection follows its downloads by gid (the model's work); a view scrolls
    // after its current row, so a finished download moving to the bottom would pull the
    // view with it and the next click would land on another download.
    QTableView *view = m_controller.window()->downloadListTab()->ui()->lv_downlist;
    // Taken before the publish, which can move the view. A position remembered by clearList wins
    // over the present one, since the emptied view has lost it. This is a copy, so the reset below
    // does not affect the restore.
    const ListViewport viewport = m_clearedViewport ? *m_clearedViewport : ListViewport::of(view);
    m_model->publish(std::move(rows));
    // An empty publish does not use up the remembered position; it waits for the first pass that
    // brings rows.
    if (m_model->rowCount() > 0)
        m_clearedViewport.reset();
    viewport.restore(view);
}

void DownloadPage::setServiceButtonsEnabled(bool admin, bool adding)
{
    Ui::DownloadListTab *ui = m_controller.window()->downloadListTab()->ui();
    ui->btn_admin->setEnabled(admin);
    // The loop's busy flag is derived from btn_admin alone. With (false, false) the loop idles;
    // with (true, false), a service that is stopped but settled, it goes on while the add buttons
    // stay off.
    m_serviceBusy = !admin;
    for (QWidget *b : {static_cast<QWidget *>(ui->btn_Add), static_cast<QWidget *>(ui->btn_xp),
                       static_cast<QWidget *>(ui->btn_bt)})
        b->setEnabled(adding);
}

void DownloadPage::setServiceBusy(bool busy)
{
    // Busy gives (false, false). Not busy gives (true, IsRunning), so IsRunning must be up to date
    // before this is called with false.
    setServiceButtonsEnabled(!busy, !busy && m_runtime.IsRunning);
}

void DownloadPage::prepareService()
{
    Aria2Service(m_runtime).RenewExecutable();
    // The window shows first; the slow part runs from the event loop.
    JobPool::instance().postToUi([this] { StartupJob(); });
}

QCoro::Task<> DownloadPage::StartupJob()
{
    setServiceButtonsEnabled(false, false);
    const QPointer<DownloadPage> self(this);  // the window may close meanwhile
    Aria2Service service(m_runtime);
    const Result<StartupResult> started = co_await service.startupJobAsync();
    // Until this check only locals may be used after the wait, since the page and its members may
    // be gone.
    if (!self)
        co_return;
    if (!started) {
        setServiceButtonsEnabled(true, true);
        JobPool::instance().report(started.error());  // shown as "Workers: ..."
        co_return;
    }
    const StartupResult &result = started.value();
    // An empty version leaves the text of the button as it was.
    if (!result.version.isEmpty())
        m_controller.window()->downloadListTab()->ui()->Abot->setText(result.version);
    m_controller.window()->UpdateServiceButton(m_runtime.IsRunning);
    setServiceButtonsEnabled(true, result.running);
}

QCoro::Task<> DownloadPage::addOrKeep(const JsonNode &files)
{
    // Nothing given is lost, not even by a crash: it is in the pending file until aria2
    // has it. A file that cannot be written does not stop the add.
    Result<JsonNode> kept = m_controller.Pending.keep(files);
    // From here on kept holds a value in either case, so value() below is valid: the kept items,
    // or the plain files when the write failed.
    if (!kept.ok()) {
        m_runtime.AddLog(QStringLiteral("PendingAdd"), kept.error());
        kept = files;
    }
    return addKept(kept.value());
}

QCoro::Task<> DownloadPage::addKept(const JsonNode &kept)
{
    // While the service is down the items wait for it.
    if (!m_runtime.IsRunning) {
        const int waiting = m_controller.Pending.queue(kept);
        ShowToast(QStringLiteral("Zorvik"), KeptForLaterText(waiting));
        return nothingToDo();
    }
    // The callback captures the controller's PendingAdds and not this page, so settling an outcome
    // does not depend on the page. settle gets the items together with what became of them.
    PendingAdds &pending = m_controller.Pending;
    return m_adder->AddDownloads(kept, JsonNode(), [&pending](const JsonNode &items, const AddOutcome &outcome) {
        pending.settle(items, outcome);
    });
}

QCoro::Task<Result<bool>> DownloadPage::restartService()
{
    setServiceButtonsEnabled(false, false);
    const QPointer<DownloadPage> self(this);  // the window may close meanwhile
    Aria2Service service(m_runtime);
    const Result<bool> started = co_await service.startAsync();
    // The result still goes back to the caller, but nothing of the page is touched once it is
    // gone.
    if (!self)
        co_return started;
    // What an add could not hand to the service that died is tried again.
    if (m_runtime.IsRunning)
        m_controller.Pending.queueResting();
    m_controller.window()->UpdateServiceButton(m_runtime.IsRunning);
    setServiceButtonsEnabled(true, m_runtime.IsRunning);
    co_return started;
}

void DownloadPage::ShowStatus(JsonNode &result, const MergeOutcome &outcome)
{
    // The notice comes before the pass is worked out, so a finished download is announced even
    // when the pass turns out Aborted or Stopped. LastRefreshTime is set ahead of those returns
    // too.
    if (outcome.notify) {
        PlayCompletionBeep();
        ShowToast(outcome.noticeTitle, outcome.noticeText);
    }
    MainWindow *window = m_controller.window();
    Ui::DownloadListTab *ui = window->downloadListTab()->ui();
    LastRefreshTime = QDateTime::currentDateTime();

    ShowContext ctx;
    ctx.firstTabActive = window->tabs()->currentIndex() == 0;
    // Read from the model itself, so a clearList since the last pass shows here as false.
    ctx.listHasRows = m_model->rowCount() > 0;
    ctx.version = m_runtime.Version;
    ctx.diskFree = m_loop->diskFree();
    ctx.uptime = UptimeSeconds();
    const ShowOutcome shown = ShowStatusPass(result, m_controller.Store, m_runtime, ctx);

    // Aborted leaves list, caption and progress as they stand. Stopped empties the list and hides
    // the progress, but keeps the status line and the counters. Only Live goes on below.
    switch (shown.branch) {
    case ShowOutcome::Branch::Aborted:
        return;
    case ShowOutcome::Branch::Stopped:
        if (shown.captionSet)
            window->setWindowTitle(shown.caption);
        window->UpdateServiceButton(m_runtime.IsRunning);
        clearList();
        SetLauncherProgress(0, 0, false);
        return;
    case ShowOutcome::Branch::Live:
        break;
    }
    shown.storeCounters(m_runtime);
    // Without publish the rows shown stay, while the progress and the status line are still
    // updated.
    if (shown.publish)
        publishRows(shown.rows);
    SetLauncherProgress(shown.progressPosition, shown.progressTotal, shown.progressVisible);
    ui->txt_list->setText(shown.statusLine);
    ui->txt_list->setToolTip(ShowOutcome::statusHint());
    if (shown.captionSet)
        window->setWindowTitle(shown.caption);
    if (shown.shutdownNow) {
        // The switch shows what the next start will do: the countdown stored it off
        // (the command is still repeated at each pass until the machine goes down).
        window->ShowShutdownSwitch(setting::ShutdownWhenDone.value());
        // Tests and cautious users point the setting at something harmless. The command
        // goes on when the shutdown ends this window first; nothing waits for it.
        RunCmdCaptureAsync(setting::ShutdownCommand.value(), true);
    }
}
