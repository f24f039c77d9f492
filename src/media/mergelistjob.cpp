/*
 * Carries out the two list jobs, joining clips end to end and merging subtitles into a video, from
 * the first checks to the final log. Both check their request, pick an output name, run ffmpeg
 * through runFfmpeg and close with finish, which saves and shows the log. concatenate first lets
 * chooseJoin decide between a stream copy, a new encoding and cancelling, and afterwards compares
 * the result's length with the sum of its sources. The outcome tells the caller how far the job
 * came: `started` is set just before ffmpeg runs, and an earlier return leaves it unset.
 */
#include "mergelistjob.h"

#include "common/util/atomicsave.h"
#include "common/util/fileutil.h"
#include "common/json/jsontree.h"
#include "common/process/processrunner.h"
#include "common/util/prompts.h"
#include "common/util/timeutil.h"
#include "media/batchconversion.h"
#include "media/concatlist.h"
#include "media/ffmpegstep.h"
#include "media/joinoutputname.h"
#include "media/joinreencode.h"
#include "media/joinformatcheck.h"
#include "media/mediainspection.h"
#include "media/subtitlemerge.h"

#include <QFileInfo>

#include <cmath>

namespace media {

namespace {

const QString kNoFfmpeg = QStringLiteral("FFmpeg.exe 文件不存在, 请修改配置!");
const QString kNoFfprobe = QStringLiteral("FFprobe.exe 文件不存在, 请修改配置!");

// An empty path means that no log file is wanted. The result of the save is dropped, so a log that
// cannot be written does not end the merge.
void saveLog(const QString &path, const QStringList &log, bool byteOrderMark)
{
    if (path.isEmpty())
        return;
    QByteArray bytes = byteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    bytes += log.join(u'\n').toUtf8();
    (void)saveFileAtomically(path, bytes, FileAccess::Shared);
}

QString seconds(double s)
{
    return QString::number(s, 'f', 2);
}

// The time limit of a measuring ffprobe run.
constexpr int MeasureTimeLimitMs = 60000;

} // namespace

// Returns seconds, or -1 when ffprobe fails or prints no usable number; 0 is a valid length, so
// callers test for a negative value. The options reduce the output to the bare number, such as
// "12.480000".
QCoro::Task<double> MergeListJob::ProbeDuration(QString ffprobe, QString path, QPointer<QObject> owner)
{
    FfmpegStep step;
    step.owner = owner;
    step.timeLimitMs = MeasureTimeLimitMs;
    const QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration"), QStringLiteral("-of"),
                           QStringLiteral("default=noprint_wrappers=1:nokey=1"), path};
    const StepResult r = co_await step.run(ffprobe, args);
    if (r.exitCode != 0)
        co_return -1.0;
    for (const QString &line : r.lines) {
        bool ok = false;
        const double d = line.trimmed().toDouble(&ok);
        // Text such as "N/A" does not parse and is passed over.
        if (ok && d >= 0)
            co_return d;
    }
    co_return -1.0;
}

bool MergeListJob::stopping() const
{
    return (stop && stop->ending()) || ProcessRunner::applicationTerminating();
}

// The allowance grows with the number of clips, since each one may add a small rounding error at
// its seam. For 3 clips it is 0.25 + 0.15 = 0.4 seconds, so a sum of 30 accepts about 29.6 to
// 30.4. A failed measurement, -1, does not match.
bool MergeListJob::DurationMatches(double output, double sum, int count)
{
    return output >= 0 && std::abs(output - sum) <= 0.25 + 0.05 * count;
}

QCoro::Task<MergeListJob::RunResult> MergeListJob::runFfmpeg(QString ffmpeg, QStringList args, QStringList *log,
                                                             QString logFile, bool byteOrderMark)
{
    RunResult r;
    log->append(QString());
    // Saved before ffmpeg starts, so that the command line is already in the file while the run
    // lasts.
    saveLog(logFile, *log, byteOrderMark);
    FfmpegStep step;
    step.stop = stop;
    // The lines reach the log through onLine, so the step need not collect them a second time.
    step.collectOutput = false;
    // Lines come only while the run lasts, and this frame waits for its end.
    step.onLine = [this, log, &r](const QString &line) -> void {
        if (pageShowing && pageShowing() && setCaption)
            setCaption(QStringLiteral("Zorvik X:") + line);
        // One such line makes the whole run count as failed, even if ffmpeg exits with 0.
        if (BatchConversion::IsFailureLine(line))
            r.failureLine = true;
        log->append(line);
    };
    const StepResult run = co_await step.run(ffmpeg, args);
    // A stop request counts even if the step itself ended normally, so a run that finished just
    // then is still reported as stopped.
    r.stopped = run.stopped || stopping();
    r.exitCode = run.exitCode;
    r.ok = !r.stopped && run.errorText.isEmpty() && run.exitCode == 0 && !r.failureLine;
    co_return r;
}

