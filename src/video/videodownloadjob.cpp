/*
 * Runs yt-dlp and ffmpeg as child programs, one after another, and turns their output lines into
 * row states, log lines and history records. run() repeats runAttempt(), which turns ticked rows
 * into m_entries. While yt-dlp runs, readLine() fills those entries and a timer in runFormats()
 * shows them; the finished files are then checked before subtitles, merge and history follow. The
 * jobRunning flag in the shared settings carries the stop signal: stop() clears it, and the
 * attempt tests it between programs. Whatever the outcome, a normally ending attempt writes its
 * entries out through saveTable().
 */
#include "videodownloadjob.h"

#include "common/util/appstate.h"
#include "common/util/fileutil.h"
#include "common/process/tooljob.h"
#include "common/process/shellquote.h"
#include "common/util/textutil.h"
#include "video/videoprogressline.h"
#include "video/videotoolrun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// How often the rows and the caption show the progress read meanwhile.
constexpr int kProgressMs = 800;

// Empty text becomes "0.0", which keeps the "<progress>%/<speed>" status whole while there is no
// figure to show.
QString valueText(const JsonNode &value)
{
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("0.0") : text;
}

// Serves the log only. Programs are started from the unjoined list in startStep(), so the quoting
// here has no effect on a run.
QString commandText(const QString &program, const QStringList &args)
{
    QStringList words{QuoteArg(program, u"sh")};
    for (const QString &arg : args)
        words << QuoteArg(arg, u"sh");
    return words.join(u' ');
}

// A file of our own naming, removed without following a link.
bool removeFile(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and reports a dangling one as missing, so isSymLink() is asked as
    // well. The false result lets stopCleanup() log just the names that were really removed.
    if (!info.exists() && !info.isSymLink())
        return false;
    // A real folder is refused, while a link to a folder passes, because QFile::remove() deletes
    // the link itself.
    if (info.isDir() && !info.isSymLink())
        return false;
    return QFile::remove(path);
}

} // namespace

// The settings and the history are held by reference: both must outlive the job, and changes such
// as jobRunning or a new history record appear in the caller's objects at once.
VideoDownloadJob::VideoDownloadJob(VideoSettings &video, const JsonNode &page, JsonNode &historyVlist,
                                   const QString &logDir, Hooks hooks, QObject *parent)
    : QObject(parent), m_video(video), m_page(page), m_historyVlist(historyVlist), m_logDir(logDir),
      m_hooks(std::move(hooks))
{
}

// The running program is a child: it is killed with the job.
VideoDownloadJob::~VideoDownloadJob() = default;

bool VideoDownloadJob::stopRequested() const
{
    // The flag lives in the shared settings, so clearing it there counts as a stop just as stop()
    // does.
    return !m_video.jobRunning || VideoAppClosing();
}

void VideoDownloadJob::stop()
{
    if (m_stopped)
        return;
    // m_stopped outlasts the flag: runAttempt() sets jobRunning anew from it, so a stop that falls
    // between two attempts is not lost when the next one begins.
    m_stopped = true;
    m_video.jobRunning = false;
    if (m_step)
        m_step->stop();
}

ToolJob *VideoDownloadJob::startStep(const QString &program, const QStringList &args,
                                     std::function<void(const QString &)> onLine)
{
    auto *step = new ToolJob(this);
    step->setProgram(program, args);
    // Connected before start(), so that no early line of the program is missed.
    if (onLine)
        connect(step, &ToolJob::lineRead, this, std::move(onLine));
    m_step = step;
    step->start();
    m_lastPid = step->processId();
    // A stop that came while no program ran (or the program is closing) ends this one too.
    if (stopRequested())
        step->stop();
    return step;
}

QCoro::Task<ToolOutcome> VideoDownloadJob::awaitStep(ToolJob *step)
{
    const ToolOutcome outcome = co_await RunVideoTool(step);
    // From here a stop() finds no program to end and leaves only its flags, which startStep()
    // checks after the next start.
    m_step = nullptr;
    // Deletion waits for the event loop because the caller may still read the step after this
    // returns, as fetchSubtitles() does for its failure record.
    step->deleteLater();
    co_return outcome;
}

