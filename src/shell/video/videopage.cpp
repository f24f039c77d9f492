/*
 * Drives the video tab: an address is analysed by yt-dlp, the resulting page description fills the
 * format list, and the ticked rows go to a download job. Analysis and download are coroutines that
 * run on the event loop, so the window stays usable, and m_analysing and m_job keep a second run
 * from starting. The page description and both histories live in the controller and are changed in
 * place through references, while m_video holds the tool paths, output folder and proxy flag.
 * Stored settings must be written before LoadVideoSettings refreshes m_video from them. On first
 * show, the last analysed page is restored from the settings without asking yt-dlp.
 */
#include "videopage.h"

#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/timeutil.h"
#include "common/process/toolfiles.h"
#include "platform/systemproxy.h"
#include "shell/video/formatlistmodel.h"
#include "shell/widgets/listcolumns.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/video/videolistcommands.h"
#include "shell/video/videotab.h"
#include "ui_videotab.h"
#include "video/formatrows.h"
#include "video/pageanalysis.h"
#include "video/ffmpegupdater.h"
#include "video/videodownloadjob.h"

#include <QCoro/QCoroTimer>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>

const QString VideoPage::NotYetHint = QStringLiteral("尚未完成");

namespace {

// Menu entries whose action data equals this number are shown by prepareListMenu for audio rows
// and hidden otherwise.
constexpr int kAudioTag = 9;
const QString kBusyDownloading = QStringLiteral("下载任务进行中: 完成或点击 \"中止\" 后才能解析.");
// Time between picking a history entry and replacing the box's text with the address stored under
// it.
constexpr int kHistoryPickDelayMs = 200;
// The reopened tab settles before its page is analysed.
constexpr std::chrono::milliseconds kReopenDelay{800};

} // namespace

// Connects the tab's widgets and menus to this page and hands the controller its callbacks.
// Coroutines started here with a (void) cast keep running: a QCoro task starts at once, and
// dropping the returned object doesn't cancel it.
VideoPage::VideoPage(MainController &controller, Runtime &runtime, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_runtime(runtime),
      m_model(new FormatListModel(this))
{
    controller.loadVideoSettings = [this] { LoadVideoSettings(); };
    controller.showVideoSettings = [this] { showSettingsDialog(); };
    controller.reopenVideoPage = [this](const JsonNode &record) { (void)reopenFromRecord(record); };

    Ui::VideoTab *ui = tab()->ui();
    list()->setModel(m_model);
    ApplyListColumns(list());
    // Toggles the tick with exactly one row selected; a double click that leaves several rows
    // selected changes nothing.
    connect(list(), &QAbstractItemView::doubleClicked, this, [this] {
        const QModelIndexList rows = list()->selectionModel()->selectedRows();
        if (rows.size() == 1)
            m_model->toggle(rows.front().row());
    });
    connect(ui->btnvset, &QPushButton::clicked, this, &VideoPage::showSettingsDialog);
    connect(ui->chk_P, &QCheckBox::clicked, this, &VideoPage::proxyClicked);
    connect(ui->btn_vpost, &QPushButton::clicked, this, [this] { (void)analyse(); });
    // The drop-down lists the address history only; Enter never adds to it.
    ui->edt_vurl->setInsertPolicy(QComboBox::NoInsert);
    connect(ui->edt_vurl, &QComboBox::activated, this, &VideoPage::historyPicked);
    connect(ui->edt_vurl->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (!m_analysing)
            (void)analyse();
    });
    connect(tab(), &VideoTab::becameCurrent, this, &VideoPage::firstShow);
    connect(ui->btndown, &QPushButton::clicked, this, [this] { (void)downloadClicked(); });

    MainWindow *window = controller.window();
    for (QAction *action : window->pmvideop()->actions()) {
        if (action->isSeparator())
            continue;
        // One handler serves the whole log menu, so an action's object name is what selects its
        // command in runLogCommand. Renaming an action breaks its entry without a compile error.
        connect(action, &QAction::triggered, this, [this, action] { runLogCommand(action->objectName()); });
    }
    window->pmVidelist()->setToolTipsVisible(true);
    connect(window->pmVidelist(), &QMenu::aboutToShow, this, &VideoPage::prepareListMenu);
    m_listCommands = new VideoListCommands(controller, runtime, *this, this);
    // An audio preset on a format not downloaded yet downloads it first (one row, no merge).
    m_listCommands->runDownloadJob = [this]() -> QCoro::Task<> {
        // downloadClicked() stops the job when one is running, so a preset must not reach it then;
        // it gets a task that is already complete instead.
        return downloadRunning() ? QCoro::Task<>(idle()) : downloadClicked();
    };
}

