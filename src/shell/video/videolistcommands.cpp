/*
 * Carries out the commands of the format list's context menu. prepareMenu collects the current
 * state into a context and applies the resulting visibility and hints to the actions; run maps the
 * object name of a triggered action to its handler. The handlers work from the page's selection,
 * ticks and settings and from the controller's VideoListJson. Audio conversion and the yt-dlp
 * update are coroutines that share m_busy, so only one of them runs at a time, and jobFinished is
 * emitted once their work has ended.
 */
#include "videolistcommands.h"

#include "common/util/desktoputil.h"
#include "common/util/fileutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/process/terminalscript.h"
#include "common/util/timeutil.h"
#include "shell/video/formatlistmodel.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/video/videopage.h"
#include "video/aria2handover.h"
#include "video/audiopreset.h"
#include "video/formatrows.h"
#include "video/playlistdownload.h"
#include "video/videolistmenu.h"
#include "video/ytdlpupdate.h"

#include <QAction>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

namespace {

QString trueFalse(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

VideoListCommands::VideoListCommands(MainController &controller, Runtime &runtime, VideoPage &page, QObject *parent)
    : QObject(parent), m_controller(controller), m_runtime(runtime), m_page(page)
{
    QMenu *menu = controller.window()->pmVidelist();
    menu->setToolTipsVisible(true);
    connect(menu, &QMenu::aboutToShow, this, &VideoListCommands::prepareMenu);
    connect(menu, &QMenu::triggered, this, [this](QAction *action) { run(action->objectName()); });
    // Sets the action states once up front, before aboutToShow has ever fired.
    prepareMenu();
}

QString VideoListCommands::downloadedFile(const QString &caption) const
{
    const JsonNode &page = m_controller.VideoListJson();
    // The path is found by page id, then "Downfile", then caption. A page without an id is looked
    // up under "***", and a missing step anywhere gives an empty string.
    const JsonNode *entry = m_controller.HistoryVlist().find(page.text("id", QStringLiteral("***")).toStdString());
    const JsonNode *files = entry ? entry->find("Downfile") : nullptr;
    const JsonNode *file = files && files->isObject() ? files->find(caption.toStdString()) : nullptr;
    return file ? file->toString() : QString();
}

void VideoListCommands::prepareMenu()
{
    const QList<int> selected = m_page.selectedRowIndexes();
    const QList<FormatRow> &rows = m_page.model().rows();
    VideoListMenuContext context;
    context.selectedRows = int(selected.size());
    // The row details are filled in only for exactly one selected row that still exists in the
    // model; otherwise the context keeps its defaults.
    if (selected.size() == 1 && selected.front() < rows.size()) {
        const FormatRow &row = rows.at(selected.front());
        context.selectedIsFormat = row.isFormat;
        // The trailing space is part of the match: "audio only" fits, a bare "audio" does not.
        context.selectedIsAudioOnly = row.values.value(FormatRow::Resolution).trimmed().contains(QStringLiteral("audio "));
        context.audioSourceReady = QFileInfo(downloadedFile(row.caption)).isFile();
    }
    const JsonNode *formats = m_controller.VideoListJson().find("formats");
    context.pageLoaded = formats && !formats->isEmpty();
    context.downloadAvailable = bool(runDownloadJob);
    context.ffmpegPresent = QFileInfo(m_page.video().FFmpeg).isFile();

    QMenu *menu = m_controller.window()->pmVidelist();
    for (const VideoListMenuState &state : VideoListMenuStates(context)) {
        // Actions are matched by object name among the menu's direct children; a state without an
        // action is skipped.
        QAction *action = menu->findChild<QAction *>(state.name, Qt::FindDirectChildrenOnly);
        if (!action)
            continue;
        action->setVisible(state.visible);
        action->setEnabled(state.enabled);
        // The hint explains why an entry is disabled, so it is removed once the entry is enabled.
        // "xxN5" keeps the tooltip it has.
        if (state.name != u"xxN5")
            action->setToolTip(state.enabled ? QString() : state.hint);
    }
}

void VideoListCommands::run(const QString &name)
{
    if (name == u"xxN5") {
        audioNotice();
    } else if (const std::optional<AudioPreset> preset = AudioPresetByName(name)) {
        // The task is started but not awaited: it runs to its first suspension, then control
        // returns to the menu. m_busy keeps a second click from starting another job beside it.
        if (!m_busy)
            (void)convertAudio(*preset);
    } else if (name == u"Vadddown" || name == u"Vseldown") {
        // True takes the selected rows, false the ticked ones.
        sendFormatsToAria2(name == u"Vadddown");
    } else if (name == u"dlmkv" || name == u"dlmp4" || name == u"dldef") {
        playlistDownload(name);
    } else if (name == u"mniopenDir") {
        PrepareVideoOutputFolder(m_page.video().outdir);
        ShellOpen(m_page.video().outdir);
    } else if (name == u"mniJson1") {
        showRowJson();
    } else if (name == u"mnisubs") {
        showSubtitles();
    } else if (name == u"mniret") {
        refreshList();
    } else if (name == u"mniytdlpver") {
        if (!m_busy)
            (void)updateYtdlp();
    } else if (name == u"mnilog") {
        debugView();
    }
}

void VideoListCommands::audioNotice()
{
    ShowNotice(QStringLiteral("功能支持转码为纯音频输出, 方便播放设备.\r\n48khz  是无损标准编码, 更兼容, 容量小, 音质无损.\r\n"
                              "192khz 是极致无损编码, 特殊需求, 容量极大, 音质无损.\r\n")
                   + QString(57, u' ')
                   + QStringLiteral("\r\n一般选择48khz的编码即可, 比如一首歌曲48khz, 容量约8mb.\r\n"
                                    "转换成192khz 容量将高达100mb以上, 某些设备无法兼容播放"),
               0);
}

// Converts the file of the one selected row. If that file is not on disk, the download job runs
// first and the path is looked up again.
QCoro::Task<> VideoListCommands::convertAudio(AudioPreset preset)
{
    const QList<int> selected = m_page.selectedRowIndexes();
    if (selected.size() != 1)
        co_return;
    // Set before the first co_await, so a menu click during any suspension already sees the job as
    // running.
    m_busy = true;
    const QPointer<VideoListCommands> alive(this);
    // The destructor runs on every way out of the coroutine, so each co_return below clears m_busy
    // and reports the end. If the object was destroyed during a suspension, self is null and
    // nothing is touched.
    struct Ending
    {
        QPointer<VideoListCommands> self;
        ~Ending()
        {
            if (self) {
                self->m_busy = false;
                Q_EMIT self->jobFinished();
            }
        }
    } ending{this};
    FormatListModel &model = m_page.model();
    const int index = selected.front();
    const QString caption = model.rows().value(index).caption;
    // Leaves the selected row as the only tick before the download job can start. This goes
    // through setChecked, which works even while the tick boxes are hidden.
    for (int i = 0; i < model.rows().size(); ++i)
        model.setChecked(i, false);
    model.setChecked(index, true);
    m_page.clearLog();
    VideoSettings &video = m_page.video();
    video.lastAudioAt48kHz = preset.at48k;
    video.XsoudExt = preset.extension;

    QString source = downloadedFile(caption);
    if (!QFileInfo(source).isFile()) {
        if (!runDownloadJob)
            co_return;
        co_await runDownloadJob();
        // The object may have been destroyed during the download, so no member may be used before
        // this check.
        if (!alive)
            co_return;
        // The first lookup found no usable file; only a path recorded in the history by now lets
        // the conversion go on.
        source = downloadedFile(caption);
        if (!QFileInfo(source).isFile())
            co_return;
    }
    const QString note = QStringLiteral(" 编码:") + preset.extension + QStringLiteral(" 48khz:") + trueFalse(preset.at48k);
    if (video.FFmpeg.isEmpty() || !PrepareVideoOutputFolder(video.outdir)) {
        m_page.insertLogAtTop(QStringLiteral("音频转码失败, 文件:") + source + note);
        co_return;
    }
    m_page.insertLogAtTop(QStringLiteral("音频转码开始, 文件:") + source + note);
    AudioConversion conversion;
    conversion.owner = this;
    conversion.ffmpeg = video.FFmpeg;
    conversion.ffprobe = video.FFprobe;
    // Both callbacks read copyOutputToLog on each call, so changing the setting during a
    // conversion takes effect at once.
    conversion.onCommand = [this](const QString &command) {
        if (m_page.video().copyOutputToLog)
            m_page.insertLogAtTop(command);
    };
    conversion.onLines = [this](const QStringList &lines) {
        if (m_page.video().copyOutputToLog)
            m_page.insertLogAtTop(lines.join(u'\n'));
    };
    // Completes only while this object lives: the runs are its children.
    const AudioConversion::Outcome converted = co_await conversion.run(source, video.outdir, preset);
    if (converted.ok)
        m_page.insertLogAtTop(preset.extension + QStringLiteral("文件成功: ") + converted.output);
    else
        m_page.insertLogAtTop(QStringLiteral("失败:") + converted.output);
    m_page.moveLogCaretToStart();
}

void VideoListCommands::sendFormatsToAria2(bool selectedOnly)
{
    JsonNode &downOptions = m_controller.ZorvaDownOPt();
    // Emptied first, so that every early return below leaves no options from an earlier call
    // behind.
    downOptions = JsonNode::object();
    const QList<FormatRow> &rows = m_page.model().rows();
    const QList<int> selected = m_page.selectedRowIndexes();
    QStringList ids;
    for (int i = 0; i < rows.size(); ++i) {
        const FormatRow &row = rows.at(i);
        // Rows with group key "1" are never sent, even when selected or ticked; playlistDownload
        // leaves them out too.
        if (row.values.value(FormatRow::GroupKey) == u"1")
            continue;
        // With rows 0 and 2 ticked and row 1 selected, selectedOnly sends row 1, otherwise rows 0
        // and 2 are sent.
        if (selectedOnly ? selected.contains(i) : row.checked)
            ids << row.caption;
    }
    if (ids.isEmpty()) {
        m_page.insertLogAtTop(QStringLiteral("未选择任何下载项"));
        return;
    }
    const VideoSettings &video = m_page.video();
    Aria2HandOver handOver = BuildAria2HandOver(m_controller.VideoListJson(), ids, video.outdir,
                                                video.ProxyEnable ? VideoProxy() : QString());
    for (const QString &line : handOver.log)
        m_page.insertLogAtTop(line);
    // The log lines are written before this check, so they appear even when there is nothing to
    // add.
    if (handOver.urls.isEmpty())
        return;
    if (!m_controller.addVideoDownloads) {
        ShowNotice(QStringLiteral("下载列表尚未就绪, 请稍后重试."), 2);
        return;
    }
    // The options are not an argument of addVideoDownloads but sit in the controller's node, so
    // they must be in place before the call. They are cleared right after it so that they do not
    // linger for later downloads.
    downOptions = std::move(handOver.options);
    m_controller.addVideoDownloads(handOver.urls, handOver.extra);
    m_controller.ZorvaDownOPt() = JsonNode::object();
}

void VideoListCommands::playlistDownload(const QString &kind)
{
    const VideoSettings &video = m_page.video();
    if (!QFileInfo(video.ytdlp).isFile()) {
        ShowNotice(QStringLiteral("执行文件不存在,请检查"), 0);
        return;
    }
    PlaylistRequest request;
    request.kind = kind;
    request.ytdlp = video.ytdlp;
    // Only ticks count here, not the selection. No tick at all is allowed: the empty list goes to
    // PlaylistFormat, and the question shows the format that results.
    for (const FormatRow &row : m_page.model().rows()) {
        if (row.checked && row.isFormat && row.values.value(FormatRow::GroupKey) != u"1")
            request.formatIds << row.caption;
    }
    if (!AskYesNo(QStringLiteral("本操作将下载整个列表视频\r\n当前编码项: ") + PlaylistFormat(request.formatIds)
                      + QStringLiteral("\r\n请确认后继续!"),
                  QStringLiteral("提示")))
        return;
    request.proxy = video.ProxyEnable ? VideoProxyUrl() : QString();
    request.outdir = video.outdir;
    PrepareVideoOutputFolder(request.outdir);
    request.ffmpegFolder = video.FFmpeg.isEmpty() ? QString() : video.appdir;
    request.url = m_page.urlText().trimmed();
    // An address typed on the page wins; the analysed page supplies one only when the box is
    // blank.
    if (request.url.isEmpty())
        request.url = AnalysedPageUrl(m_controller.VideoListJson());
    if (request.url.isEmpty()) {
        ShowNotice(QStringLiteral("请输入完整的视频网站地址"), 0);
        return;
    }
    // Logged before the start, so the command can be read even if starting fails.
    m_page.insertLogAtTop(ShellCommandLine(request.ytdlp, PlaylistArguments(request)));
    const QString script = QDir(m_runtime.BaseDir).filePath(PlaylistScriptName());
    if (const Result<> started = StartPlaylistDownload(request, script); !started)
        ShowNotice(started.error(), 2);
}

void VideoListCommands::showRowJson()
{
    const QList<int> selected = m_page.selectedRowIndexes();
    if (selected.size() != 1)
        return;
    const FormatRow row = m_page.model().rows().value(selected.front());
    const JsonNode &page = m_controller.VideoListJson();
    const JsonNode *node = nullptr;
    if (const JsonNode *formats = page.find("formats"))
        node = formats->find(row.caption.toStdString());
    // A caption not found among the formats is tried as a key under "subtitles", which holds a
    // list of entries.
    if (!node) {
        const JsonNode *subtitles = page.find("subtitles");
        const JsonNode *list = subtitles ? subtitles->find(row.caption.toStdString()) : nullptr;
        // The extension picks the entry: with "vtt" and "srt" in the list and a row showing "srt",
        // the loop stops at index 1. node moves along with the loop, so without a match the last
        // entry is shown.
        for (int i = 0; list && list->isArray() && i < list->size(); ++i) {
            node = &list->at(i);
            if (node->text("ext") == row.values.value(FormatRow::Extension))
                break;
        }
    }
    if (!node)
        return;
    m_controller.InfoDialog(page.text("fulltitle") + u'-' + node->text("format_id", QStringLiteral("none")),
                            row.values.join(kCrLf) + kCrLf + node->toText(true));
}

void VideoListCommands::showSubtitles()
{
    JsonNode &page = m_controller.VideoListJson();
    // Adds an empty node when the page has none, so the find below returns a pointer that can be
    // dereferenced.
    if (!page.contains("subtitles"))
        page.add("subtitles", JsonNode());
    m_controller.InfoDialog(QStringLiteral("字幕列表"),
                            QStringLiteral("字幕链接请复制后, 通过代理下载\r\n") + page.find("subtitles")->toText(true));
}

void VideoListCommands::refreshList()
{
    JsonNode &page = m_controller.VideoListJson();
    // With no analysed page the current log and list stay as they are.
    if (page.isEmpty())
        return;
    m_page.clearLog();
    m_page.ShowFormatList(page);
}

void VideoListCommands::debugView()
{
    const QDir logs(m_runtime.LogDir);
    const QString files = ReadTextFile(logs.filePath(QStringLiteral("yt-dlp.log"))) + kCrLf
                          + ReadTextFile(logs.filePath(QStringLiteral("FFmpeg.log"))) + kCrLf
                          + ReadTextFile(logs.filePath(QStringLiteral("DownL.json")));
    // Held as a value, unlike the references in the other handlers, because the loop overwrites
    // its entries.
    JsonNode summary = m_controller.VideoListJson();
    for (int i = 0; i < summary.size(); ++i) {
        // Shortens the view: an entry with 30 children is shown as the number 30, while entries
        // with at most one child stay as they are.
        if (summary.at(i).size() > 1)
            summary.at(i) = JsonNode(summary.at(i).size());
    }
    m_controller.InfoDialog(QStringLiteral("Debug日志"), QStringLiteral("UPDate: ") + NowText() + kCrLf
                                                           + summary.toText(true) + kCrLf
                                                           + QStringLiteral("ffmpeg info:") + kCrLf + files);
}

QCoro::Task<> VideoListCommands::updateYtdlp()
{
    const VideoSettings &video = m_page.video();
    if (!QFileInfo(video.ytdlp).isFile()) {
        ShowNotice(QStringLiteral("执行文件不存在,请检查"), 0);
        co_return;
    }
    // Set only after the file check, so the early return above does not leave the commands
    // blocked.
    m_busy = true;
    YtdlpUpdate update;
    update.owner = this;
    update.ytdlp = video.ytdlp;
    update.proxy = video.ProxyEnable ? VideoProxyUrl() : QString();
    update.onLine = [this](const QString &line) { m_page.addLog(line); };
    // Completes only while this object lives: the runs are its children.
    const QStringList lines = co_await update.run();
    // Cleared before the dialog opens, as the update itself is over; jobFinished follows only
    // after the dialog has closed.
    m_busy = false;
    DialogForm form;
    form.caption = QStringLiteral("更新yt-dlp程序");
    form.controls << DialogControl{DialogControl::Kind::Memo, lines.join(kCrLf), {}, 0, 0, true};
    form.buttons << QStringLiteral(R"({"Caption":"确认","ModalResult":1})");
    RunDialog(form);
    Q_EMIT jobFinished();
}