void VideoDownloadJob::log(const QString &line)
{
    if (m_hooks.insertLog)
        m_hooks.insertLog(line);
}

QCoro::Task<> VideoDownloadJob::run(bool merge)
{
    // The counter rises by one in each runAttempt(), which compares it with MaxAttempts; without
    // this reset a new job would start with the attempts of the last one used up.
    m_video.DownCount = 0;
    try {
        while (!(co_await runAttempt(merge))) {
            if (VideoAppClosing())
                co_return;
        }
    } catch (const std::exception &e) {
        // An exception ends the attempts but not the function, so history records already made in
        // memory still reach the file below.
        log(QStringLiteral("**ERR:") + QString::fromUtf8(e.what()));
    }
    if (AppClosing())
        co_return;
    if (!historyPath.isEmpty()) {
        if (const Result<> saved = m_historyVlist.saveFile(historyPath, true, true); !saved)
            log(QStringLiteral("**ERR:") + saved.error());
    }
}

QCoro::Task<bool> VideoDownloadJob::runAttempt(bool merge)
{
    if (m_hooks.clearLog)
        m_hooks.clearLog();
    if (m_hooks.setRunning)
        m_hooks.setRunning(true);
    m_errors.clear();
    // readLine() may switch m_merge off during the download. The later steps therefore read the
    // member and not the parameter, and the next attempt starts from the caller's wish again.
    m_merge = merge;
    m_verified = false;
    m_currentEntry = -1;
    ++m_video.DownCount;
    m_entries.clear();
    m_merged.clear();
    m_lastStatus.clear();

    const QList<VideoJobRow> rows = m_hooks.rows ? m_hooks.rows() : QList<VideoJobRow>();
    QList<int> marked;  // rows shown "下载中.." by this attempt
    // Rows enter `marked` only when the setStatus hook is set, which is why the restoring loop
    // near the end calls that hook without testing it.
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].checked && m_hooks.setStatus) {
            m_hooks.setStatus(i, QStringLiteral("下载中.."));
            marked << i;
        }
    }
    const VideoAttemptPlan plan = PlanVideoAttempt(rows);
    QStringList ids;
    // Entries and ids are built in the same order. readLine() depends on this, as it assigns the
    // files yt-dlp announces to the entries one after another.
    for (const int r : plan.formatRows) {
        Entry entry;
        entry.key = rows[r].caption.toStdString();
        entry.index = r;
        entry.formatId = rows[r].caption;
        entry.ext = rows[r].ext;
        m_entries << entry;
        ids << rows[r].caption;
    }

    // After an early stop this is false: startStep() ends the program right after starting it, and
    // the attempt goes on to stopCleanup().
    m_video.jobRunning = !m_stopped;
    const QString ffmpegFolder = QFileInfo(m_video.FFmpeg).isFile() ? m_video.appdir : QString();
    // The address the page was analysed from, not whatever the address box holds now.
    const QString url = m_page.text("PostUrl").trimmed();
    if (m_hooks.setCaption)
        m_hooks.setCaption(QStringLiteral("Zorvik 第") + QString::number(m_video.DownCount)
                           + QStringLiteral("次正在下载: ") + url);
    QString name = CleanPathName(m_page.text("title", m_page.text("fulltitle")));
    if (name.isEmpty())
        name = CleanPathName(m_page.text("id"));
    if (name.isEmpty())
        name = QStringLiteral("video");
    // The format id keeps two formats of one page in separate files. The title "50% off" is passed
    // as "50%% off", and format 137 as mp4 ends up as "50% off_137.mp4".
    const QString outputTemplate = m_video.outdir + u'/' + TemplateLiteral(name) + QStringLiteral("_%(format_id)s.%(ext)s");

    log(QStringLiteral("下载IDS: ") + ids.join(u',') + QStringLiteral(" 是否合并: ") + BoolText(merge));
    log(QStringLiteral("输出目录: ") + m_video.outdir + QStringLiteral(" 实时日志: ") + BoolText(m_video.copyOutputToLog));
    log(QStringLiteral("正在下载: ") + m_page.text("fulltitle"));

    // With only subtitles ticked there is no format to fetch, and readLine() needs at least one
    // entry to index into.
    if (!m_entries.isEmpty())
        co_await runFormats(FormatDownloadArguments(ids, proxyArguments, ffmpegFolder, outputTemplate, url));

    bool finished = false;
    bool closing = AppClosing();
    // Decided right after the formats: a stop that comes later, during the subtitles or the merge,
    // skips the clean-up and leaves completed downloads in place.
    const bool stoppedByUser = !closing && !m_video.jobRunning;
    if (stoppedByUser) {
        stopCleanup();
    } else if (!closing) {
        // Stays true when there are no entries, so an attempt for subtitles alone counts as
        // finished.
        finished = true;
        for (const Entry &entry : std::as_const(m_entries)) {
            if (!entry.path.isEmpty())
                log(valueText(entry.progress) + QStringLiteral("%完成: ") + entry.path);
            if (!entry.done)
                finished = false;
        }
        // showProgress() unticked these rows as they completed. They are ticked again before the
        // size check, because if that check rejects a file, the next attempt plans from the ticks
        // and would otherwise find nothing to fetch.
        if (finished && m_hooks.setChecked) {
            for (const Entry &entry : std::as_const(m_entries))
                m_hooks.setChecked(entry.index, true);
        }

        QString base;
        for (const Entry &entry : std::as_const(m_entries)) {
            base = CleanPathName(MergeBaseName(entry.path, entry.formatId));
            if (!base.isEmpty())
                break;
        }
        if (base.isEmpty())
            base = name;
        // A download this small is an error page or a failed conversion, not the video.
        for (Entry &entry : m_entries) {
            // The limit itself still fails: 5000 bytes are rejected, 5001 pass. A file that yt-dlp
            // found already present is rejected too, but stays on disk.
            const QFileInfo file(entry.path);
            if (entry.path.isEmpty() || !file.isFile() || file.size() > EmptyFileLimit)
                continue;
            if (entry.startedHere && ownFile(entry.path))
                removeFile(entry.path);
            entry.done = false;
            finished = false;
            m_errors = QStringLiteral("文件下载为空, 数据不完整?");
        }

        // Subtitle failures do not change `finished`, so a missing subtitle causes no further
        // attempt.
        if (finished)
            co_await fetchSubtitles(rows, plan.subtitleRows, m_merge, url);
        // Read again because the program may have begun to close while subtitles were fetched.
        closing = AppClosing();
        if (finished && m_merge && !closing && !stopRequested())
            closing = !(co_await mergeFiles(base));
        if (finished && !closing)
            recordHistory(m_merge, m_verified);
    }

    if (!closing) {
        if (m_hooks.setCaption)
            m_hooks.setCaption(QStringLiteral("Zorvik 视频下载第") + QString::number(m_video.DownCount)
                               + QStringLiteral("次结束."));
        if (!finished && !m_errors.isEmpty())
            log(u'+' + m_errors);
        // Forced only after the history and the error line have used the real value, so attempt 20
        // ends the job without recording an incomplete download.
        if (m_video.DownCount >= VideoAttemptPlan::MaxAttempts)
            finished = true;
        // A row this attempt did not bring to an end shows again what it showed before
        // (after a stop, the files it started are gone: no row is done).
        for (const int row : std::as_const(marked)) {
            // Of three ticked formats only two become entries; the third finds no match here and
            // gets its old status back, as does a subtitle that failed.
            const bool done = std::any_of(m_entries.cbegin(), m_entries.cend(), [row](const Entry &entry) {
                return entry.index == row && entry.done;
            });
            if (stoppedByUser || !done)
                m_hooks.setStatus(row, rows[row].status);
        }
    }

    // Must be computed before jobRunning is cleared below, or each attempt would look stopped and
    // none would be repeated.
    const bool result = finished || !m_video.jobRunning;
    saveTable();
    m_video.forlistviewName.clear();
    if (m_hooks.setDownloading)
        m_hooks.setDownloading(QString());
    m_video.jobRunning = false;
    if (m_hooks.setRunning)
        m_hooks.setRunning(false);
    co_return result;
}

