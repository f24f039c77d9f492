/*
 * Cuts a time span out of a media file by encoding its sound and pictures again, and accepts the
 * piece only after probing it. Plan turns the source's probe into up to two ffmpeg commands, one
 * that cuts the subtitles into a file of their own and one that makes the piece and copies those
 * subtitles in. The run method carries them out in that order inside a temporary folder beside the
 * source, and plans again without subtitles when the first command yields none. CheckPiece then
 * compares the result with the stream counts, length and tolerance stored in the plan, and only a
 * piece that passes is renamed into the source's folder.
 */
#include "timecut.h"

#include "common/json/jsontree.h"
#include "media/ffmpegstep.h"
#include "media/mediainspection.h"
#include "media/samecodecencoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace media {

// Returns -1 for text that does not fit, which no valid time can give. "00:01:02.5" gives 0 + 60 +
// 2.5 = 62.5; "0:75:00" fails because minutes and seconds stop at 59.
double CutTimeSeconds(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3}):([0-5]?\\d):([0-5]?\\d(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toInt() * 3600.0 + m.captured(2).toInt() * 60.0 + m.captured(3).toDouble();
}

// An empty result means the times can be used. Equal times are refused too, since the span would
// have no length.
QString CheckCutTimes(const QString &start, const QString &end)
{
    const double a = CutTimeSeconds(start);
    const double b = CutTimeSeconds(end);
    if (a < 0 || b < 0)
        return QStringLiteral("时间格式错误, 请按 时:分:秒 或 时:分:秒.小数 输入, 例如 00:01:02.5");
    if (a >= b)
        return QStringLiteral("起始时间必须早于结束时间!");
    return {};
}

QString FreePath(const QString &path)
{
    const auto taken = [](const QString &p) {
        const QFileInfo fi(p);
        // exists() follows a link and is false for one whose target is gone, so the link itself is
        // tested as well.
        return fi.exists() || fi.isSymLink();
    };
    if (!taken(path))
        return path;
    const QFileInfo fi(path);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 belongs to the stem: ".notes" becomes ".notes (2)", while "clip.mkv"
    // becomes "clip (2).mkv".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString p = fi.dir().filePath(stem + QStringLiteral(" (%1)").arg(n) + ext);
        if (!taken(p))
            return p;
    }
}

// Where ffmpeg reads a file name as a number pattern, a literal percent sign has to be doubled:
// "50%.png" becomes "50%%.png".
QString EscapePattern(const QString &path)
{
    QString p = path;
    return p.replace(u'%', QStringLiteral("%%"));
}