// The verdict and date are added before the save, so the log file and the log window show the same
// text. The verdict must be set before this is called.
void MergeListJob::finish(MergeListOutcome &outcome, const QString &doneCaption, const QString &logCaption,
                          const QString &logFile, bool byteOrderMark)
{
    if (pageShowing && pageShowing() && setCaption)
        setCaption(doneCaption + outcome.output);
    outcome.log << outcome.verdict << QString() << QStringLiteral("Date:") + NowText();
    saveLog(logFile, outcome.log, byteOrderMark);
    if (showLog)
        showLog(logCaption, outcome.log.join(u'\n'));
}

// Decides how the clips are joined, asking the user when they differ. The kind is set only when
// the clips match or the user confirms the new encoding; the other exits return the choice as it
// was constructed, after a notice where there is something to tell. The measured lengths and the
// plan travel in the choice, so concatenate need not probe the clips again.
QCoro::Task<MergeListJob::JoinChoice> MergeListJob::chooseJoin(MergeListRequest r, JoinOutput out,
                                                               MergeListOutcome *outcome)
{
    JoinChoice choice;
    JoinFormatCheck formats;
    formats.stop = stop;
    const JoinFormatResult same = co_await formats.run(r.ffmpeg, r.paths);
    if (same.stopped || ProcessRunner::applicationTerminating())
        co_return choice;
    if (!same.unreadable.isEmpty()) {
        ShowNotice(JoinFormatCheck::UnreadableText(same.unreadable), 2);
        co_return choice;
    }
    // The check ended without a stop or an unreadable file, yet not every clip was described. An
    // empty mismatch list would prove nothing then, so this must come before the test for a copy.
    if (!same.complete) {
        ShowNotice(QStringLiteral("FFmpeg 未能给出全部文件的音视频流信息, 无法确认能否合并, 合并已取消."), 2);
        co_return choice;
    }
    if (same.mismatches.isEmpty()) {
        choice.kind = JoinChoice::Copy;
        co_return choice;
    }

    // Clips of another format: joined only when encoded again to the first clip's format.
    const QString differ = JoinFormatCheck::MismatchText(r.paths, same.mismatches);
    // Set in advance so that each cancelling exit below carries the reason; only the user's
    // consent clears it.
    outcome->verdict = QStringLiteral("文件规格不同, 合并已取消.");
    if (!QFileInfo::exists(r.ffprobe)) {
        ShowNotice(differ + QStringLiteral("\r\n\r\n") + kNoFfprobe + QStringLiteral(" 无法重新编码, 合并已取消."), 2);
        co_return choice;
    }
    QList<JsonNode> probes;
    for (const QString &p : r.paths) {
        if (stopping())
            co_return choice;
        const Inspection inspected = co_await InspectFile(r.ffprobe, p, 0, stop.data());
        probes << JsonNode::fromJson(inspected.raw.toStdString());
        // A missing duration becomes -1. Plan refuses it only for a clip that needs generated
        // black or silence; otherwise the join goes on, and concatenate reports that the length
        // was not checked.
        choice.seconds << probes.last().text("format/duration", QStringLiteral("-1")).toDouble();
    }
    // Planned before the user is asked, because the question names the target format and a join
    // that cannot be planned should not be offered.
    choice.plan = JoinReencode::Plan(r.paths, probes, choice.seconds, out.container, out.path);
    if (!choice.plan.refusal.isEmpty()) {
        ShowNotice(differ + QStringLiteral("\r\n\r\n") + choice.plan.refusal, 2);
        co_return choice;
    }
    const QString question = differ + QStringLiteral("\r\n\r\n重新编码合并: 全部文件按第1个文件的规格 (") + choice.plan.target
                             + QStringLiteral(") 重新编码后合并, 每个文件只保留第一路视频和第一路音频, 需要较长时间."
                                              "\r\n取消: 不合并.");
    const int answer = RunDialog(QStringLiteral("合并前规格检查"), question,
                                 {QStringLiteral(R"({"Caption":"重新编码合并","ModalResult":1})"),
                                  QStringLiteral(R"({"Caption":"取消","ModalResult":2})")});
    if (answer == DialogOk) {
        choice.kind = JoinChoice::Reencode;
        outcome->verdict.clear();
    }
    co_return choice;
}