QCoro::Task<> VideoDownloadJob::runFormats(QStringList args)
{
    ToolJob *step = startStep(m_video.ytdlp, args, [this](const QString &line) { readLine(line); });
    QTimer progress;
    progress.setInterval(kProgressMs);
    connect(&progress, &QTimer::timeout, this, [this] { showProgress(false); });
    progress.start();
    const ToolOutcome outcome = co_await awaitStep(step);
    progress.stop();
    // Lines may have come in after the last timer tick, and only this call can complete an entry
    // that has no percentage.
    showProgress(outcome.done());
    WriteTextFile(QDir(m_logDir).filePath(QStringLiteral("yt-dlp.log")), outcome.lines.join(QStringLiteral("\r\n")));
}

void VideoDownloadJob::readLine(const QString &line)
{
    int &current = m_currentEntry;
    if (m_video.copyOutputToLog && !line.trimmed().isEmpty())
        log(line);
    const VideoProgressLine parsed = VideoProgressLine::parse(line);
    using Kind = VideoProgressLine::Kind;
    if (parsed.kind == Kind::Destination || parsed.kind == Kind::AlreadyDownloaded) {
        // Each announced file moves on to the next entry and stays at the last: with two entries
        // the index goes -1, 0, 1, 1. The list is not empty here, since runFormats() is called
        // only with entries.
        current = std::min(current + 1, int(m_entries.size()) - 1);
        Entry &entry = m_entries[current];
        entry.path = parsed.path;
        entry.startedHere = parsed.kind == Kind::Destination;
        log((entry.startedHere ? QStringLiteral("新增下载: ") : QStringLiteral("恢复下载: ")) + entry.formatId
            + u'-' + entry.path);
        return;
    }
    if (parsed.kind == Kind::Error || parsed.kind == Kind::Warning) {
        log(u'*' + parsed.message);
        // Collected for the whole attempt; runAttempt() logs the text at the end if the attempt
        // did not finish.
        m_errors += parsed.message + QStringLiteral("\r\n");
        return;
    }
    // Figures that come before the first file name belong to no entry.
    if (current < 0)
        return;
    Entry &entry = m_entries[current];
    if (parsed.kind == Kind::Percent) {
        entry.progress = JsonNode(parsed.percent);
        entry.size = JsonNode(parsed.size);
        entry.speedText = parsed.speed;
        entry.etaText = parsed.eta;
    } else if (parsed.kind == Kind::StreamSize) {
        // For a stream this holds a time and not a percentage; the m3u8 flag set below keeps
        // showProgress() from comparing it with 100.
        entry.progress = JsonNode(parsed.time);
        // The size of the previous report is still in the entry, so the text shows the growth
        // between two reports: 1500000 bytes after 1000000 gives the text for 500000. An unchanged
        // size keeps the old text.
        const qint64 previous = entry.size.toInt(0);
        if (parsed.bytes != previous)
            entry.speedText = FormatSize(quint64(std::abs(parsed.bytes - previous)), 2);
        entry.size = JsonNode(std::int64_t(parsed.bytes));
        entry.m3u8 = true;
        // A stream that ffmpeg fetched is no input for the merge of this attempt.
        m_merge = false;
    }
}

