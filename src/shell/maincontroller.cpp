#include "maincontroller.h"

#include "common/util/appstate.h"
#include "common/util/desktoputil.h"
#include "common/process/jobpool.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/timeutil.h"
#include "downloads/commands/adddownloads.h"
#include "platform/torrentassoc.h"
#include "shell/downloadlist/downloadlisttab.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolstab.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/tabpage.h"
#include "shell/widgets/toggleswitch.h"
#include "ui_downloadlisttab.h"
#include "ui_mediatoolstab.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QUrl>

const char *const MainController::ContainerNames[12] = {
    "RpcListData", "Procelist", "DataSourceList", "DataShowlist", "Datalist", "ffmpegFileJson",
    "VideoListJson", "HistoryVlist", "HistoryUrl", "ZorvaDownOPt", "Zfiles", "VStreams"};

JsonNode CommandLineFileList(const QStringList &arguments)
{
    JsonNode list = JsonNode::object();
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        QString item = arguments[i];
        if (item.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
            item = QUrl(item).toLocalFile();
        list.add(std::to_string(i - 2), item);
    }
    return list;
}

MainController::MainController(MainWindow *window, Runtime &runtime, QStringList arguments, QObject *parent)
    : QObject(parent),
      Pending(runtime, Store, runtime.PendingAddPath),
      m_window(window),
      m_runtime(runtime),
      m_arguments(std::move(arguments))
{
    m_window->installEventFilter(this);
    connect(m_window->tabs(), &QTabWidget::currentChanged, this, &MainController::tabChanged);
}

MainController::~MainController() = default;

QString MainController::ReleasePageUrl()
{
    return setting::ReleasePageUrl.value();
}

void MainController::loadHistory(JsonNode &target, const QString &path)
{
    if (QFile::exists(path) && !(target.loadFile(path) && target.isObject()))
        target = JsonNode::object();
}