namespace {

// Two decimals, for messages only; the times given to ffmpeg are written with six.
QString secondsText(double s)
{
    return QString::number(s, 'f', 2);
}

// Seconds of one frame at the stream's rate ("25/1"); 0 when unknown.
double frameSeconds(const JsonNode &stream)
{
    // A rate of "0/0" or a missing one fails the test below and the next name is tried. "25/1"
    // gives 1 / 25 = 0.04 seconds.
    for (const char *name : {"avg_frame_rate", "r_frame_rate"}) {
        const QStringList parts = stream.text(name).split(u'/');
        const double num = parts.value(0).toDouble();
        const double den = parts.size() > 1 ? parts.at(1).toDouble() : 1.0;
        if (num > 0 && den > 0)
            return den / num;
    }
    return 0;
}

// Seconds a stream lasts: its duration, or its DURATION tag (Matroska); -1 when unknown.
double streamSeconds(const JsonNode &stream)
{
    bool known = false;
    const double d = stream.text("duration").toDouble(&known);
    if (known)
        return d;
    // Hours have no digit limit here, unlike in the times a user types. A tag of
    // "00:01:02.500000000" gives 62.5.
    static const QRegularExpression hms(QStringLiteral("^(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)$"));
    for (const char *tag : {"tags/DURATION", "tags/duration"}) {
        const QRegularExpressionMatch m = hms.match(stream.text(tag).trimmed());
        if (m.hasMatch())
            return m.captured(1).toInt() * 3600.0 + m.captured(2).toInt() * 60.0 + m.captured(3).toDouble();
    }
    return -1;
}

// A plan with a non-empty refusal carries no commands, so callers have to test the refusal first.
TimeCutPlan refused(const QString &reason)
{
    TimeCutPlan plan;
    plan.refusal = reason;
    return plan;
}

bool isCover(const JsonNode &stream)
{
    return stream.integer("disposition/attached_pic") == 1;
}

// The sound and pictures of a file as ffprobe describes them. They decide a piece's
// start and length: a subtitle event may reach past its end.
struct Measured
{
    // Stays false when the probe has no stream array, which separates an unreadable file from one
    // without sound or pictures.
    bool readable = false;
    int videos = 0;
    int audios = 0;
    double length = -1;  // the longest stream; -1 when unknown
    double start = 0;    // the start furthest from 0
};

// Covers, subtitles and attachments are skipped before the length and start are taken, so only
// real video and audio count.
Measured measure(const JsonNode &probe)
{
    Measured m;
    const JsonNode *streams = probe.find("streams");
    if (!streams || !streams->isArray())
        return m;
    m.readable = true;
    for (int i = 0; i < streams->size(); ++i) {
        const JsonNode &s = streams->at(i);
        const QString type = s.text("codec_type");
        if (type == u"video" && !isCover(s))
            ++m.videos;
        else if (type == u"audio")
            ++m.audios;
        else
            continue;
        // An unknown length is -1 and so cannot lower one already found.
        m.length = std::max(m.length, streamSeconds(s));
        const double first = s.text("start_time").toDouble();
        // Compared by size but stored with its sign, so a start of -0.5 outweighs one of 0.2.
        if (std::abs(first) > std::abs(m.start))
            m.start = first;
    }
    // The container's duration is used only when no video or audio stream told its own.
    if (m.length < 0) {
        bool known = false;
        const double d = probe.text("format/duration").toDouble(&known);
        if (known)
            m.length = d;
    }
    return m;
}

// The parameters are taken by value because the coroutine still needs them after it has been
// suspended, when a caller's temporaries may be gone.
QCoro::Task<JsonNode> probeFile(QString ffprobe, QString path, QPointer<QObject> owner)
{
    const Inspection inspected = co_await InspectFile(ffprobe, path, 0, owner);
    co_return JsonNode::fromJson(inspected.raw.toStdString());
}

// One ffmpeg run of a cut: its command and output go into `out`; true when it exited with 0.
QCoro::Task<bool> runCutStep(FfmpegStep *step, QString ffmpeg, QStringList args, TimeCutOutcome *out)
{
    // Noted before the run, so the command is on record even when ffmpeg fails. Both steps of a
    // cut append to the same outcome, which, like `step`, must stay alive until the run ends.
    out->commandLine += (out->commandLine.isEmpty() ? QString() : QStringLiteral("\r\n"))
                        + FfmpegStep::CommandLine(ffmpeg, args);
    const StepResult r = co_await step->run(ffmpeg, args);
    out->output += (out->output.isEmpty() ? QString() : QStringLiteral("\r\n")) + r.output;
    if (r.exitCode != 0)
        out->failure = QStringLiteral("FFmpeg 未能切割 (退出代码 %1).").arg(r.exitCode);
    co_return r.exitCode == 0;
}

} // namespace