void VideoDownloadJob::showProgress(bool exited)
{
    for (Entry &entry : m_entries) {
        if (entry.path.isEmpty() || entry.index < 0)
            continue;
        const QString speed = entry.speedText.isEmpty() ? QStringLiteral("0.0") : entry.speedText;
        // Progress 45.2 with speed "1.2MiB/s" reads "45.2%/1.2MiB/s"; a stream shows its time
        // without the percent sign.
        const QString status = valueText(entry.progress) + (entry.m3u8 ? QStringLiteral("/") : QStringLiteral("%/")) + speed;
        if (m_hooks.setStatus)
            m_hooks.setStatus(entry.index, status);
        // Paths are filled in entry order, so the loop ends on the file announced last, and the
        // caption and the downloading id describe that one.
        m_lastStatus = status;
        m_video.forlistviewName = entry.formatId;
        if (m_hooks.setDownloading)
            m_hooks.setDownloading(entry.formatId);
        // A stream that ffmpeg fetched has no percentage: yt-dlp's clean exit with the
        // file in place is its completion.
        const bool wasDone = entry.done;
        entry.done = (!entry.m3u8 && ProgressPercent(entry.progress.toString()) >= 100)
                     || (exited && QFileInfo(entry.path).isFile());
        // Unticked once, on the change to done, so that a repeated attempt does not plan this row
        // again.
        if (entry.done && !wasDone && m_hooks.setChecked)
            m_hooks.setChecked(entry.index, false);
    }
    if (!m_lastStatus.isEmpty() && m_hooks.setCaption)
        m_hooks.setCaption(QStringLiteral("Zorvik ") + m_lastStatus + QStringLiteral(" 视频第")
                           + QString::number(m_video.DownCount) + QStringLiteral("次下载中."));
}

