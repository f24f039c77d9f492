/*
 * Turns ffprobe's JSON into plain stream records and judges a conversion by comparing those of
 * source and output. ProbeMedia runs the tool and hands its text to ReadProbedMedia; the selecting
 * methods of ProbedMedia then supply the lengths and stream lists that IncompleteReason and
 * AudioChanges take. Unknown lengths are -1 and unknown channel counts or rates are 0, and the
 * comparisons rely on these marks.
 */
#include "conversioncheck.h"

#include "media/conversionlog.h"
#include "media/ffmpegstep.h"
#include "media/mediainspection.h"

#include <QFileInfo>

#include <algorithm>

namespace media {

namespace {

// A duration member: seconds as a decimal text, or "h:mm:ss.fraction" in a DURATION tag.
double secondsOf(const JsonNode &stream)
{
    if (const JsonNode *d = stream.find("duration")) {
        bool ok = false;
        const double s = d->toString().toDouble(&ok);
        if (ok && s >= 0)
            return s;
    }
    // Reached when the member is absent, negative or no number. ElapsedSeconds gives 0 for
    // unreadable text, so a zero tag also counts as unknown; "00:01:30.500" gives 90.5.
    const double tagged = ElapsedSeconds(stream.text("tags/DURATION"));
    return tagged > 0 ? tagged : -1;
}

QString secondsText(double s)
{
    return QString::number(s, 'f', 2);
}

} // namespace

QList<ProbedStream> ProbedMedia::mapped(const QList<int> &indices, const QString &type) const
{
    QList<ProbedStream> out;
    // The outer loop runs over the indices, so the result follows the mapping and not the file.
    // AudioChanges pairs streams by position and depends on that order.
    for (const int i : indices)
        for (const ProbedStream &s : streams)
            if (s.index == i && s.type == type)
                out << s;
    return out;
}

QList<ProbedStream> ProbedMedia::ofType(const QString &type) const
{
    QList<ProbedStream> out;
    for (const ProbedStream &s : streams)
        if (s.type == type)
            out << s;
    return out;
}

double ProbedMedia::playedSeconds(const QList<ProbedStream> &list) const
{
    // Starting at -1 lets streams of unknown length drop out, while a known length of 0 still wins
    // over the container's duration.
    double longest = -1;
    for (const ProbedStream &s : list)
        if ((s.type == u"audio" || s.type == u"video") && !s.cover)
            longest = std::max(longest, s.seconds);
    return longest >= 0 ? longest : formatSeconds;
}

ProbedMedia ReadProbedMedia(const JsonNode &probe)
{
    ProbedMedia m;
    const JsonNode *streams = probe.find("streams");
    if (!streams || !streams->isArray())
        return m;
    // Set once a streams array is found, even an empty one; this tells a described file from a
    // failed probe.
    m.read = true;
    bool ok = false;
    const double format = probe.text("format/duration").toDouble(&ok);
    m.formatSeconds = ok && format >= 0 ? format : -1;
    for (int i = 0; i < streams->size(); ++i) {
        const JsonNode &s = streams->at(i);
        ProbedStream p;
        p.index = int(s.integer("index", -1));
        p.type = s.text("codec_type");
        p.cover = s.integer("disposition/attached_pic") == 1;
        p.seconds = secondsOf(s);
        p.channels = int(s.integer("channels"));
        p.sampleRate = int(s.integer("sample_rate"));
        m.streams << p;
    }
    return m;
}

// The parameters are taken by value because the coroutine uses them across a suspension, when a
// caller's temporaries may be gone. Each failure returns a result whose read is false.
QCoro::Task<ProbedMedia> ProbeMedia(QString ffprobe, QString path, QPointer<QObject> owner)
{
    if (ffprobe.isEmpty() || !QFileInfo(ffprobe).isFile())
        co_return ProbedMedia{};
    FfmpegStep step;
    step.owner = owner;
    const StepResult r = co_await step.run(ffprobe, ProbeArguments(path));
    if (r.exitCode != 0)
        co_return ProbedMedia{};
    co_return ReadProbedMedia(JsonNode::fromJson(r.output.toStdString()));
}

bool IsPrematureEndLine(const QString &line)
{
    // matroska: "File ended prematurely"; mov: "stream 1, offset 0x...: partial file".
    return line.contains(QLatin1String("File ended prematurely")) || line.contains(QLatin1String(": partial file"));
}

double LengthTolerance(double sourceSeconds)
{
    // The two limits meet at 100 s: a 60 s source may lose 0.5 s, a 600 s source 3 s.
    return std::max(0.5, sourceSeconds * 0.005);
}

QString IncompleteReason(double sourceSeconds, double outputSeconds, const QString &prematureLine)
{
    const QString said = prematureLine.isEmpty() ? QString() : QStringLiteral(" (ffmpeg: ") + prematureLine.trimmed() + u')';
    if (sourceSeconds > 0 && outputSeconds < 0)
        return QStringLiteral("转换结果无法核对: 读不出输出文件的时长") + said;
    // For a 100 s source the limit is 99.5: an output of 99.5 s passes, one of 99.4 s is reported.
    // The length tests come first because their text carries the figures; ffmpeg's own line is
    // only appended.
    if (sourceSeconds > 0 && outputSeconds < sourceSeconds - LengthTolerance(sourceSeconds))
        return QStringLiteral("转换不完整: 输出时长 ") + secondsText(outputSeconds) + QStringLiteral(" 秒, 源文件时长 ")
               + secondsText(sourceSeconds) + QStringLiteral(" 秒") + said;
    // An early end reported by ffmpeg is enough on its own, even when the length is within
    // tolerance.
    if (!prematureLine.isEmpty())
        return QStringLiteral("转换不完整: 源文件提前结束") + said;
    return {};
}

QStringList AudioChanges(const QList<ProbedStream> &source, const QList<ProbedStream> &output, int requestedRate)
{
    QStringList changes;
    // Stops at the shorter list, so streams without a partner are not mentioned.
    for (int i = 0; i < source.size() && i < output.size(); ++i) {
        const ProbedStream &from = source.at(i);
        const ProbedStream &to = output.at(i);
        QStringList parts;
        if (from.channels > 0 && to.channels > 0 && from.channels != to.channels)
            parts << QStringLiteral("声道 %1→%2").arg(from.channels).arg(to.channels);
        const bool notAsked = requestedRate > 0 && to.sampleRate > 0 && to.sampleRate != requestedRate;
        QString rate;
        // With 48000 in and out but 96000 requested, nothing changed, yet the second branch still
        // names the rate so that the remark below has something to follow.
        if (from.sampleRate > 0 && to.sampleRate > 0 && from.sampleRate != to.sampleRate)
            rate = QStringLiteral("采样率 %1→%2 Hz").arg(from.sampleRate).arg(to.sampleRate);
        else if (notAsked)
            rate = QStringLiteral("采样率 %1 Hz").arg(to.sampleRate);
        if (notAsked)
            rate += QStringLiteral(" (要求 %1 Hz, 编码器不支持)").arg(requestedRate);
        if (!rate.isEmpty())
            parts << rate;
        // The number shown is the stream's index in the source file, not its place in the list.
        if (!parts.isEmpty())
            changes << QStringLiteral("音频#%1: ").arg(from.index) + parts.join(QStringLiteral(", "));
    }
    return changes;
}

} // namespace media
