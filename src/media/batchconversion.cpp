/*
 * Converts a list of media files with ffmpeg, one after the other, or writes the same commands
 * into a shell script and opens it in a terminal. run prepares the output folder, has output names
 * assigned and awaits convertOne for each accepted file; convertOne watches ffmpeg's lines, has
 * checkOutput measure a result that looks good, and stores a record. The records in m_results and
 * run's set of failures share their keys, from which the closing summary is built.
 */
#include "batchconversion.h"

#include "common/util/prompts.h"
#include "common/process/processrunner.h"
#include "common/process/shellquote.h"
#include "common/process/terminalscript.h"
#include "common/util/textutil.h"
#include "media/compose/outputnaming.h"
#include "media/conversioncheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

namespace media {

namespace {

const QString kSeparator = QString(54, u'*') + QStringLiteral(" CMD ") + QString(54, u'*');

// The "-1" stands for a missing file, as after a stop has removed the partial output.
QString sizeText(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return QStringLiteral("-1");
    return FormatSize(static_cast<quint64>(fi.size()), 2);
}

// exists() follows a link and is false for one whose target is gone, so isSymLink() is needed to
// keep such a name from being handed out.
bool pathTaken(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

QString quoted(const QString &text)
{
    return QuoteArg(text, u"sh");
}

} // namespace

BatchConversion::BatchConversion(ConversionLog &log, JsonNode &results)
    : m_log(log)
    , m_results(results)
{
}

bool BatchConversion::IsFailureLine(const QString &line)
{
    static const char *const markers[] = {"Error writing trailer", "Error closing file", "Conversion failed!",
                                          "Impossible to open"};
    for (const char *m : markers)
        if (line.contains(QLatin1String(m)))
            return true;
    return false;
}

QString BatchConversion::ConsoleScript(const QString &ffmpeg, const QList<QStringList> &commands,
                                       const QStringList &titles)
{
    QStringList lines{QStringLiteral("#!/bin/sh")};
    for (int i = 0; i < commands.size(); ++i) {
        // value(i) gives an empty title when there are fewer titles than commands.
        const QString title = titles.value(i);
        // The title is an argument for %s and not part of the format, so a "%" in a file name is
        // printed as it is. The escape sequence around it sets the terminal's window title.
        lines << QStringLiteral("printf '\\033]0;%s\\007' ") + quoted(title);
        lines << QStringLiteral("echo ") + quoted(title);
        QStringList words{quoted(ffmpeg)};
        for (const QString &a : commands.at(i))
            words << quoted(a);
        lines << words.join(u' ');
    }
    lines << QStringLiteral("echo ") + quoted(QStringLiteral("所有处理已经完成."));
    // The read keeps the window open until Enter is pressed, so the messages can still be seen.
    lines << QStringLiteral("printf '%s' ") + quoted(QStringLiteral("按回车键关闭窗口...")) << QStringLiteral("read -r _");
    return lines.join(u'\n') + u'\n';
}

// Must run before the output names are assigned, so that names freed by the deletion can be used
// again. In single mode a missing folder is not created here.
void BatchConversion::prepareOutputFolder(const QString &folder, bool singleMode)
{
    const QString q = OutputFolderOf(folder);
    const QFileInfo qi(q);
    if (qi.isSymLink())
        return;  // a link is never followed: its files stay, outputs get fresh names
    if (qi.isDir()) {
        // Files and links below Qvideo; links to folders are not entered.
        QStringList found;
        QDirIterator it(q, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // The list is complete before the question, which needs the count, and before the first
        // deletion, so the iterator never walks a folder that is being emptied. Subfolders
        // themselves stay.
        while (it.hasNext())
            found << it.next();
        if (found.isEmpty())
            return;
        const QString question = QStringLiteral("输出文件夹中已有 %1 个文件, 开始转换前删除它们吗?\n").arg(found.size()) + q;
        if (!AskYesNo(question))
            return;
        for (const QString &f : found)
            QFile::remove(f);  // removes a link itself, never its target
        return;
    }
    if (!qi.exists() && !singleMode)
        QDir().mkpath(q);
}

// The request is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could dangle once the caller goes on during a co_await.
QCoro::Task<BatchOutcome> BatchConversion::run(BatchRequest r)
{
    // Starts the records afresh, so those of an earlier run are not counted in this summary.
    m_results = JsonNode::object();
    const QString folder = QFileInfo(r.selected).absolutePath() + u'/';
    const QStringList list = r.singleMode ? QStringList{r.selected} : r.sources;
    const FileCommand command = ComposeFileCommand(r.plan);
    if (!r.consoleScript)
        prepareOutputFolder(folder, r.singleMode);
    const QList<OutputAssignment> outputs = AssignOutputPaths(list, folder, command.extension, r.singleMode, pathTaken);

    if (r.consoleScript) {
        QList<QStringList> commands;
        QStringList titles;
        for (const OutputAssignment &a : outputs) {
            if (a.output.isEmpty())
                continue;
            commands << ConversionArguments(command.line, a.source, a.output);
            // The number counts the commands written, not the sources: when the second of three
            // files is refused, the third is titled as task 2.
            titles << QStringLiteral("第%1个任务处理中: ").arg(commands.size()) + QFileInfo(a.source).fileName();
        }
        // Script mode skips prepareOutputFolder, so the folder that ffmpeg will write to is made
        // here, and nothing in it is deleted.
        if (!r.singleMode)
            QDir().mkpath(OutputFolderOf(folder));
        co_return writeScript(r, commands, titles);
    }

    BatchOutcome outcome;
    // Holds the output path of a failed conversion but the source path of a refused file, the same
    // keys as in m_results; the summary finds the failed records by them.
    QSet<QString> failed;
    for (const OutputAssignment &a : outputs) {
        if (!a.output.isEmpty()) {
            for (const QString &n : command.notices)
                m_log.insertTop(n);
            // A stopped file also returns false, so it counts among the failures.
            if (!co_await convertOne(r, a.source, a.output, int(list.size()), &outcome))
                failed.insert(a.output);
        } else {
            m_log.insertTop(a.refusal);
            m_results.set(a.source.toStdString(), JsonNode(a.refusal));
            failed.insert(a.source);
            m_log.insertTop(QStringLiteral(" "));
        }
        // Files after this point get no record, so after a stop the totals cover just the files
        // reached.
        if (outcome.stopped || ProcessRunner::applicationTerminating())
            break;
    }
    // While the application is closing there is no summary: the outcome goes back with
    // `summarised` false and its totals still 0.
    if (ProcessRunner::applicationTerminating())
        co_return outcome;

    // With five sources, one refused and one failing in ffmpeg, this gives 5 records and 2 failed.
    outcome.records = m_results.size();
    outcome.failed = failed.size();
    if (outcome.stopped)
        m_log.insertTop(QStringLiteral("你已经中止了转换过程."));
    m_log.insertBlockTop(QStringLiteral("处理结果:\n") + m_results.toText(true));
    JsonNode left = JsonNode::object();
    for (int i = 0; i < m_results.size(); ++i)
        if (failed.contains(m_results.nameAt(i)))
            left.set(m_results.keyAt(i), m_results.at(i));
    if (left.isEmpty())
        m_log.insertTop(QStringLiteral("经过检测, 本次转换过程视频全部顺利完成!"));
    else
        m_log.insertBlockTop(QStringLiteral("错误转换:\n") + left.toText(true));
    outcome.summarised = true;
    // The callbacks are optional, and calling an empty std::function throws, so each is tested
    // before its call.
    if (pageShowing && pageShowing()) {
        if (setCaption)
            setCaption(QStringLiteral("Zorvik 转换结束, 共计文件:%1: 失败转换:%2").arg(outcome.records).arg(outcome.failed));
        if (!outcome.stopped && outcome.failed > 0)
            ShowNotice(QStringLiteral("失败转换:%1 视频, 详细请查看日志!").arg(outcome.failed), 2);
    }
    co_return outcome;
}

// Converts one file and returns whether the output passed all checks. `outcome` points into run's
// frame, which stays alive because run awaits this task.
QCoro::Task<bool> BatchConversion::convertOne(BatchRequest r, QString source, QString output, int total,
                                              BatchOutcome *outcome)
{
    static const QRegularExpression durationRe(QStringLiteral("Duration: (\\d+:\\d+:\\d+(?:\\.\\d+)?)"));
    static const QRegularExpression timeRe(QStringLiteral("time=(\\d+:\\d+:\\d+(?:\\.\\d+)?)"));
    const QString line = ComposeFileCommand(r.plan).line;
    // The log shows the command as text; the run gets the arguments, each path whole.
    QString shown = line;
    shown.replace(shown.indexOf(QLatin1String(SourcePlaceholder)), int(qstrlen(SourcePlaceholder)), source);
    shown.replace(shown.indexOf(QLatin1String(OutputPlaceholder)), int(qstrlen(OutputPlaceholder)), output);
    m_log.insertTop(u'"' + r.ffmpeg + QStringLiteral("\" ") + shown);
    m_log.insertTop(kSeparator);
    m_log.insertTop(QStringLiteral("模板摘要: outext=") + r.plan.templateName + QStringLiteral(", ext=") + r.plan.formatWord
                    + QStringLiteral(", channels=") + QString::number(r.plan.channels));
    m_log.insertTop(QStringLiteral("硬件摘要: 已移除硬件能力检测, 固定使用 CPU 编码路径."));

    ++outcome->started;
    const int started = outcome->started;
    double percent = 0;
    // The inspected file's length is a stand-by for the progress until ffmpeg names this file's
    // own.
    double totalSeconds = r.inspectedSeconds;
    double sourceSeconds = -1;   // ffmpeg's "Duration:" of this file
    double writtenSeconds = -1;  // ffmpeg's last "time="
    QString prematureLine;
    bool failureLine = false;
    FfmpegStep step;
    step.stop = stop;
    step.collectOutput = false;
    // Lines come only while the run lasts, and this frame waits for its end.
    step.onLine = [&](const QString &l) -> void {
        if (stop && stop->requested())
            return;  // what ffmpeg says while it ends after a stop is not part of this file's log
        // Only the first positive duration is taken, since sourceSeconds is no longer negative
        // afterwards; a later "Duration:" line cannot replace it. Text such as "Duration: N/A"
        // does not match.
        const QRegularExpressionMatch m = durationRe.match(l);
        if (m.hasMatch() && ElapsedSeconds(m.captured(1)) > 0 && sourceSeconds < 0)
            totalSeconds = sourceSeconds = ElapsedSeconds(m.captured(1));  // this file's own length
        const QRegularExpressionMatch t = timeRe.match(l);
        // Each "time=" overwrites the one before, so the last one remains as the length written.
        if (t.hasMatch())
            writtenSeconds = ElapsedSeconds(t.captured(1));
        if (IsFailureLine(l))
            failureLine = true;
        // The first such line is kept and handed to checkOutput, as a file can fail for it
        // although ffmpeg exits with 0.
        if (prematureLine.isEmpty() && IsPrematureEndLine(l))
            prematureLine = l;
        m_log.examineChunk({l}, totalSeconds, percent);
    };
    // The caption counts the run's checks, one every 800 ms, as the window always showed.
    QTimer caption;
    caption.setInterval(800);
    int checks = 0;
    // Heard only while the token lives: with it go the run and the objects this frame uses.
    QObject *captionContext = stop ? static_cast<QObject *>(stop.data()) : &caption;
    QObject::connect(&caption, &QTimer::timeout, captionContext, [&] {
        ++checks;
        if (pageShowing && pageShowing() && setCaption)
            setCaption(QStringLiteral("Zorvik %1:%2:%3次转换:").arg(total).arg(started).arg(checks) + source);
    });
    caption.start();
    const StepResult res = co_await step.run(r.ffmpeg, ConversionArguments(line, source, output));
    // Stopped before the checks below, which may wait for ffprobe, so the caption does not go on
    // counting.
    caption.stop();
    // A stop can show in the step's result, in the token or in the closing of the application; any
    // one of them marks the output as partial.
    const bool stopped = res.stopped || (stop && stop->ending()) || ProcessRunner::applicationTerminating();
    if (stopped) {
        outcome->stopped = true;
        QFile::remove(output);  // a partial output of this run, under a name this run chose
    }
    // Exit code 0 is not enough: a failure line still rejects the file. QFileInfo::size() is 0 for
    // a missing file, so the last test covers both a missing and an empty output.
    bool ok = !stopped && res.exitCode == 0 && !failureLine && QFileInfo(output).size() > 0;
    QString changes;
    if (ok) {
        const OutputCheck check = co_await checkOutput(r, source, output, sourceSeconds, writtenSeconds, prematureLine);
        // A change in the audio is reported but does not make the file fail.
        if (!check.audioChanges.isEmpty()) {
            changes = QStringLiteral("音频变化: ") + check.audioChanges.join(QStringLiteral("; "));
            m_log.insertTop(changes);
        }
        if (!check.failure.isEmpty()) {
            // Must be inserted after the audio changes: the failure record below begins with the
            // log's top line, which has to be this reason.
            m_log.insertTop(check.failure);
            ok = false;
        }
    }
    // Both branches are wrapped in QString so that the conditional has one type, also where "+"
    // yields a string builder.
    QString record = ok ? QString(QStringLiteral("转码完成度: 100%, 文件大小: ") + sizeText(output))
                        : QString(m_log.top() + QStringLiteral(" 文件大小: ") + sizeText(output));
    if (ok && !changes.isEmpty())
        record += QStringLiteral(", ") + changes;
    // Also written for failed and stopped files, under the output path that run puts into its set
    // of failures.
    m_results.set(output.toStdString(), JsonNode(record));
    m_log.insertTop(QStringLiteral(" "));
    co_return ok;
}

// Compares the length of the output with that of the source streams that were meant to go into it.
// ffprobe's figures replace ffmpeg's when the program is there; -1 marks a length that is not
// known.
QCoro::Task<BatchConversion::OutputCheck> BatchConversion::checkOutput(BatchRequest r, QString source, QString output,
                                                                       double reportedSource, double reportedOutput,
                                                                       QString prematureLine)
{
    OutputCheck check;
    double sourceSeconds = reportedSource;
    double outputSeconds = reportedOutput;
    if (QFileInfo(r.ffprobe).isFile()) {
        const ProbedMedia in = co_await ProbeMedia(r.ffprobe, source, stop.data());
        const ProbedMedia out = co_await ProbeMedia(r.ffprobe, output, stop.data());
        // Only mapped streams count, so a longer stream that the user left out does not make the
        // output look cut short. Subtitles are not measured, and video is left out for audio-only
        // formats.
        const QList<ProbedStream> audio = in.mapped(r.plan.mapIndices, QStringLiteral("audio"));
        QList<ProbedStream> kept = audio;
        if (!r.plan.audioOnly)
            kept += in.mapped(r.plan.mapIndices, QStringLiteral("video"));
        if (in.read)
            sourceSeconds = in.playedSeconds(kept);
        // An output that ffprobe cannot read gets -1 and does not fall back on ffmpeg's last
        // "time=", while an unreadable source keeps ffmpeg's "Duration:".
        outputSeconds = out.read ? out.playedSeconds(out.streams) : -1;
        check.audioChanges = AudioChanges(audio, out.ofType(QStringLiteral("audio")), r.plan.requestedRate);
    }
    check.failure = IncompleteReason(sourceSeconds, outputSeconds, prematureLine);
    co_return check;
}

BatchOutcome BatchConversion::writeScript(const BatchRequest &r, const QList<QStringList> &commands,
                                          const QStringList &titles)
{
    BatchOutcome outcome;
    const QString path = r.scriptFolder + QStringLiteral("/files.sh");
    const Result<> saved = SaveTerminalScript(path, ConsoleScript(r.ffmpeg, commands, titles));
    if (!saved) {
        m_log.insertTop(saved.error());
        return outcome;
    }
    // Set as soon as the script is saved, so the caller has the path even when no terminal could
    // be opened.
    outcome.scriptPath = path;
    if (const Result<> started = OpenInTerminal(path); !started) {
        ShowNotice(started.error(), 2);
        return outcome;
    }
    m_log.insertTop(QStringLiteral("已在新的终端窗口中运行: ") + path);
    return outcome;
}

} // namespace media