QCoro::Task<> VideoDownloadJob::fetchSubtitles(QList<VideoJobRow> rows, QList<int> subtitleRows, bool merge,
                                               QString url)
{
    static const QRegularExpression written(QStringLiteral(R"((?:Destination:|Writing video subtitles to:)\s*(.+)$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString id = CleanPathName(m_page.text("id"));
    if (id.isEmpty())
        id = QStringLiteral("video");
    const QString sub = m_video.outdir + QStringLiteral("/sub_") + id;
    const QString ffmpegFolder = QFileInfo(m_video.FFmpeg).isFile() ? m_video.appdir : QString();
    for (const int r : subtitleRows) {
        if (stopRequested())
            co_return;
        const VideoJobRow &row = rows[r];
        Entry entry;
        // Keys of their own: a row index such as "2" may also be a format id.
        entry.key = "sub:" + std::to_string(r);
        entry.index = r;
        entry.formatId = row.caption;
        entry.subtitle = true;
        QString ext = CleanPathName(row.ext);
        // ffmpeg has to turn the subtitle into mov_text for the merge, so other types are replaced
        // then: "ass" becomes "srt" with a merge and stays "ass" without one.
        if (ext.isEmpty() || (merge && ext != u"srt" && ext != u"vtt"))
            ext = QStringLiteral("srt");
        entry.ext = ext;
        entry.path = sub + u'.' + CleanPathName(row.caption) + u'.' + ext;

        // Starts as the expected name and is replaced by each path yt-dlp prints, so the last one
        // counts. The variable lives in the coroutine frame, which keeps the captured reference
        // valid during the run.
        QString path = entry.path;
        const QDateTime started = QDateTime::currentDateTime();
        ToolJob *step = startStep(m_video.ytdlp,
                                  SubtitleArguments(row.caption, ext, proxyArguments, ffmpegFolder,
                                                    TemplateLiteral(sub), url),
                                  [this, &path](const QString &line) {
                                      if (m_video.copyOutputToLog && !line.trimmed().isEmpty())
                                          log(line);
                                      if (const QRegularExpressionMatch m = written.match(line); m.hasMatch())
                                          path = m.captured(1).trimmed();
                                  });
        const ToolOutcome outcome = co_await awaitStep(step);
        entry.path = path;
        const QFileInfo file(entry.path);
        // A clean exit alone is not enough, because yt-dlp can end without having written a
        // subtitle for the language.
        if (outcome.exitCode == 0 && file.isFile() && file.size() > 0) {
            entry.done = true;
            entry.progress = JsonNode(100);
            entry.size = JsonNode(FormatSize(quint64(file.size()), 2));
            log(QStringLiteral("100%完成: ") + entry.path);
        } else {
            entry.info = VideoToolRecord(*step, outcome, started);
            log(QStringLiteral("100%失败: ") + entry.path);
        }
        m_entries << entry;
    }
}

QCoro::Task<bool> VideoDownloadJob::mergeFiles(QString base)
{
    static const QRegularExpression verification(QStringLiteral("video:[^ ]* audio:[^ ]* subtitle:[^ ]*"),
                                                 QRegularExpression::CaseInsensitiveOption);
    // A new name beside an existing file: the merge never writes over a file it did not make.
    const QString target = FreeFileName(m_video.outdir + u'/' + base + QStringLiteral(".mp4"));
    if (m_hooks.clearLog)
        m_hooks.clearLog();
    log(QStringLiteral("开始合并操作"));
    QStringList inputs;
    QString inputText;
    // Entries that are not done, such as a failed subtitle, are left out and the merge goes on
    // with the rest.
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.done || !QFileInfo(entry.path).isFile())
            continue;
        inputs << entry.path;
        inputText += QStringLiteral("-i \"") + entry.path + QStringLiteral("\" ");
        log(QStringLiteral("+合并文件: ") + entry.path);
    }
    log(inputText);
    // The true result says only that the program is still open. m_verified stays false, so
    // recordHistory() lists the files as downloaded and not as merged.
    if (inputs.isEmpty() || !QFileInfo(m_video.FFmpeg).isFile()) {
        log(QStringLiteral("错误/输出文件:") + target + QStringLiteral(",无法覆盖"));
        co_return true;
    }

    const QStringList args = MergeArguments(inputs, target);
    ToolJob *step = startStep(m_video.FFmpeg, args, [this](const QString &line) {
        if (m_video.copyOutputToLog && !line.trimmed().isEmpty())
            log(line);
    });
    const ToolOutcome outcome = co_await awaitStep(step);
    // The unfinished target goes, while the downloaded inputs stay.
    if (AppClosing()) {
        removeFile(target);
        co_return false;
    }
    const QString output = outcome.lines.join(QStringLiteral("\r\n"));
    WriteTextFile(QDir(m_logDir).filePath(QStringLiteral("FFmpeg.log")), output);
    if (outcome.systemCode != 0)
        log(QStringLiteral("Err:") + outcome.reason);
    const QFileInfo made(target);
    const bool written = outcome.done() && made.isFile() && made.size() > 0;
    // Needs a successful run, a non-empty file and ffmpeg's closing summary, for example
    // "video:900kB audio:100kB subtitle:0kB". The inputs are deleted only on this proof.
    m_verified = written && verification.match(output).hasMatch();
    if (m_verified) {
        m_merged = target;
        log(QStringLiteral("验证成功合并结果:") + target);
        for (const Entry &entry : std::as_const(m_entries)) {
            if (QFileInfo(entry.path).isFile() && ownFile(entry.path))
                removeFile(entry.path);
            else
                log(QStringLiteral("-File: ") + entry.path);
            if (m_hooks.setChecked)
                m_hooks.setChecked(entry.index, true);
        }
    } else if (written) {
        // Without the summary the merged file is kept, but so are the inputs, and the history does
        // not call them merged.
        m_merged = target;
        log(QStringLiteral("成功合并,但请检查日志, 视频文件:") + target);
    } else {
        // Ours, and broken (ffmpeg leaves an empty file behind when a stream does not fit).
        removeFile(target);
        log(QStringLiteral("合并LOG:\r\n") + output);
        log(QStringLiteral("合并CMD:") + commandText(m_video.FFmpeg, args));
    }
    co_return true;
}

