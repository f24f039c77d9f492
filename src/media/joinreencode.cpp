/*
 * Turns ffprobe's description of each clip into one ffmpeg command that decodes all clips,
 * converts them to the first clip's format and encodes them once. Plan reads the target format
 * from the first probe, writes one filter chain per clip and stream kind, joins the chains with
 * concat, and adds the encoder arguments. A problem on the way ends in a plan whose refusal is
 * set, so callers must test that before using the arguments. After the run, CheckOutput compares a
 * probe of the result with the same plan.
 */
#include "joinreencode.h"

#include "media/samecodecencoder.h"

#include <QFileInfo>

namespace media {

namespace {

// The first stream of that kind that is not a cover picture; nullptr when none.
const JsonNode *firstStream(const JsonNode &probe, const QString &kind)
{
    // The result points into `probe`, which must outlive it. Cover pictures are skipped because
    // ffprobe lists them as video streams too.
    const JsonNode *streams = probe.find("streams");
    for (int i = 0; streams && i < streams->size(); ++i) {
        const JsonNode &s = streams->at(i);
        if (s.text("codec_type") == kind && s.integer("disposition/attached_pic") != 1)
            return &s;
    }
    return nullptr;
}

// A rate "num/den" that is usable; empty when it is 0/0 or missing.
QString usableRate(const QString &rate)
{
    const QStringList parts = rate.split(u'/');
    // The fraction is returned as text, so 30000/1001 reaches the fps filter without rounding.
    return parts.size() == 2 && parts.at(0).toDouble() > 0 && parts.at(1).toDouble() > 0 ? rate : QString();
}

QString number(double seconds)
{
    // Fixed notation keeps exponents out of the filter text: 0.00001 becomes "0.000010".
    return QString::number(seconds, 'f', 6);
}

} // namespace

JoinReencodePlan JoinReencode::Plan(const QStringList &paths, const QList<JsonNode> &probes, const QList<double> &seconds,
                                    const QString &container, const QString &output)
{
    JoinReencodePlan plan;
    // The three lists are read with one index below, so their lengths must agree.
    if (paths.isEmpty() || probes.size() != paths.size() || seconds.size() != paths.size()) {
        plan.refusal = QStringLiteral("无法读取文件信息, 不能重新编码合并.");
        return plan;
    }
    const JsonNode *video = firstStream(probes.first(), QStringLiteral("video"));
    const JsonNode *audio = firstStream(probes.first(), QStringLiteral("audio"));
    if (!video && !audio) {
        plan.refusal = QStringLiteral("第1个文件没有音视频流, 不能重新编码合并: ") + paths.first();
        return plan;
    }
    // The first clip also decides which kinds the output has: if it holds only audio, the pictures
    // of later clips are left out.
    plan.video = video != nullptr;
    plan.audio = audio != nullptr;

    // The first clip's format.
    QString size, sar, rate, pixels, sampleRate, layout;
    QStringList target;
    if (video) {
        plan.width = int(video->integer("width"));
        plan.height = int(video->integer("height"));
        size = QStringLiteral("%1x%2").arg(plan.width).arg(plan.height);
        sar = video->text("sample_aspect_ratio");
        // A colon separates filter options, so "4:3" is written as "4/3". An unknown aspect,
        // missing or "0:1", counts as square pixels.
        sar = sar.isEmpty() || sar.startsWith(u'0') ? QStringLiteral("1/1") : sar.replace(u':', u'/');
        // The average rate is preferred; r_frame_rate steps in when the average is 0/0 or missing.
        rate = usableRate(video->text("avg_frame_rate"));
        if (rate.isEmpty())
            rate = usableRate(video->text("r_frame_rate"));
        pixels = video->text("pix_fmt");
        if (plan.width <= 0 || plan.height <= 0 || rate.isEmpty() || pixels.isEmpty()) {
            plan.refusal = QStringLiteral("无法读取第1个文件的视频规格, 不能重新编码合并: ") + paths.first();
            return plan;
        }
        target << QStringLiteral("视频 ") + video->text("codec_name") + u' ' + size + u' ' + rate + QStringLiteral(" fps");
    }
    if (audio) {
        sampleRate = audio->text("sample_rate");
        layout = audio->text("channel_layout");
        // Without a named layout the channel count is used in ffmpeg's short form, so 6 channels
        // give "6c".
        if (layout.isEmpty() && audio->integer("channels") > 0)
            layout = QString::number(audio->integer("channels")) + u'c';
        if (sampleRate.toInt() <= 0 || layout.isEmpty()) {
            plan.refusal = QStringLiteral("无法读取第1个文件的音频规格, 不能重新编码合并: ") + paths.first();
            return plan;
        }
        target << QStringLiteral("音频 ") + audio->text("codec_name") + u' ' + sampleRate + QStringLiteral(" Hz ") + layout;
    }
    plan.target = target.join(QStringLiteral(", "));

    // Each clip brought to that format, from time 0; black or silence where it has none.
    QStringList graph;
    QString joined;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString n = QString::number(i);
        const JsonNode *v = firstStream(probes.at(i), QStringLiteral("video"));
        const JsonNode *a = firstStream(probes.at(i), QStringLiteral("audio"));
        // The length matters only where black or silence must be generated, since it sets where
        // the generated stream ends. A clip with its own streams passes with an unknown length.
        if (((video && !v) || (audio && !a)) && seconds.at(i) <= 0) {
            plan.refusal = QStringLiteral("无法读取文件的时长, 不能重新编码合并: ") + paths.at(i);
            return plan;
        }
        if (video) {
            // Example for a 1920x1080 target: a 1280x960 clip with square pixels is scaled to
            // 1440x1080, then padded with (1920-1440)/2 = 240 black pixels on each side. setpts
            // restarts the clip at 0, which concat requires of its segments.
            if (v)
                graph << QStringLiteral("[%1:%2]scale=%3:%4:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                                        "pad=%3:%4:(ow-iw)/2:(oh-ih)/2,setsar=%5,fps=%6,format=%7,setpts=PTS-STARTPTS[v%1]")
                             .arg(n, v->text("index"), QString::number(plan.width), QString::number(plan.height), sar,
                                  rate, pixels);
            else
                graph << QStringLiteral("color=c=black:s=%1:r=%2:d=%3,format=%4,setsar=%5[v%6]")
                             .arg(size, rate, number(seconds.at(i)), pixels, sar, n);
            // concat expects its inputs clip by clip, with video before audio in each, so the
            // labels are collected in exactly this order.
            joined += QStringLiteral("[v%1]").arg(n);
        }
        if (audio) {
            if (a)
                graph << QStringLiteral("[%1:%2]aresample=%3,aformat=sample_rates=%3:channel_layouts=%4,"
                                        "asetpts=PTS-STARTPTS[a%1]")
                             .arg(n, a->text("index"), sampleRate, layout);
            else
                graph << QStringLiteral("anullsrc=r=%1:cl=%2,atrim=duration=%3[a%4]")
                             .arg(sampleRate, layout, number(seconds.at(i)), n);
            joined += QStringLiteral("[a%1]").arg(n);
        }
    }
    // Two clips with both kinds end in "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]".
    graph << joined + QStringLiteral("concat=n=%1:v=%2:a=%3").arg(paths.size()).arg(video ? 1 : 0).arg(audio ? 1 : 0)
                 + (video ? QStringLiteral("[v]") : QString()) + (audio ? QStringLiteral("[a]") : QString());

    // Nobody can answer ffmpeg here: -y settles the overwrite question in advance, and -nostdin
    // keeps it from reading standard input.
    plan.arguments = {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-hide_banner")};
    // The order of the -i arguments gives the input numbers that the labels "[n:index]" refer to,
    // so it must follow `paths`.
    for (const QString &p : paths)
        plan.arguments << QStringLiteral("-i") << p;
    plan.arguments << QStringLiteral("-filter_complex") << graph.join(u';');
    int out = 0;
    // `out` counts the output streams mapped so far: audio gets 1 after a video stream, but 0 when
    // it is alone.
    for (const JsonNode *s : {video, audio}) {
        if (!s)
            continue;
        const StreamEncoding e = SameCodecEncoder::For(*s, out);
        if (!e.possible) {
            // The plan is reset so that a refusal does not carry half-built arguments. `s` stays
            // valid, as it points into `probes`.
            plan = JoinReencodePlan{};
            plan.refusal = QStringLiteral("无法按第1个文件的编码格式 (") + s->text("codec_name")
                           + QStringLiteral(") 重新编码: ") + paths.first();
            return plan;
        }
        plan.arguments << QStringLiteral("-map") << (s == video ? QStringLiteral("[v]") : QStringLiteral("[a]"))
                       << e.arguments;
        ++out;
    }
    plan.arguments << QStringLiteral("-f") << container << output;
    return plan;
}

QString JoinReencode::CheckOutput(const JsonNode &probe, const JoinReencodePlan &plan)
{
    const JsonNode *v = firstStream(probe, QStringLiteral("video"));
    const JsonNode *a = firstStream(probe, QStringLiteral("audio"));
    // This test comes first because the size check below dereferences `v` whenever the plan has
    // video.
    if ((plan.video && !v) || (plan.audio && !a))
        return QStringLiteral("合并结果缺少音视频流.");
    if (plan.video && (v->integer("width") != plan.width || v->integer("height") != plan.height))
        return QStringLiteral("合并结果的画面大小为 %1x%2, 不是 %3x%4.")
            .arg(v->integer("width"))
            .arg(v->integer("height"))
            .arg(plan.width)
            .arg(plan.height);
    return {};
}

} // namespace media