// Walks the streams twice: first to learn which extra inputs are needed, as that fixes the input
// numbers, then to write one map per stream. It runs nothing and writes no file, so it can be
// called again with an empty `subtitles` to get the same cut without them.
TimeCutPlan TimeCut::Plan(const JsonNode &probe, const QString &source, const QString &start, const QString &end,
                          const QString &output, const QString &subtitles)
{
    if (const QString wrong = CheckCutTimes(start, end); !wrong.isEmpty())
        return refused(wrong);
    const double a = CutTimeSeconds(start);
    const double b = CutTimeSeconds(end);
    const JsonNode *streams = probe.find("streams");
    if (!streams || !streams->isArray() || streams->isEmpty())
        return refused(QStringLiteral("无法读取文件的音视频流, 不能切割: ") + source);
    const double duration = probe.text("format/duration").toDouble();
    // A missing duration reads as 0 and skips this test. The extra thousandth allows for rounding
    // when the end is typed as the file's full length.
    if (duration > 0 && b > duration + 0.001)
        return refused(QStringLiteral("结束时间 %1 超出了文件的长度 (%2 秒), 请重新输入.").arg(end.trimmed(), secondsText(duration)));
    TimeCutPlan plan;
    const QString from = QString::number(a, 'f', 6);
    const QString length = QString::number(b - a, 'f', 6);
    // Without an extension ffmpeg cannot tell the container: the source's own.
    QStringList container;
    // The format name can list several names separated by commas; "matroska,webm" gives
    // "matroska".
    if (QFileInfo(output).suffix().isEmpty())
        container << QStringLiteral("-f") << probe.text("format/format_name").section(u',', 0, 0);

    // Inputs: the source from the key frame before `a`; the subtitles cut beforehand;
    // the source from its start for the cover pictures, whose single packet lies at 0.
    bool anySubtitle = false;
    bool anyCover = false;
    for (int i = 0; i < streams->size(); ++i) {
        const JsonNode &s = streams->at(i);
        const QString type = s.text("codec_type");
        // Only whether the stream can be encoded matters in this pass, so the position given is a
        // plain 0.
        anySubtitle = anySubtitle || (type == u"subtitle" && SameCodecEncoder::For(s, 0).possible && !subtitles.isEmpty());
        anyCover = anyCover || (type == u"video" && isCover(s));
    }
    const QString subtitleInput = QStringLiteral("1:");
    // The source is input 0 and the cut subtitles, if there are some, input 1. The second opening
    // of the source for covers comes last, so its number depends on them.
    const QString coverInput = anySubtitle ? QStringLiteral("2:") : QStringLiteral("1:");

    // Seeking before the input decodes from the key frame before `a` and drops what
    // lies before it: with sound and pictures encoded again, they start at `a` exactly.
    plan.arguments = {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                      QStringLiteral("-ss"), from, QStringLiteral("-i"), source};
    if (anySubtitle) {
        // Cut by reading up to the span (an output seek drops the events before it and
        // moves the rest), then copied into the piece.
        plan.subtitleArguments = {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                                  QStringLiteral("-i"), source, QStringLiteral("-ss"), from, QStringLiteral("-t"), length};
        plan.arguments << QStringLiteral("-i") << subtitles;
    }
    if (anyCover)
        plan.arguments << QStringLiteral("-i") << source;
    QStringList maps;
    // Number of the next output stream. Each mapped stream has to raise it by one, or the codec
    // options of later streams would land on the wrong stream.
    int out = 0;
    int subtitleCount = 0;
    double frame = 0;
    const auto copy = [&](const QString &map) {
        maps << QStringLiteral("-map") << map << QStringLiteral("-c:") + QString::number(out++) << QStringLiteral("copy");
    };
    for (int i = 0; i < streams->size(); ++i) {
        const JsonNode &s = streams->at(i);
        const QString type = s.text("codec_type");
        const QString index = s.text("index");
        const QString label = u'#' + index + u' ' + type + u' ' + s.text("codec_name");
        if (type == u"video" && isCover(s)) {
            copy(coverInput + index);
            continue;
        }
        if (type == u"attachment") {
            copy(QStringLiteral("0:") + index);  // an attached font has no time
            continue;
        }
        if (type == u"subtitle") {
            // Numbered by `subtitleCount`, not `out`, because these arguments belong to the
            // subtitle file, which has its own stream numbers. Subtitles at source indexes 2 and 4
            // become streams 0 and 1 there and are copied into the piece as 1:0 and 1:1.
            const StreamEncoding e = SameCodecEncoder::For(s, subtitleCount);
            if (!e.possible) {
                plan.leftOut << label;
                continue;
            }
            // This subtitle could be encoded, so the first pass can only have left it out because
            // no subtitle path was given. It is listed apart from those that cannot be encoded,
            // and the summary gives a different reason for each list.
            if (!anySubtitle) {
                plan.withoutEvents << label;
                continue;
            }
            plan.subtitleArguments << QStringLiteral("-map") << QStringLiteral("0:") + index << e.arguments;
            copy(subtitleInput + QString::number(subtitleCount++));
            continue;
        }
        const StreamEncoding e = SameCodecEncoder::For(s, out);
        if (!e.possible) {
            // Losing sound or pictures would spoil the piece, so the whole cut is refused; a
            // stream of another kind is only left out and reported.
            if (type == u"video" || type == u"audio")
                return refused(QStringLiteral("无法重新编码 ") + label + QStringLiteral(" 流, 不能精确切割: ") + source);
            plan.leftOut << label;
            continue;
        }
        maps << QStringLiteral("-map") << QStringLiteral("0:") + index << e.arguments;
        ++out;
        if (type == u"video") {
            ++plan.videoStreams;
            // The longest frame among the video streams, as the last one may run past the end of
            // the span by that much.
            frame = std::max(frame, frameSeconds(s));
        } else if (type == u"audio") {
            ++plan.audioStreams;
        }
    }
    // Covers are not counted, so a file with nothing but a cover picture is refused here.
    if (plan.videoStreams + plan.audioStreams == 0)
        return refused(QStringLiteral("文件中没有可切割的音视频流: ") + source);
    // Without subtitles the argument list stays empty, which tells the run method to skip the
    // subtitle step.
    if (anySubtitle)
        plan.subtitleArguments << container << subtitles;
    // Placed after the last input, -t limits the output; in front of an input it would limit how
    // much of that input is read.
    plan.arguments << QStringLiteral("-t") << length << maps << container << output;
    plan.length = b - a;
    // Encoders add a few hundredths (priming, the last frame's length).
    plan.tolerance = 0.1 + frame;
    return plan;
}