void VideoDownloadJob::recordHistory(bool merge, bool verified)
{
    if (!m_historyVlist.isObject())
        m_historyVlist = JsonNode::object();
    // Pages without an id share the key "***". The record is changed in memory only; run() saves
    // it after the last attempt.
    JsonNode &item = m_historyVlist[m_page.text("id", QStringLiteral("***")).toStdString()];
    if (!item.isObject())
        item = JsonNode::object();
    for (const char *name : {"Downfile", "Downitem"}) {
        if (!item[name].isObject())
            item[name] = JsonNode::object();
    }
    // Both are needed: a merge that was asked for but not verified is noted as 0 in "Downitem",
    // with the status of a plain download.
    const bool merged = merge && verified;
    for (const Entry &entry : std::as_const(m_entries)) {
        const std::string caption = entry.formatId.toStdString();
        item["Downfile"].set(caption, JsonNode(entry.path));
        item["Downitem"].set(caption, JsonNode(merged ? 1 : 0));
        if (m_hooks.setStatus)
            m_hooks.setStatus(entry.index, merged ? QStringLiteral("已合并") : QStringLiteral("已下载"));
    }
    // An unverified merge result is recorded here too, since mergeFiles() sets m_merged for it as
    // well.
    if (!m_merged.isEmpty() && QFileInfo::exists(m_merged))
        item.set("filename", JsonNode(m_merged));
    log(QStringLiteral("下载结果列表:"));
}