QCoro::Task<MergeListOutcome> MergeListJob::concatenate(MergeListRequest r)
{
    MergeListOutcome outcome;
    if (r.paths.size() < 2) {
        ShowNotice(QStringLiteral("至少需要2个及以上文件才可以合并"), 2);
        co_return outcome;
    }
    if (!QFileInfo::exists(r.ffmpeg)) {
        ShowNotice(kNoFfmpeg, 2);
        co_return outcome;
    }
    // The concat list holds one entry per line, so a line break in a name would split its entry.
    if (const QString bad = ConcatList::FirstUnlistable(r.paths); !bad.isEmpty()) {
        ShowNotice(QStringLiteral("文件名中含有换行符, 无法写入合并列表: ") + bad, 2);
        co_return outcome;
    }
    // The name is chosen before chooseJoin because the encoding plan already contains the output
    // path.
    const JoinOutput out = JoinOutputName::Choose(r.paths.first(), r.paths, r.mp4);
    if (out.path.isEmpty()) {
        ShowNotice(out.refusal, 2);
        co_return outcome;
    }

    // A stream copy is right only for clips of one format (see JoinFormatCheck).
    const JoinChoice choice = co_await chooseJoin(r, out, &outcome);
    if (choice.kind == JoinChoice::Cancel)
        co_return outcome;
    const bool reencode = choice.kind == JoinChoice::Reencode;

    // Set only after the choice, so a cancelled join reports no output path.
    outcome.output = out.path;
    for (const QString &p : r.paths)
        outcome.log << ConcatList::EntryLine(p);
    // Only the stream copy reads the list file; a new encoding names its inputs on the command
    // line.
    if (!reencode && !WriteTextFile(r.listFile, ConcatList::ListText(r.paths))) {
        ShowNotice(QStringLiteral("无法写入合并列表文件: ") + r.listFile, 2);
        co_return outcome;
    }

    // The inputs' lengths, to see afterwards that none was skipped.
    double sum = 0;
    // `known` stays true only while each length could be read. After the first failure the loop
    // ends, and `sum`, by then wrong, is not used.
    bool known = QFileInfo::exists(r.ffprobe);
    for (qsizetype i = 0; i < r.paths.size(); ++i) {
        if (!known || ProcessRunner::applicationTerminating())
            break;
        double d = 0;
        // chooseJoin has already read these lengths, in the order of r.paths.
        if (reencode)
            d = choice.seconds.at(i);
        else
            d = co_await ProbeDuration(r.ffprobe, r.paths.at(i), stop.data());
        known = d >= 0;
        sum += d;
    }

    if (stopping())
        co_return outcome;  // stopped before ffmpeg started: nothing written
    const QStringList args =
        reencode ? choice.plan.arguments : ConcatList::Arguments(r.listFile, out.container, out.path);
    outcome.log << (reencode ? QString(QStringLiteral("视频重新编码合并开始: ") + FfmpegStep::CommandLine(r.ffmpeg, args))
                             : QString(QStringLiteral("视频合并开始: ") + r.ffmpeg + u' '
                                       + ConcatList::ArgumentText(r.listFile, out.container, out.path)));
    if (started)
        started(QStringLiteral("文件合并后放至在: ") + out.path, out.path);
    outcome.started = true;
    const RunResult run = co_await runFfmpeg(r.ffmpeg, args, &outcome.log, r.logFile, false);
    // While the application is closing there is no verdict, no final log and no window; the
    // outcome goes back as it stands.
    if (ProcessRunner::applicationTerminating())
        co_return outcome;
    outcome.stopped = run.stopped;
    // A file that does not exist has size 0 as well, so the test below covers a missing output and
    // an empty one.
    const qint64 size = QFileInfo(out.path).size();
    const QString done = reencode ? QString(QStringLiteral("重新编码合并完成 (") + choice.plan.target + QStringLiteral("), "))
                                  : QStringLiteral("合并完成, ");
    // Tested first, because runFfmpeg never reports a stopped run as ok, and it would otherwise be
    // called a failure.
    if (run.stopped) {
        outcome.verdict = QStringLiteral("你已经中止了合并过程, 已写出的部分保留在: ") + out.path;
    } else if (!run.ok || size <= 0) {
        outcome.verdict = QStringLiteral("合并失败 (FFmpeg 退出代码 %1), 详细请查看上面的输出.").arg(run.exitCode);
    } else if (!known) {
        // ffmpeg succeeded but there is no sum to compare with, so the join counts as done and the
        // verdict says that the length was not checked.
        outcome.ok = true;
        outcome.verdict = (reencode ? done : QStringLiteral("合并完成 (")) + QStringLiteral("无法读取源文件时长, 未核对")
                          + (reencode ? QStringLiteral(": ") : QStringLiteral("): ")) + out.path;
    } else {
        const double length = co_await ProbeDuration(r.ffprobe, out.path, stop.data());
        QString fault;
        // Example: clips of 10 and 20 seconds allow a difference of 0.35, so a result of 20
        // seconds, with the first clip missing, is reported as a fault.
        if (!DurationMatches(length, sum, int(r.paths.size())))
            fault = QStringLiteral("合并结果时长 %1 秒, 与源文件合计 %2 秒不符, 可能有文件未被合并: ")
                        .arg(seconds(length), seconds(sum));
        // A new encoding must also have the planned streams and picture size. This is looked at
        // only when the length fits, so the verdict names one fault.
        if (fault.isEmpty() && reencode) {
            const Inspection inspected = co_await InspectFile(r.ffprobe, out.path, 0, stop.data());
            const QString bad = JoinReencode::CheckOutput(JsonNode::fromJson(inspected.raw.toStdString()), choice.plan);
            if (!bad.isEmpty())
                fault = bad + QStringLiteral(" 合并结果: ");
        }
        outcome.ok = fault.isEmpty();
        outcome.verdict = (outcome.ok ? done + QStringLiteral("时长 %1 秒 (源文件合计 %2 秒): ").arg(seconds(length), seconds(sum))
                                      : fault)
                          + out.path;
    }
    finish(outcome, QStringLiteral("Zorvik Concat完成:"), QStringLiteral("Concat日志"), r.logFile, false);
    co_return outcome;
}