VideoPage::~VideoPage()
{
    m_controller.loadVideoSettings = nullptr;
}

VideoTab *VideoPage::tab() const
{
    return m_controller.window()->videoTab();
}

QTableView *VideoPage::list() const
{
    return tab()->ui()->lv_videolist;
}

QComboBox *VideoPage::urlBox() const
{
    return tab()->ui()->edt_vurl;
}

QTextEdit *VideoPage::log() const
{
    return tab()->ui()->redtvideolog;
}

bool VideoPage::pageActive() const
{
    return m_controller.window()->tabs()->currentWidget() == tab();
}

// The window title is shared by all tabs, so the text is dropped, not kept for later, while
// another tab is in front.
void VideoPage::setCaption(const QString &text)
{
    if (pageActive())
        m_controller.window()->setWindowTitle(text);
}

// Appends through a cursor of its own, so text the user has selected isn't replaced. The line
// break goes before the new line and is left out in an empty log, which avoids a blank first line.
void VideoPage::addLog(const QString &line)
{
    QTextCursor cursor(log()->document());
    cursor.movePosition(QTextCursor::End);
    if (!log()->document()->isEmpty())
        cursor.insertText(QStringLiteral("\n"));
    cursor.insertText(line);
}

// Successive calls stack upwards: inserting A and then B leaves B above A. Callers that want a
// given order must insert the last line first.
void VideoPage::insertLogAtTop(const QString &line)
{
    QTextCursor cursor(log()->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(log()->document()->isEmpty() ? line : line + u'\n');
}

// Returns row numbers in ascending order, because the selection model may report them in the order
// they were selected. The result is empty when nothing is selected or the view has no selection
// model.
QList<int> VideoPage::selectedRowIndexes() const
{
    QList<int> rows;
    if (const QItemSelectionModel *selection = list()->selectionModel()) {
        for (const QModelIndex &index : selection->selectedRows())
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString VideoPage::urlText() const
{
    return urlBox()->currentText();
}

void VideoPage::clearLog()
{
    log()->clear();
}

void VideoPage::moveLogCaretToStart()
{
    log()->moveCursor(QTextCursor::Start);
}

// The leading :: in the body reaches the free function of the same name, which this member would
// otherwise hide.
void VideoPage::LoadVideoSettings()
{
    ::LoadVideoSettings(m_video, m_runtime.BaseDir);
}

namespace {

// The controls of "视频下载配置", top to bottom.
enum SettingsControl {
    // The values are indexes into form.controls, so this order must match the order in which
    // showSettingsDialog appends the controls. For example, OutputFolder is 3 and FfmpegKey is 15;
    // a control inserted in one place alone shifts every later read to the wrong field.
    ToolsLabel,
    ToolsFolder,
    OutputLabel,
    OutputFolder,
    ProxyLabel,
    ProxyBox,
    FfmpegHostLabel,
    FfmpegHost,
    FfmpegPathsLabel,
    FfmpegVersionPath,
    FfmpegArchivePath,
    FfmpegChecksumPath,
    FfmpegCaLabel,
    FfmpegCaFile,
    FfmpegKeyLabel,
    FfmpegKey,
    NoteLabel,
    Note,
};

// Wide enough for a folder path and a key line of the ffmpeg update.
constexpr int kSettingsWidth = 520;

DialogControl labelControl(const QString &text)
{
    return DialogControl{DialogControl::Kind::Label, text};
}

DialogControl editControl(const QString &text, const QString &hint = {})
{
    return DialogControl{DialogControl::Kind::Edit, text, hint};
}

} // namespace

// Shows the stored settings in a form and, on confirmation, writes them back, reloads m_video and
// reports what is wrong. Cancelling changes nothing. The tools folder and the note are displayed
// but not read back.
void VideoPage::showSettingsDialog()
{
    // The button that sent the click is disabled while the form is open. When the call comes by
    // another way, such as the controller's callback, the cast can give null and there is no
    // button to restore.
    auto *button = qobject_cast<QPushButton *>(sender());
    if (button)
        button->setEnabled(false);
    const FfmpegUpdateSource ffmpeg = FfmpegUpdateSource::fromSettings();
    DialogForm form;
    form.caption = QStringLiteral("视频下载配置");
    DialogControl output{DialogControl::Kind::Folder, setting::VideoOutputFolder.value(),
                         QStringLiteral("留空将使用: ") + DefaultVideoOutputFolder()};
    output.browseTitle = QStringLiteral("请指定视频下载/输出文件夹");
    DialogControl ca{DialogControl::Kind::File, ffmpeg.caFile, QStringLiteral("留空将使用系统的证书")};
    ca.browseTitle = QStringLiteral("请选择 ffmpeg 更新服务器的 CA 证书文件");
    ca.filter = QStringLiteral("证书|*.pem;*.crt;*.cer|所有文件|*");
    form.controls << labelControl(QStringLiteral(" * 指定组件资源文件夹; yt-dlp, ffmpeg, ffprobe不可缺少"))
                  << DialogControl{DialogControl::Kind::Edit, m_video.appdir, {}, kSettingsWidth, 0, true}
                  << labelControl(QStringLiteral(" * 视频下载/输出文件夹")) << output
                  << labelControl(QStringLiteral("代理配置, 本系统代理: ") + ReadSystemProxy())
                  << editControl(setting::VideoProxyServer.value(), QStringLiteral("留空将默认用系统代理"))
                  << labelControl(QStringLiteral("ffmpeg 更新服务器 (https://主机[:端口], 留空则不更新; 见说明文档)"))
                  << editControl(ffmpeg.host, QStringLiteral("https://主机[:端口]"))
                  << labelControl(QStringLiteral("ffmpeg 更新文件路径: 最新版本文本, 压缩包, SHA-256 校验文件"))
                  << editControl(ffmpeg.versionPath) << editControl(ffmpeg.archivePath)
                  << editControl(ffmpeg.checksumPath)
                  << labelControl(QStringLiteral("ffmpeg 更新服务器的 CA 证书文件")) << ca
                  << labelControl(QStringLiteral("ffmpeg 发布公钥 (Ed25519, PEM 格式; 只安装由此公钥签名的压缩包)"))
                  << DialogControl{DialogControl::Kind::Memo, ffmpeg.publicKey,
                                   QStringLiteral("-----BEGIN PUBLIC KEY-----"), 0, 60}
                  << labelControl(QStringLiteral("说明"))
                  << DialogControl{DialogControl::Kind::Memo, VideoSettingsNote(m_video), {}, 0, 140, true};
    // Note is 17, so 18 controls are expected. This catches a missing or extra control in debug
    // builds, but not two controls that were swapped.
    Q_ASSERT(form.controls.size() == Note + 1);
    form.buttons << QStringLiteral(R"({"Caption":"确认","ModalResult":1})")
                 << QStringLiteral(R"({"Caption":"取消","ModalResult":2})");
    // The button may be destroyed while the dialog is open; the QPointer then becomes null and the
    // last step is skipped.
    const QPointer<QPushButton> guard(button);
    if (RunDialog(form) == DialogOk) {
        const bool folderKept = storeOutputFolder(form.controls[OutputFolder].text.trimmed());
        setting::VideoProxyServer.set(form.controls[ProxyBox].text.trimmed());
        FfmpegUpdateSource typed;
        typed.host = form.controls[FfmpegHost].text;
        typed.versionPath = form.controls[FfmpegVersionPath].text;
        typed.archivePath = form.controls[FfmpegArchivePath].text;
        typed.checksumPath = form.controls[FfmpegChecksumPath].text;
        typed.caFile = form.controls[FfmpegCaFile].text;
        typed.publicKey = form.controls[FfmpegKey].text;
        typed.store();
        // Has to follow the writes above and precede the notices below, which quote the output
        // folder and the tools folder from m_video.
        LoadVideoSettings();
        showProxyState();
        if (!folderKept)
            ShowNotice(QStringLiteral("输出文件夹未保存: ") + form.controls[OutputFolder].text.trimmed()
                           + QStringLiteral("\r\n视频将输出到: ") + m_video.outdir,
                       3);
        if (!m_video.missingTools().isEmpty())
            ShowNotice(m_video.appdir + QStringLiteral(" (yt-dlp, ffmpeg, ffprobe)\r\n检测到缺少文件, 请自行检查."), 2);
        // The problems are reported after typed.store(), so faulty entries stay stored and appear
        // again when the dialog is next opened.
        if (const QStringList problems = typed.problems(); !problems.isEmpty())
            ShowNotice(QStringLiteral("ffmpeg 更新设置有误:\r\n") + problems.join(QStringLiteral("\r\n")), 3);
    }
    if (guard)
        guard->setEnabled(true);
}

// Returns true when the typed folder was stored and false when the setting was left cleared. An
// empty text counts as a valid choice and selects the default folder.
bool VideoPage::storeOutputFolder(const QString &folder)
{
    if (folder.isEmpty() || QFileInfo(folder).isDir()) {
        setting::VideoOutputFolder.set(folder);
        return true;
    }
    // A folder typed by hand that is not there yet: offered, never dropped without a word.
    setting::VideoOutputFolder.clear();
    // The order of these tests decides when the question appears. An existing file or a missing
    // relative path such as "videos" is refused without asking; a missing absolute path such as
    // "/data/videos" is offered for creation.
    if (QFileInfo(folder).exists() || QDir::isRelativePath(folder)
        || !AskYesNo(QStringLiteral("输出文件夹不存在:\r\n") + folder + QStringLiteral("\r\n\r\n是否创建该文件夹?"),
                     QStringLiteral("视频下载配置")))
        return false;
    // With an error_code, a file system failure is reported through the variable instead of being
    // thrown. Missing parent folders are created too, and the folder is checked again before it is
    // stored.
    std::error_code error;
    std::filesystem::create_directories(folder.toStdString(), error);
    if (error || !QFileInfo(folder).isDir()) {
        ShowNotice(QStringLiteral("无法创建文件夹: ") + folder + QStringLiteral("\r\n")
                       + QString::fromStdString(error.message()),
                   2);
        return false;
    }
    setting::VideoOutputFolder.set(folder);
    return true;
}

// Qt has already flipped the check box when clicked arrives, so the new state is worked out from
// the saved flag and the proxy, not from the box. setChecked doesn't emit clicked, so this handler
// isn't entered again.
void VideoPage::proxyClicked()
{
    QCheckBox *box = tab()->ui()->chk_P;
    const QString proxy = VideoProxy();
    const bool wasEnabled = m_video.ProxyEnable;
    box->setChecked(proxySwitchAfterClick(wasEnabled, proxy));
    m_video.ProxyEnable = box->isChecked();
    setting::VideoProxyEnable.set(m_video.ProxyEnable);
    // The reason goes to the log just when the user tried to switch the proxy on and none was
    // found; switching it off stays silent.
    if (!wasEnabled && proxy.isEmpty())
        insertLogAtTop(NoVideoProxyReason());
    showProxyState();
}

// Explains in the tooltip where the proxy comes from. An address typed in the settings is named
// before the system's, and without any proxy the reason is shown instead.
void VideoPage::showProxyState()
{
    const QString proxy = VideoProxy();
    QString hint;
    if (proxy.isEmpty())
        hint = NoVideoProxyReason();
    else if (!setting::VideoProxyServer.value().isEmpty())
        hint = QStringLiteral("代理 (设置中填写): ") + proxy;
    else
        hint = QStringLiteral("系统代理: ") + proxy;
    tab()->ui()->chk_P->setToolTip(hint);
}

// Runs its body once, however often the tab becomes current, since a repeat would overwrite the
// present page with the stored one.
void VideoPage::firstShow()
{
    if (m_shown)
        return;
    m_shown = true;
    // Without a proxy the box appears unticked, but m_video.ProxyEnable keeps its value here.
    tab()->ui()->chk_P->setChecked(m_video.ProxyEnable && !VideoProxy().isEmpty());
    showProxyState();
    // Asked of the programs without holding the window (yt-dlp takes a second to answer).
    if (m_video.ytdlpVer.size() <= 6)
        QCoro::connect(FileVersionTextAsync(m_video.ytdlp), this, [this](const QString &v) { m_video.ytdlpVer = v; });
    // Passing this as context drops the answer if the page is destroyed first. The version may
    // arrive after the rest of this method has run.
    QCoro::connect(FileVersionTextAsync(m_video.FFmpeg), this, [this](const QString &v) { m_video.FFmpegVer = v; });

    // This is a reference to the controller's node, so the assignments below change the page that
    // the rest of the program sees.
    JsonNode &page = m_controller.VideoListJson();
    page = JsonNode::object();
    JsonNode stored = JsonNode::object();
    // Parsing goes into a separate node, so a stored text that is empty, damaged or not an object
    // leaves the page an empty object.
    if (stored.parse(setting::LastVideoPage.value()) && stored.isObject())
        page = std::move(stored);
    if (!page.isEmpty()) {
        log()->clear();
        if (page.contains("muittitle"))
            addLog(page.text("muittitle"));
        ShowFormatList(page);
    }
    fillUrlHistory();
}

// Rebuilds the drop-down in the order of the history, on which historyPicked relies when it uses
// the index, and keeps what the user has typed.
void VideoPage::fillUrlHistory()
{
    QComboBox *box = urlBox();
    const QString text = box->currentText();
    box->clear();
    const JsonNode &history = m_controller.HistoryUrl();
    for (int i = 0; i < history.size(); ++i)
        box->addItem(history.nameAt(i));
    // Adding the first item to an empty combo box selects it and overwrites the edit text. The
    // selection is therefore removed first and the saved text put back last.
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

// The list shows the names of the history entries, while the box must end up holding the address
// stored as the entry's value. The replacement waits for the delay, and the index is kept from the
// moment of the pick.
void VideoPage::historyPicked(int index)
{
    QTimer::singleShot(kHistoryPickDelayMs, this, [this, index] {
        QComboBox *box = urlBox();
        // If the selection was reset during the delay, for example by fillUrlHistory, the pick is
        // dropped and the text stays as it is.
        if (box->currentIndex() < 0)
            return;
        const JsonNode &history = m_controller.HistoryUrl();
        // The history may have changed during the delay, so the index is checked again. Index 2 in
        // a history of two entries gives an empty address.
        const QString url = index >= 0 && index < history.size() ? history.at(index).toString() : QString();
        box->setCurrentIndex(-1);
        box->setEditText(url);
    });
}

// Analyses the address in the box and publishes the result as the current page. The checks come
// before any change, so a refused call leaves the old page and list standing; once past them, the
// old page is gone even if the analysis fails.
QCoro::Task<> VideoPage::analyse()
{
    if (m_analysing)
        co_return;
    // Enter in the address box reaches here while a download job runs.
    if (m_video.jobRunning || downloadRunning()) {
        insertLogAtTop(kBusyDownloading);
        co_return;
    }
    if (!QFileInfo(m_video.ytdlp).isFile()) {
        ShowNotice(QStringLiteral("请在设置中配置路径:\r\nyt-dlp: ") + m_video.ytdlp, 2);
        co_return;
    }
    if (urlBox()->currentText().trimmed().isEmpty()) {
        insertLogAtTop(QStringLiteral("请输入完整的视频网站地址, 再点击 \"解析\"."));
        urlBox()->setFocus();
        co_return;
    }
    m_analysing = true;
    QPushButton *button = tab()->ui()->btn_vpost;
    button->setEnabled(false);
    JsonNode &page = m_controller.VideoListJson();
    page = JsonNode::object();
    m_model->clear();
    log()->clear();
    const QString url = urlBox()->currentText().trimmed();
    setCaption(QStringLiteral("Zorvik 正在解析: ") + url);
    addLog(QStringLiteral("正在解析(耐心等候):") + url + QStringLiteral("..."));

    PageAnalysis analysis;
    analysis.owner = this;
    analysis.ytdlp = m_video.ytdlp;
    analysis.proxyArguments = YtdlpProxyArguments(m_video.ProxyEnable, VideoProxyUrl());
    // The switch is read for each batch of lines, so changing it through the log menu takes effect
    // during a running analysis.
    analysis.onLines = [this](const QStringList &lines) {
        if (m_video.copyOutputToLog) {
            for (const QString &line : lines)
                addLog(line);
        }
    };
    // Completes only while this page lives: the run is its child.
    const PageAnalysis::Outcome outcome = co_await analysis.run(url);
    // Every exit after this point has to call finish: with m_analysing left true, later calls
    // would return at once and the button would stay disabled.
    const auto finish = [this, button] {
        button->setEnabled(true);
        m_analysing = false;
    };
    if (outcome.abandoned) {
        finish();
        co_return;
    }
    if (!outcome.ok) {
        // Replaces the whole log, including yt-dlp lines copied into it during the run, so the
        // error stands alone.
        log()->setPlainText(QStringLiteral("错误信息:\n") + outcome.info.toText(true));
        setCaption(QStringLiteral("Zorvik 解析视频链接失败, 请查阅日志!"));
        finish();
        co_return;
    }
    // The raw answer is kept as a file in the log folder. A failed write is logged and the
    // analysis goes on, because the page is built from memory.
    if (const Result<> saved = outcome.raw.saveFile(QDir(m_runtime.LogDir).filePath(QStringLiteral("ytdlpx.json")), true, true);
        !saved)
        addLog(saved.error());
    page = PageDescription(outcome.raw, url);
    // firstShow reads this text back to restore the list after a restart.
    setting::LastVideoPage.set(page.toText());
    ShowFormatList(page);

    JsonNode &videos = m_controller.HistoryVlist();
    RecordVideoHistory(videos, page, NowText());
    if (const Result<> saved = videos.saveFile(m_runtime.HistoryVlistPath, true, true); !saved)
        addLog(saved.error());
    JsonNode &urls = m_controller.HistoryUrl();
    // The box is refilled and the file written just when the address history reports a change.
    if (RecordUrlHistory(urls, page, url)) {
        fillUrlHistory();
        if (const Result<> saved = urls.saveFile(m_runtime.HistoryUrlPath, true, true); !saved)
            addLog(saved.error());
    }
    if (page.contains("muittitle"))
        addLog(page.text("muittitle"));
    finish();
}

// Switches to this tab, analyses the record's address again and restores its ticks and download
// mark. The record is taken by value because the coroutine suspends, and a reference to the
// caller's node could be dangling by then.
QCoro::Task<> VideoPage::reopenFromRecord(JsonNode record)
{
    MainWindow *window = m_controller.window();
    window->tabs()->setCurrentIndex(window->tabs()->indexOf(tab()));
    // The sleep isn't tied to this page, so the page may be destroyed meanwhile. No member may be
    // touched after the wait before this pointer has been checked.
    const QPointer<VideoPage> alive(this);
    co_await QCoro::sleepFor(kReopenDelay);
    if (!alive || AppClosing())
        co_return;
    // Checked after the delay, since an analysis or a download may have started during it.
    if (m_analysing || m_video.jobRunning || downloadRunning() || !tab()->ui()->btn_vpost->isEnabled()) {
        ShowNotice(QStringLiteral("任务进行中,无法处理"), 0);
        co_return;
    }
    urlBox()->setEditText(record.text("videoUrl"));
    co_await analyse();
    // Rows are matched by caption, because row numbers may differ in a fresh analysis. After an
    // analysis that ended in an error the list is empty and nothing is marked.
    const JsonNode *chosen = record.find("videoChekd");
    const QString downloaded = record.text("VideoItemChekd");
    for (int i = 0; i < m_model->rows().size(); ++i) {
        const QString caption = m_model->rows().at(i).caption;
        if (chosen && chosen->contains(caption.toStdString()))
            m_model->setChecked(i, true);
        if (!downloaded.isEmpty() && caption == downloaded)
            m_model->setStatus(i, QStringLiteral("Qdown"));
    }
}

// One button both starts and stops. With a job running, the call asks it to stop and completes at
// once; otherwise the task completes when the new job has ended or when a check refuses to start
// it.
QCoro::Task<> VideoPage::downloadClicked()
{
    Ui::VideoTab *ui = tab()->ui();
    if (m_job) {
        // The running program ends now; the attempt cleans up and enables the button again.
        ui->btndown->setEnabled(false);
        ui->btndown->setToolTip(QStringLiteral("正在中止下载..."));
        m_job->stop();
        co_return;
    }
    if (!QFileInfo(m_video.ytdlp).isFile()) {
        ShowNotice(QStringLiteral("请在设置中配置路径:\r\nyt-dlp: ") + m_video.ytdlp, 2);
        co_return;
    }
    if (!PrepareVideoOutputFolder(m_video.outdir)) {
        ShowNotice(QStringLiteral("请在设置中配置输出路径:\r\noutdir: ") + m_video.outdir, 2);
        co_return;
    }
    const QStringList ticked = m_model->checkedCaptions();
    bool merge = false;
    // Merging needs at least two files and ffmpeg. With one tick, or without ffmpeg, there is no
    // question and merge stays false.
    if (ticked.size() > 1 && QFileInfo(m_video.FFmpeg).isFile())
        merge = AskYesNo(QStringLiteral("当yt-dlp下载完成后, 将进行FFmpeg合并操作, 并且清理旧文件\r\n\r\n请确认是否启用合并?"),
                         QStringLiteral("自动合并操作"));
    if (ticked.isEmpty()) {
        insertLogAtTop(m_model->rows().isEmpty() ? QStringLiteral("没有可下载的格式: 请先输入视频网站地址并点击 \"解析\".")
                                                 : QStringLiteral("未勾选任何下载项: 请在列表中勾选要下载的格式."));
        co_return;
    }
    // The question above let events run: a job may have started meanwhile.
    if (m_job)
        co_return;

    VideoDownloadJob::Hooks hooks;
    // Builds a fresh copy on every call, so the job sees the current ticks and states and holds no
    // reference into the model.
    hooks.rows = [this] {
        QList<VideoJobRow> rows;
        for (const FormatRow &row : m_model->rows())
            rows << VideoJobRow{row.caption, row.values.value(FormatRow::Extension),
                                row.values.value(FormatRow::GroupKey) == u"1", row.checked,
                                row.values.value(FormatRow::Status)};
        return rows;
    };
    hooks.setChecked = [this](int row, bool checked) { m_model->setChecked(row, checked); };
    hooks.setStatus = [this](int row, const QString &text) { m_model->setStatus(row, text); };
    hooks.insertLog = [this](const QString &line) { insertLogAtTop(line); };
    hooks.appendLog = [this](const QString &line) { addLog(line); };
    hooks.clearLog = [this] { log()->clear(); };
    hooks.setCaption = [this](const QString &text) { setCaption(text); };
    hooks.setDownloading = [this](const QString &name) { m_model->setDownloadingName(name); };
    // Turns the download button into the stop button and back, and blocks analysis meanwhile, as
    // that would replace the rows the job is working on.
    hooks.setRunning = [this, ui](bool running) {
        m_model->setChecksVisible(!running);
        QFont font = ui->btndown->font();
        font.setBold(running);
        ui->btndown->setFont(font);
        ui->btndown->setText(running ? QStringLiteral("中止") : QStringLiteral("下载"));
        // Also undoes the disabling done by a stop click, so the job has to report false at its
        // end.
        ui->btndown->setEnabled(true);
        ui->btndown->setToolTip(QString());
        ui->btn_vpost->setEnabled(!running);
        ui->btn_vpost->setToolTip(running ? kBusyDownloading : QString());
    };
    // The job copies the page: it works on the page it was started for.
    auto *job = new VideoDownloadJob(m_video, m_controller.VideoListJson(), m_controller.HistoryVlist(),
                                     m_runtime.LogDir, std::move(hooks), this);
    job->proxyArguments = YtdlpProxyArguments(m_video.ProxyEnable, VideoProxyUrl());
    job->historyPath = m_runtime.HistoryVlistPath;
    // Set before the job runs, because control returns to the event loop while it is awaited and
    // the next click must find the job to stop it.
    m_job = job;
    // Completes only while the job (a child of this page) lives.
    co_await job->run(merge);
    // Cleared before the signal, so a receiver of downloadFinished can start another download.
    // deleteLater leaves the object alive until control is back in the event loop, as its own code
    // may still be on the call stack.
    m_job = nullptr;
    job->deleteLater();
    Q_EMIT downloadFinished();
}

// Gives the constructor's callback a completed task of the same type as downloadClicked's.
QCoro::Task<> VideoPage::idle()
{
    co_return;
}

// Shows a page in the address box, log, caption and list; both a fresh analysis and the restored
// page come through here. A page without "formats" changes nothing.
void VideoPage::ShowFormatList(JsonNode &page)
{
    const JsonNode *formats = page.find("formats");
    if (!formats)
        return;
    const int count = formats->size();
    urlBox()->setEditText(page.text("PostUrl"));
    const QString summary = page.text("title") + QStringLiteral(" 资源:") + QString::number(count) + u'条';
    // As each line goes on top, the log finally reads downwards: summary, thumbnail, tags,
    // uploader, webpage_url.
    for (const char *name : {"webpage_url", "uploader", "tags", "thumbnail"})
        insertLogAtTop(page.text(name));
    insertLogAtTop(summary);
    setCaption(QStringLiteral("Zorvik ") + summary);
    addLog(QStringLiteral("ytdlp: ") + m_video.ytdlp + u'(' + m_video.ytdlpVer + u')');
    addLog(QStringLiteral("ffmpeg: ") + m_video.FFmpeg);
    addLog(QStringLiteral("outdir: ") + m_video.outdir);
    addLog(QStringLiteral("ProxyServer: ") + VideoProxy());

    QPalette palette = urlBox()->lineEdit()->palette();
    // Blue marks an address that belongs to a playlist. The normal colour has to be set
    // explicitly, or the blue of an earlier page would remain.
    palette.setColor(QPalette::Text, page.integer("playlist_count") != 0
                                         ? QColor(0, 0, 255)
                                         : urlBox()->palette().color(QPalette::WindowText));
    urlBox()->lineEdit()->setPalette(palette);

    m_model->setRows(BuildFormatRows(page, m_controller.HistoryVlist()));
    // Puts the caret at the start so the view shows the summary, not the tool paths at the end.
    log()->moveCursor(QTextCursor::Start);
}

// Runs each time the menu is about to open. With no row or several rows selected, the text stays
// empty and the audio entries are hidden.
void VideoPage::prepareListMenu()
{
    const QModelIndexList rows = list()->selectionModel() ? list()->selectionModel()->selectedRows()
                                                          : QModelIndexList();
    QString text;
    if (rows.size() == 1)
        text = m_model->rows().value(rows.front().row()).values.value(FormatRow::Resolution).trimmed();
    for (QAction *action : m_controller.window()->pmVidelist()->actions()) {
        // The space in "audio " counts: "audio only" matches, while a bare "audio", trimmed above,
        // does not. An action without data yields 0 and stays visible.
        if (action->data().toInt() == kAudioTag)
            action->setVisible(text.contains(QStringLiteral("audio ")));
        else
            action->setVisible(true);
    }
}

// Carries out a log menu entry by its object name; a name not listed here just moves the focus to
// the log.
void VideoPage::runLogCommand(const QString &name)
{
    QTextEdit *box = log();
    box->setFocus();
    if (name == u"VCopy") {
        box->copy();
    } else if (name == u"VSelall") {
        box->selectAll();
    } else if (name == u"VLoop") {
        // Flips the flag that analyse reads for its live output. It is changed in m_video and not
        // written to the settings here.
        m_video.copyOutputToLog = !m_video.copyOutputToLog;
        addLog(QStringLiteral("实时日志: ") + (m_video.copyOutputToLog ? QStringLiteral("True") : QStringLiteral("False")));
    } else if (name == u"Vnewlop") {
        m_controller.InfoDialog(QStringLiteral("视频日志"), box->toPlainText() + QStringLiteral("\r\n") + NowText());
    }
}