void MainController::removeInterruptedSaves()
{
    // A save interrupted by a crash leaves its temporary copy ("<file>.XXXXXX") beside the
    // data file; this instance is the only writer, so what is there now is a leftover.
    static const QRegularExpression leftover(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    for (const QString &dataFile : {m_runtime.RpcListDataPath, m_runtime.HistoryVlistPath, m_runtime.HistoryUrlPath}) {
        const QFileInfo data(dataFile);
        const QString prefix = data.fileName();
        const QDir folder = data.absoluteDir();
        for (const QFileInfo &entry : folder.entryInfoList({prefix + QStringLiteral(".*")}, QDir::Files | QDir::Hidden)) {
            if (!entry.isSymLink() && leftover.match(entry.fileName().mid(prefix.size())).hasMatch())
                QFile::remove(entry.absoluteFilePath());
        }
    }
}

void MainController::loadRecords()
{
    removeInterruptedSaves();
    const QString path = m_runtime.RpcListDataPath;
    if (Store.loadStore(path))
        return;
    // The empty store will be saved over this file: keep the unreadable one, so no
    // download history is lost without a trace.
    QFile::rename(path, path + QStringLiteral(".broken-")
                            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

void MainController::buildWindow()
{
    // 1-3: caption and the handler of failed background jobs.
    m_window->setWindowTitle(QStringLiteral("Zorvik"));
    JobPool::instance().setErrorHandler([this](const QString &message) {
        ShowNotice(QStringLiteral("Workers: ") + message, 2);
    });
    // 4
    m_window->downloadListTab()->ui()->txt_list->clear();
    m_window->mediaToolsTab()->ui()->cxpgcntrlccfmepg->setCurrentIndex(0);
    // 5
    Data = JsonNode::object();
    for (const char *name : ContainerNames)
        Data.add(name, JsonNode::object());
    // 6-8
    loadRecords();
    loadHistory(HistoryVlist(), m_runtime.HistoryVlistPath);
    loadHistory(HistoryUrl(), m_runtime.HistoryUrlPath);
    // 9
    Store.PurgePending = false;
    // 10: size and place come with the view. 11:
    if (prepareService)
        prepareService();
    // 12: items an earlier window did not add, then the files of this start's command
    // line, wait for the refresh loop (and in the pending file until they are added).
    Pending.restore();
    const JsonNode commandLine = CommandLineFileList(m_arguments);
    if (Result<JsonNode> kept = Pending.keep(commandLine); kept.ok()) {
        Pending.queue(kept.value());
    } else {
        qWarning("%s", qUtf8Printable(kept.error()));
        Pending.queue(commandLine);
    }
    // 13 is the view's. 14
    m_window->tabs()->setCurrentIndex(0);
    // 15
    setting::WindowHandle.set(qint64(m_window->winId()));
    setting::WindowPid.set(QCoreApplication::applicationPid());
    // 16
    SetSendToShortcut(true);
    // 17-18: later starts reach this window through the local socket; files may be dropped.
    startInstanceServer();
    m_window->setAcceptDrops(true);
    // 19
    if (loadVideoSettings)
        loadVideoSettings();
    // 20: a failure is reported and skips the steps after it, as any failed creation step.
    // xdg-mime (a shell script) runs on a worker; the steps after it follow its end.
    QCoro::connect(registerTorrentFileTypeAsync(), this, [this](const QString &failure) {
        if (!failure.isEmpty()) {
            showUnhandledError(failure);
            return;
        }
        // 21 (22: the look needs no skin package here)
        m_window->shutdownSwitch()->setChecked(m_runtime.IsDoneWinClose);
    });
}

void MainController::startInstanceServer()
{
    if (m_server)
        return;
    m_server = new InstanceServer(this);
    m_server->setMessageHandler([this](const QString &text) { return ReceiveForwardedList(text); });
    // Queued: the answer to the request goes out before the window starts closing.
    connect(m_server, &InstanceServer::closeRequested, this, &MainController::closeForLaterStart,
            Qt::QueuedConnection);
    if (const Result<> listening = m_server->listen(); !listening)
        qWarning("instance socket: %s", qUtf8Printable(listening.error()));
}

void MainController::RegisterTorrentFileType()
{
    RegisterTorrentHandler(QCoreApplication::applicationFilePath());
}

QCoro::Task<QString> MainController::registerTorrentFileTypeAsync()
{
    const QFuture<QString> registering = QtConcurrent::run([]() -> QString {
        try {
            RegisterTorrentFileType();
            return {};
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    co_return co_await registering;
}

InstanceAnswer MainController::ReceiveForwardedList(const QString &text)
{
    JsonNode list;
    const Result<> parsed = list.parse(text);
    if (!parsed || !list.isObject()) {
        const QString message = parsed ? QStringLiteral("JSON 解析失败: 不是对象") : parsed.error();
        // The box waits for the user; the sender waits for the answer only.
        QMetaObject::invokeMethod(this, [this, message] { rejectForwardedText(message); }, Qt::QueuedConnection);
        return InstanceAnswer::refused(0, message);
    }
    // Local files may arrive as file:// URLs from desktop file managers.
    for (int i = 0; i < list.size(); ++i) {
        const QString item = list.at(i).toString();
        if (item.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
            list.at(i) = JsonNode(QUrl(item).toLocalFile());
    }
    // What aria2 has no room for is not taken: the sender names it, instead of the add
    // dropping it later.
    const int room = qMax(0, DownloadAdder::MaxDownloads - m_runtime.AllCount.load() - Pending.size());
    const int offered = list.size();
    while (list.size() > room)
        list.removeAt(list.size() - 1);
    const Result<JsonNode> kept = Pending.keep(list);
    if (!kept.ok())
        return InstanceAnswer::refused(0, kept.error());
    const QString compact = list.toText(false);
    // A list that arrives while another still waits joins it: both starts asked for their
    // items. Positional names continue the waiting list's numbering.
    const int waiting = Pending.queue(kept.value());
    setting::LastForwardedList.set(compact);
    setting::LastForwardedText.set(text);
    // The loop adds them once the service runs again; until then the user knows they are kept.
    if (!m_runtime.IsRunning && list.size() > 0)
        ShowToast(QStringLiteral("Zorvik"), KeptForLaterText(waiting));
    if (list.size() < offered)
        return InstanceAnswer::refused(list.size(), QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!"));
    return InstanceAnswer::takenWhole(list.size());
}

void MainController::closeForLaterStart()
{
    // The close steps save everything; quitting then also ends the loops of open dialogs.
    if (m_window->close())
        QCoreApplication::quit();
}

void MainController::rejectForwardedText(const QString &message)
{
    // A flood of bad frames must not stack one modal box on another: while one is open,
    // the rest are only counted.
    if (m_rejectionShowing) {
        ++m_rejectedWhileShowing;
        m_runtime.AddLog(QStringLiteral("ForwardRejected"), QString::number(m_rejectedWhileShowing));
        return;
    }
    m_rejectionShowing = true;
    showUnhandledError(message);
    m_rejectionShowing = false;
}

void MainController::WmDropFiles(const QStringList &paths)
{
    JsonNode files = JsonNode::object();
    for (qsizetype i = 0; i < paths.size(); ++i)
        files.add(std::to_string(i), paths[i]);
    QTabWidget *pages = m_window->tabs();
    if (pages->tabText(pages->currentIndex()).toLower() == QLatin1String("ffmpeg")) {
        if (addMedia)
            addMedia(files);
    } else if (addDownloads) {
        addDownloads(files);
    }
}

void MainController::tabChanged(int index)
{
    m_window->setWindowTitle(m_window->tabs()->tabText(index));
    if (TabPage *page = m_window->page(index))
        page->shown();
}

void MainController::showUnhandledError(const QString &message)
{
    ShowNotice(message, 2);
}

int MainController::InfoDialog(const QString &title, const QString &body)
{
    DialogForm form;
    form.caption = title;
    DialogControl memo;
    memo.kind = DialogControl::Kind::Memo;
    memo.text = body;
    memo.width = 720;
    memo.height = 580;
    memo.readOnly = true;
    form.controls << memo;
    if (!m_runtime.Updating)
        form.buttons << QStringLiteral("{\"Caption\":\"在线升级\",\"ModalResult\":4}");
    if (title != QLatin1String("DataJson"))
        form.buttons << QStringLiteral("{\"Caption\":\"DataJson\",\"ModalResult\":3}");
    form.buttons << QStringLiteral("{\"Caption\":\"确认\",\"ModalResult\":1}");
    const int result = RunDialog(form);
    if (result == 3) {
        // The refresh loop writes the live items: read them under the store's lock.
        QString live;
        {
            std::lock_guard lock(Store.mutex());
            live = DatalistJson().toText(true);
        }
        InfoDialog(QStringLiteral("DataJson"), live);
    } else if (result == 4) {
        ShellOpen(ReleasePageUrl());
    }
    return result;
}

bool MainController::runCloseSteps()
{
    if (m_closing)
        return true;
    m_closing = true;
    SetAppClosing(true);
    m_runtime.IsRunning = false;
    JobPool::instance().clearPending();
    m_window->setWindowTitle(QStringLiteral("正在关闭. 请稍等"));
    // Nothing more to press while the close runs.
    m_window->setWindowFlag(Qt::WindowCloseButtonHint, false);
    m_window->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    m_window->setWindowFlag(Qt::WindowSystemMenuHint, false);

    bool recordsSaved = false;
    {
        std::lock_guard lock(Store.mutex());
        if (const Result<> saved = DatalistJson().saveFile(m_runtime.ExecJsonBackPath, true, true); !saved)
            qWarning("%s", qUtf8Printable(saved.error()));
        const Result<> saved = RpcListData().saveFile(m_runtime.RpcListDataPath, true, false);
        recordsSaved = saved.ok();
        if (!recordsSaved)
            qWarning("%s", qUtf8Printable(saved.error()));
    }
    // Items not yet added stay for the next start; added ones leave once their records are saved.
    if (const Result<> kept = Pending.close(recordsSaved); !kept.ok())
        qWarning("%s", qUtf8Printable(kept.error()));
    return true;
}

void MainController::tearDown()
{
    for (const QString &leftover : {QStringLiteral("/upffmpeg.7z"), QStringLiteral("/upffmpeg.7z.aria2")}) {
        const QString path = m_runtime.BaseDir + leftover;
        if (QFile::exists(path))
            QFile::remove(path);
    }
    Data = JsonNode::object();
}

bool MainController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Alt+F4 does not close the window from the keyboard.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier))
            return true;
        break;
    }
    case QEvent::Close: {
        auto *close = static_cast<QCloseEvent *>(event);
        if (runCloseSteps())
            close->accept();
        else
            close->ignore();
        return false;
    }
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (drag->mimeData()->hasUrls())
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        QStringList paths;
        for (const QUrl &url : drop->mimeData()->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        if (!paths.isEmpty()) {
            drop->acceptProposedAction();
            WmDropFiles(paths);
        }
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