void VideoDownloadJob::stopCleanup()
{
    if (m_hooks.appendLog)
        m_hooks.appendLog(QStringLiteral("强制中止任务完成!!!"));
    for (const Entry &entry : std::as_const(m_entries)) {
        // Only what this attempt started: a file yt-dlp found complete stays.
        if (entry.path.isEmpty() || !entry.startedHere || !ownFile(entry.path))
            continue;
        const QFileInfo info(entry.path);
        // yt-dlp keeps side files while it works: for "Talk_137.mp4" these are
        // "Talk_137.mp4.part", "Talk_137.mp4.ytdl" and fragments such as
        // "Talk_137.mp4.part-Frag3".
        QStringList names{info.fileName(), info.fileName() + QStringLiteral(".part"),
                          info.fileName() + QStringLiteral(".ytdl")};
        const QDir folder = info.dir();
        names << folder.entryList({info.fileName() + QStringLiteral(".part-Frag*")}, QDir::Files | QDir::System);
        for (const QString &name : std::as_const(names)) {
            if (removeFile(folder.filePath(name)))
                log(QStringLiteral("-SFile: ") + folder.filePath(name));
        }
    }
}

bool VideoDownloadJob::ownFile(const QString &path) const
{
    if (path.isEmpty() || m_video.outdir.isEmpty())
        return false;
    const QFileInfo file(path);
    // Compares the containing folders with links resolved, so the file must lie directly in the
    // output folder: with "/v" as that folder "/v/a.mp4" passes and "/v/x/a.mp4" does not.
    return QFileInfo(file.absolutePath()).canonicalFilePath() == QFileInfo(m_video.outdir).canonicalFilePath();
}

void VideoDownloadJob::saveTable()
{
    // Built anew from the entries, so nothing of an earlier attempt remains. Optional values are
    // left out while empty, and readers of the table must expect missing keys.
    m_table = JsonNode::object();
    for (const Entry &entry : std::as_const(m_entries)) {
        JsonNode node = JsonNode::object();
        node.set("Index", JsonNode(entry.index));
        node.set("format_id", JsonNode(entry.formatId));
        node.set("Done", JsonNode(entry.done));
        node.set("Fext", JsonNode(entry.ext));
        if (!entry.path.isEmpty())
            node.set("Path", JsonNode(entry.path));
        if (!entry.progress.isNull())
            node.set("Pf", entry.progress);
        if (!entry.size.isNull())
            node.set("Size", entry.size);
        if (!entry.speedText.isEmpty())
            node.set("Sd", JsonNode(entry.speedText));
        if (!entry.etaText.isEmpty())
            node.set("ET", JsonNode(entry.etaText));
        if (entry.m3u8)
            node.set("m3u8", JsonNode(true));
        if (!entry.info.isNull())
            node.set("info", entry.info);
        m_table.set(entry.key, std::move(node));
    }
    if (const Result<> saved = m_table.saveFile(QDir(m_logDir).filePath(QStringLiteral("DownL.json")), true, false);
        !saved)
        log(QStringLiteral("**ERR:") + saved.error());
}