// Merges subtitle files into the leading media file of the list. Unlike concatenate it accepts a
// single file and cannot do without ffprobe, since the command is composed from the leading file's
// streams.
QCoro::Task<MergeListOutcome> MergeListJob::mergeSubtitles(MergeListRequest r)
{
    MergeListOutcome outcome;
    if (r.paths.isEmpty()) {
        ShowNotice(QStringLiteral("至少需要1个及以上文件才可以合并"), 2);
        co_return outcome;
    }
    if (!QFileInfo::exists(r.ffmpeg)) {
        ShowNotice(kNoFfmpeg, 2);
        co_return outcome;
    }
    if (!SubtitleMerge::HasMediaEntry(r.paths)) {
        ShowNotice(QStringLiteral("列表中没有视频文件, 请增加一个视频文件后再合并字幕."), 2);
        co_return outcome;
    }
    if (!QFileInfo::exists(r.ffprobe)) {
        ShowNotice(kNoFfprobe, 2);
        co_return outcome;
    }
    // The ordered list, not r.paths, is used from here on: its first file gives the output its
    // name and is the one probed, and Compose receives the same order.
    const QStringList inputs = SubtitleMerge::OrderInputs(r.paths);
    const JoinOutput out = JoinOutputName::Choose(inputs.first(), inputs, r.mp4);
    if (out.path.isEmpty()) {
        ShowNotice(out.refusal, 2);
        co_return outcome;
    }
    outcome.output = out.path;

    const Inspection inspected = co_await InspectFile(r.ffprobe, inputs.first(), 0, stop.data());
    // A stop during the probe returns before the command is composed, with the output path set but
    // `started` still false.
    if (stopping())
        co_return outcome;
    const JsonNode probe = JsonNode::fromJson(inspected.raw.toStdString());
    const JsonNode *streams = probe.find("streams");
    SubtitleMergeOptions o;
    o.keepOld = r.keepOld;
    o.textMode = r.textMode;
    o.mp4 = r.mp4;
    o.threads = r.threads;
    // A probe without streams is passed on as an empty array, so Compose is called in either case.
    const SubtitleMergeCommand command =
        SubtitleMerge::Compose(inputs, streams ? *streams : JsonNode::array(), o, out.path, out.container);

    outcome.log << QStringLiteral(" 视频字幕合并开始: ") + r.ffmpeg + u' ' + command.text;
    if (started)
        started(QStringLiteral("视频字幕合并后放至: ") + out.path, out.path);
    outcome.started = true;
    // The last argument gives this log a UTF-8 byte order mark, which the concat log does not get;
    // finish below must be passed the same value, as it rewrites the whole file.
    const RunResult run = co_await runFfmpeg(r.ffmpeg, command.arguments, &outcome.log, r.logFile, true);
    if (ProcessRunner::applicationTerminating())
        co_return outcome;
    outcome.stopped = run.stopped;
    if (run.stopped) {
        outcome.verdict = QStringLiteral("你已经中止了字幕合并, 已写出的部分保留在: ") + out.path;
    } else if (!run.ok || QFileInfo(out.path).size() <= 0) {
        outcome.verdict = QStringLiteral("字幕合并失败 (FFmpeg 退出代码 %1), 详细请查看上面的输出.").arg(run.exitCode);
    } else {
        outcome.ok = true;
        outcome.verdict = QStringLiteral("字幕合并完成: ") + out.path;
    }
    finish(outcome, QStringLiteral("Zorvik 合并完成:"), QStringLiteral("合并日志"), r.logFile, true);
    co_return outcome;
}

} // namespace media