// Returns an empty text when the piece is accepted, otherwise the first fault found. The unknown
// length of -1 is caught before the comparison, where it would pass for a real number. With a 10
// second span and a tolerance of 0.14, a piece of 10.1 seconds passes and one of 10.2 does not.
QString TimeCut::CheckPiece(const JsonNode &probe, const TimeCutPlan &plan)
{
    const Measured m = measure(probe);
    if (!m.readable)
        return QStringLiteral("FFprobe 无法读取切割结果.");
    if (m.videos < plan.videoStreams || m.audios < plan.audioStreams)
        return QStringLiteral("切割结果缺少音视频流 (视频流 %1/%2, 音频流 %3/%4).")
            .arg(m.videos)
            .arg(plan.videoStreams)
            .arg(m.audios)
            .arg(plan.audioStreams);
    if (m.length < 0)
        return QStringLiteral("FFprobe 无法读取切割结果的时长.");
    if (std::abs(m.length - plan.length) > plan.tolerance)
        return QStringLiteral("切割结果时长 %1 秒, 与所选时段的 %2 秒不符.").arg(secondsText(m.length), secondsText(plan.length));
    if (std::abs(m.start) > plan.tolerance)
        return QStringLiteral("切割结果从 %1 秒开始, 而不是从所选时段的开头开始.").arg(secondsText(m.start));
    return {};
}

// Gives the measured length of the piece rather than the planned one, followed by the streams that
// did not make it into the piece.
QString TimeCut::Summary(const JsonNode &probe, const TimeCutPlan &plan, const QString &start, const QString &end)
{
    QString text = QStringLiteral("时长 %1 秒 (%2 - %3), 已按原编码格式重新编码以精确切割.")
                       .arg(secondsText(measure(probe).length), start.trimmed(), end.trimmed());
    if (!plan.withoutEvents.isEmpty())
        text += QStringLiteral("\r\n所选时段内没有字幕: ") + plan.withoutEvents.join(QStringLiteral(", "));
    if (!plan.leftOut.isEmpty())
        text += QStringLiteral("\r\n无法重新编码, 未保留的流: ") + plan.leftOut.join(QStringLiteral(", "));
    return text;
}

// A refusal is set before ffmpeg has run, a failure once it has been started; `piece` is filled
// only after the final rename. The object's own members are read between the suspensions, so it
// has to outlive the task.
QCoro::Task<TimeCutOutcome> TimeCut::run(QString ffmpeg, QString ffprobe, QString source, QString start, QString end)
{
    TimeCutOutcome out;
    out.refusal = CheckCutTimes(start, end);
    if (!out.refusal.isEmpty())
        co_return out;
    const QFileInfo fi(source);
    if (!fi.isFile()) {
        out.refusal = QStringLiteral("文件不存在: ") + source;
        co_return out;
    }
    if (!QFileInfo::exists(ffprobe)) {
        out.refusal = QStringLiteral("FFprobe.exe 文件不存在, 请修改配置!");
        co_return out;
    }
    const QString folder = fi.absolutePath();
    // Only the last suffix is cut off: "a.b.MKV" gives the base "a.b" and the extension ".mkv",
    // and the piece is named "_a.b_1.mkv".
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : u'.' + fi.suffix().toLower();
    // Made beside the source so that the finished piece can be moved by a rename on the same
    // volume instead of a copy. It lives until this coroutine ends, as every step works inside it.
    const WorkFolder work(folder + QStringLiteral("/.zorvik-cut-XXXXXX"), owner.data());
    if (!work.isValid()) {
        out.refusal = QStringLiteral("无法在文件所在目录创建临时目录: ") + folder;
        co_return out;
    }
    const QString made = work.path() + QStringLiteral("/_1") + ext;
    const QString subtitles = work.path() + QStringLiteral("/_subtitles") + ext;
    const JsonNode probe = co_await probeFile(ffprobe, fi.absoluteFilePath(), owner);
    // Planned with the subtitle path before that file exists; the first ffmpeg run below writes
    // it.
    TimeCutPlan plan = Plan(probe, fi.absoluteFilePath(), start, end, made, subtitles);
    if (!plan.refusal.isEmpty()) {
        out.refusal = plan.refusal;
        co_return out;
    }
    FfmpegStep step;
    step.onLine = onLine;
    step.owner = owner;
    if (!plan.subtitleArguments.isEmpty()) {
        if (!co_await runCutStep(&step, ffmpeg, plan.subtitleArguments, &out))
            co_return out;
        // A span without a single subtitle event leaves a file without packets, which
        // Matroska cannot even read back: the piece goes without subtitles, and says so.
        const JsonNode cutProbe = co_await probeFile(ffprobe, subtitles, owner);
        const JsonNode *cut = cutProbe.find("streams");
        // The new plan has no subtitle input, so the covers move from input 2 to input 1, and the
        // subtitles are listed as having no events in the span.
        if (!cut || cut->isEmpty())
            plan = Plan(probe, fi.absoluteFilePath(), start, end, made, QString());
    }
    if (!co_await runCutStep(&step, ffmpeg, plan.arguments, &out))
        co_return out;
    // An exit code of 0 does not prove that something was written; a missing file also has size 0
    // here.
    if (QFileInfo(made).size() <= 0) {
        out.failure = QStringLiteral("FFmpeg 未写出切割结果.");
        co_return out;
    }
    const JsonNode piece = co_await probeFile(ffprobe, made, owner);
    out.failure = CheckPiece(piece, plan);
    if (!out.failure.isEmpty())
        co_return out;  // the work folder and what ffmpeg made in it go
    // The free name is looked for only now, so a file that appeared during the long encoding is
    // taken into account.
    const QString target = FreePath(folder + QStringLiteral("/_") + base + QStringLiteral("_1") + ext);
    // QFile::rename does not overwrite: if the name has been taken in the meantime, it fails and
    // the other file stays as it is.
    if (!QFile::rename(made, target)) {
        out.failure = QStringLiteral("无法移动到: ") + target;
        co_return out;
    }
    out.piece = target;
    out.summary = Summary(piece, plan, start, end);
    co_return out;
}

} // namespace media
