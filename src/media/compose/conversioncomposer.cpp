/*
 * Turns the choices of the conversion page into an ffmpeg command in three steps.
 * ComposeConversionPlan works out streams, dispositions, codecs and options; ComposeFileCommand
 * joins them into one line with placeholders for the two paths, adjusting what the container or
 * encoder does not take; ConversionArguments splits that line and puts the real paths in. The plan
 * does not depend on a file name, so one plan serves a whole batch. Template and format names are
 * parsed as text, so their spelling decides the result.
 */
#include "conversioncomposer.h"

#include "common/process/shellquote.h"

#include <QSet>

namespace media {

namespace {

const QString kPreferred = QStringLiteral("首选");

// The stream a combo entry ("#" + index + " " + type) stands for; null when none.
const JsonNode *entryStream(const JsonNode &streams, const QString &item)
{
    // "#2 audio" gives the key "2"; an entry without "#", such as a heading, stands for no stream.
    // The pointer returned leads into `streams` and is valid only as long as that tree is
    // unchanged.
    if (!item.startsWith(u'#'))
        return nullptr;
    QString key = item.mid(1);
    const qsizetype blank = key.indexOf(u' ');
    if (blank >= 0)
        key.truncate(blank);
    key = key.trimmed();
    if (key.isEmpty())
        return nullptr;
    return streams.find(key.toStdString());
}

bool flagSet(const JsonNode &stream, std::string_view path)
{
    return stream.integer(path) == 1;
}

// The streams of the checked lines, in line order.
QList<const JsonNode *> checkedStreams(const ConversionChoices &c)
{
    QList<const JsonNode *> out;
    const int n = c.streams.isObject() ? c.streams.size() : 0;
    // Streams beyond the end of `checked` count as unchecked. The pointers lead into c.streams, so
    // the choices must outlive the list.
    for (int i = 0; i < n && i < c.checked.size(); ++i)
        if (c.checked.at(i))
            out << &c.streams.at(i);
    return out;
}

QList<const JsonNode *> checkedOfType(const ConversionChoices &c, const QString &type)
{
    QList<const JsonNode *> out;
    for (const JsonNode *s : checkedStreams(c))
        if (s->text("codec_type") == type)
            out << s;
    return out;
}

bool isTextSubtitle(const QString &codec)
{
    static const QSet<QString> text = {QStringLiteral("subrip"), QStringLiteral("srt"),
                                       QStringLiteral("ass"), QStringLiteral("ssa"),
                                       QStringLiteral("webvtt"), QStringLiteral("text")};
    return text.contains(codec);
}

// Dispositions of one combo's entries for audio or subtitles; `channels` follows the
// entries' streams when given.
void appendChoiceDispositions(const ConversionChoices &c, const QStringList &items, int selected,
                              const char *kind, QString &d, quint8 *channels)
{
    // Without a chosen entry no disposition option is written.
    if (selected <= 0)
        return;
    // Entry 0 is not a stream, so entry k is stream k - 1 of its type in ffmpeg's numbering.
    for (int k = 1; k < items.size(); ++k) {
        const JsonNode *s = entryStream(c.streams, items.at(k));
        if (!s)
            continue;
        const QString head = QStringLiteral(" -disposition:%1:%2").arg(QLatin1String(kind)).arg(k - 1);
        // The flags of other entries have to be cleared, or two tracks would be marked as default.
        // With two tracks, the first flagged and the second chosen, this gives "-disposition:a:0 0
        // -disposition:a:1 default+forced".
        if (flagSet(*s, "disposition/default") || flagSet(*s, "disposition/forced"))
            d += head + (k == selected ? QStringLiteral(" default+forced") : QStringLiteral(" 0"));
        else if (k == selected)
            d += head + QStringLiteral(" default+forced");
        if (channels && s->path("channels"))
            *channels = static_cast<quint8>(s->integer("channels"));
    }
}

} // namespace

// ComposeConversionPlan reads these names: the start picks the video encoder, "_aac_" or "_ac3_"
// the audio codec, "_srt" or "_ssa" the subtitle codec. A new name that follows none of these
// patterns means copying.
QStringList OutputTemplates()
{
    return {kPreferred,
            QStringLiteral("X264_aac_srt"), QStringLiteral("X264_ac3_ssa"),
            QStringLiteral("X265_aac_srt"), QStringLiteral("X265_ac3_ssa"),
            QStringLiteral("Vp9_aac_srt"), QStringLiteral("Vp9_ac3_ssa"),
            QStringLiteral("Av1_aac_srt"), QStringLiteral("Av1_ac3_ssa"),
            QStringLiteral("Vcopy_Acopy_srt"), QStringLiteral("Vcopy_aac_srt")};
}

QStringList OutputFormats()
{
    return {kPreferred, QStringLiteral("mkv"), QStringLiteral("mp4"), QStringLiteral("mp3-48khz"),
            QStringLiteral("webm-192khz"), QStringLiteral("m4a-48khz"), QStringLiteral("flac-48khz"),
            QStringLiteral("m4a-192khz"), QStringLiteral("flac-192khz")};
}

QString FormatWordOf(const QString &formatText, bool *highRate, QString *notice)
{
    // "FLAC-192khz" gives the word "flac" and the high rate; "mp4" has no second piece and keeps
    // the normal rate.
    const QStringList pieces = formatText.trimmed().toLower().split(u'-');
    QString word = pieces.value(0);
    const bool high = pieces.size() > 1 && pieces.at(1).contains(QStringLiteral("192"));
    static const QStringList known = {QStringLiteral("mkv"), QStringLiteral("mp4"), QStringLiteral("mp3"),
                                      QStringLiteral("webm"), QStringLiteral("m4a"), QStringLiteral("flac")};
    // An unknown word becomes mkv with a notice, and so does the first entry of OutputFormats,
    // which is not in this list. The rate is kept: "avi-192khz" gives mkv at the high rate.
    if (!known.contains(word)) {
        if (notice)
            *notice = QStringLiteral("兜底提示: 输出格式 [") + word + QStringLiteral("] 未识别, 自动回退为 mkv.");
        word = QStringLiteral("mkv");
    }
    if (highRate)
        *highRate = high;
    return word;
}

// Builds the plan step by step; later steps read the format word, the channels and the template
// name set by earlier ones, so the order matters.
ConversionPlan ComposeConversionPlan(const ConversionChoices &c)
{
    ConversionPlan p;
    QString notice;
    p.formatWord = FormatWordOf(c.formatText, &p.highRate, &notice);
    if (!notice.isEmpty())
        p.notices << notice;
    p.audioOnly = p.formatWord == u"mp3" || p.formatWord == u"webm" || p.formatWord == u"m4a"
                  || p.formatWord == u"flac";
    p.threads = QString::number(c.coreCount > 0 ? c.coreCount : 1);

    const QList<const JsonNode *> mapped = checkedStreams(c);
    const bool singleAudio = p.formatWord == u"mp3" || p.formatWord == u"flac";
    const QList<const JsonNode *> audio = checkedOfType(c, QStringLiteral("audio"));
    if (singleAudio && !audio.isEmpty()) {
        // These muxers take one audio stream only: the chosen one, else the first.
        const JsonNode *chosen = c.audioIndex > 0 ? entryStream(c.streams, c.audioItems.value(c.audioIndex)) : nullptr;
        const JsonNode *one = chosen ? chosen : audio.first();
        // The "?" makes the mapping optional, so ffmpeg goes on when the file has no such stream;
        // files of a batch may differ from the inspected one.
        p.mapText = QStringLiteral(" -map 0:%1?").arg(one->integer("index"));
        // The indices are kept beside the text because the check of the finished file measures
        // these same streams.
        p.mapIndices << int(one->integer("index"));
    } else {
        // Also used for mp3 and flac when no audio stream is checked. The audio-only commands drop
        // video, subtitles and data again with -vn -sn -dn.
        for (const JsonNode *s : mapped) {
            p.mapText += QStringLiteral(" -map 0:%1?").arg(s->integer("index"));
            p.mapIndices << int(s->integer("index"));
        }
    }

    // Stays at 6 when no audio entry is chosen or none of the entries states its channels.
    quint8 channels = 6;
    QString d;
    if (c.videoIndex > 0) {
        for (int k = 1; k < c.videoItems.size(); ++k) {
            const JsonNode *s = entryStream(c.streams, c.videoItems.at(k));
            if (!s)
                continue;
            // A cover picture keeps its own mark, and the first real video gets default+forced.
            // With the cover first and the film second: "-disposition:v:0 attached_pic
            // -disposition:v:1 default+forced". The search for "efault+f" finds whether a video
            // was marked already, so the audio and subtitle texts may be added to `d` only after
            // this loop.
            if (flagSet(*s, "disposition/attached_pic"))
                d += QStringLiteral(" -disposition:v:%1 attached_pic").arg(k - 1);
            else if (!d.contains(QStringLiteral("efault+f")))
                d += QStringLiteral(" -disposition:v:%1 default+forced").arg(k - 1);
        }
    }
    appendChoiceDispositions(c, c.audioItems, c.audioIndex, "a", d, &channels);
    appendChoiceDispositions(c, c.subtitleItems, c.subtitleIndex, "s", d, nullptr);
    p.dispositionText = d;
    // A count of 0 would end up as "-ac 0", so 2 is used instead.
    if (channels == 0) {
        p.notices << QStringLiteral("兜底提示: 声道数异常, 自动回退为 2 声道.");
        channels = 2;
    }
    p.channels = channels;

    // Turns the scale round: a higher spin value means better quality, and a spin of 28 gives CRF
    // 23.
    p.crf = QString::number(51 - c.crfSpin);
    p.templateName = c.templateText.trimmed();
    if (p.templateName.isEmpty())
        p.templateName = kPreferred;
    const QString &t = p.templateName;
    if (t.startsWith(QStringLiteral("X264")))
        p.encoder = QStringLiteral("libx264");
    else if (t.startsWith(QStringLiteral("X265")))
        p.encoder = QStringLiteral("libx265");
    else if (t.startsWith(QStringLiteral("Vp9")))
        p.encoder = QStringLiteral("libvpx-vp9");
    else if (t.startsWith(QStringLiteral("Av1")))
        p.encoder = QStringLiteral("libaom-av1");
    else
        p.encoder = QStringLiteral("copy");

    p.notices << QStringLiteral("策略选择: cbb_outext=") + t + QStringLiteral(", cbb_ext=") + p.formatWord;
    p.notices << QStringLiteral("编码路径: best_encoder=cpu, video_codec=") + p.encoder
                     + QStringLiteral(", audio_only=") + (p.audioOnly ? u"True" : u"False");

    p.audioFilter = p.highRate ? QStringLiteral("-af aformat=s32:192000 -b:a 320k")
                               : QStringLiteral("-af aformat=s32:48000 -b:a 320k");

    // One -ac for all audio streams when they agree; one per stream when they differ, so
    // no track is up- or down-mixed to another track's layout.
    QString channelOption = QStringLiteral(" -ac %1").arg(p.channels);
    // One count per checked audio stream, in the order of the -map options, so position i is also
    // the output's audio stream i. An unknown count is taken as 2.
    QList<qint64> counts;
    for (const JsonNode *s : audio)
        counts << (s->integer("channels") > 0 ? s->integer("channels") : 2);
    // Streams with 6 and 2 channels give "-ac:a:0 6 -ac:a:1 2"; equal counts keep the single -ac.
    if (QSet<qint64>(counts.begin(), counts.end()).size() > 1) {
        channelOption.clear();
        for (int i = 0; i < counts.size(); ++i)
            channelOption += QStringLiteral(" -ac:a:%1 %2").arg(i).arg(counts.at(i));
    }

    // Built for any template, since ComposeFileCommand also uses it directly for "Vcopy_aac_srt".
    p.aacOptions = channelOption + u' ' + p.audioFilter;
    p.audioCodec = QStringLiteral("copy");
    p.subtitleCodec = QStringLiteral("copy");
    if (t.contains(QStringLiteral("_aac_"))) {
        p.audioCodec = QStringLiteral("aac");
        p.audioOptions = p.aacOptions;
    } else if (t.contains(QStringLiteral("_ac3_"))) {
        // Unlike aac, ac3 gets only the rate and bitrate options, without -ac.
        p.audioCodec = QStringLiteral("ac3");
        p.audioOptions = u' ' + p.audioFilter;
    }
    // Copied audio keeps its own rate, so a rate is requested only where the audio is encoded; the
    // audio-only formats always encode.
    if (p.audioOnly || p.audioCodec != u"copy")
        p.requestedRate = p.highRate ? 192000 : 48000;
    if (t.contains(QStringLiteral("_srt")))
        p.subtitleCodec = QStringLiteral("srt");
    else if (t.contains(QStringLiteral("_ssa")))
        p.subtitleCodec = QStringLiteral("ssa");

    const QString &crf = p.crf;
    // For VP9 and AV1, "-b:v 0" lets the CRF alone set the quality; with a bitrate it would act
    // under that limit. A copied video gets no options.
    if (p.encoder == u"libx264")
        p.videoOptions = QStringLiteral(" -preset veryfast -tune film -pix_fmt yuv420p -crf ") + crf;
    else if (p.encoder == u"libx265")
        p.videoOptions = QStringLiteral(" -preset fast -pix_fmt yuv420p -crf ") + crf
                         + QStringLiteral(" -x265-params \"crf=") + crf + QStringLiteral(":aq-mode=3\"");
    else if (p.encoder == u"libvpx-vp9")
        p.videoOptions = QStringLiteral(" -row-mt 1 -tile-columns 2 -frame-parallel 1 -deadline good -cpu-used 2 -pix_fmt yuv420p -crf ")
                         + crf + QStringLiteral(" -b:v 0");
    else if (p.encoder == u"libaom-av1")
        p.videoOptions = QStringLiteral(" -cpu-used 4 -row-mt 1 -pix_fmt yuv420p -crf ") + crf + QStringLiteral(" -b:v 0");

    // A cover picture stays as it is: re-encoding it as a video stream fails.
    if (p.encoder != u"copy") {
        const QList<const JsonNode *> video = checkedOfType(c, QStringLiteral("video"));
        // i counts the checked video streams in mapping order, which makes it the output's video
        // index: a film followed by its cover gives "-c:v:1 copy".
        for (int i = 0; i < video.size(); ++i)
            if (flagSet(*video.at(i), "disposition/attached_pic"))
                p.coverCopy += QStringLiteral(" -c:v:%1 copy").arg(i);
    }

    // Text subtitles can go into mp4 only as mov_text.
    for (const JsonNode *s : checkedOfType(c, QStringLiteral("subtitle")))
        if (isTextSubtitle(s->text("codec_name")))
            p.hasTextSubtitles = true;

    p.notices << QStringLiteral("显卡加速: 当前命令未启用显式 -hwaccel 参数(可能为CPU编码/音频模式/拷贝模式).");
    return p;
}

// Builds the line for one plan without real paths. Notices about adjusted settings go into the
// returned command, apart from those of the plan.
FileCommand ComposeFileCommand(const ConversionPlan &p)
{
    FileCommand f;
    // The quotes around the placeholder keep the path together in the line shown in the log.
    const QString head = QStringLiteral("-y -hide_banner -threads ") + p.threads + QStringLiteral(" -i \"")
                         + QLatin1String(SourcePlaceholder) + QStringLiteral("\" ") + p.mapText;
    const QString out = QStringLiteral(" \"") + QLatin1String(OutputPlaceholder) + u'"';
    f.extension = p.formatWord;

    if (p.audioOnly) {
        const bool stereoOnly = p.formatWord == u"mp3" || p.formatWord == u"webm";
        // mp3 and webm get at most two channels: 6 becomes 2, while 1 stays 1.
        const QString ch = QString::number(stereoOnly ? qMin(p.channels, 2) : p.channels);
        // libopus takes at most 48000 Hz and aac at most 96000 Hz: the nearest rate they
        // take, said in the log (the result record tells the rate the file got).
        QString rate = p.highRate ? QStringLiteral("192000") : QStringLiteral("48000");
        // The notice appears only for the high rate, because at 48000 Hz nothing is taken away.
        // "webm-192khz" ends at 48000 and "m4a-192khz" at 96000; the limits must be applied before
        // the lines below read `rate`.
        const auto encoderLimit = [&](const char *encoder, const QString &limit) {
            if (p.highRate)
                f.notices << QStringLiteral("兼容调整: %1 最高支持 %2 Hz, 192khz 改为 %2 Hz.")
                                 .arg(QLatin1String(encoder), limit);
            rate = limit;
        };
        if (p.formatWord == u"webm")
            encoderLimit("libopus", QStringLiteral("48000"));
        else if (p.formatWord == u"m4a" && p.highRate)
            encoderLimit("aac", QStringLiteral("96000"));
        if (p.formatWord == u"mp3")
            f.line = head + QStringLiteral(" -vn -sn -dn -c:a libmp3lame -ar ") + rate + QStringLiteral(" -ac ") + ch
                     + QStringLiteral(" -b:a 320k") + out;
        else if (p.formatWord == u"webm")
            f.line = head + QStringLiteral(" -vn -sn -dn -c:a libopus -ar ") + rate + QStringLiteral(" -ac ") + ch
                     + QStringLiteral(" -b:a 192k") + out;
        else if (p.formatWord == u"flac")
            f.line = head + QStringLiteral(" -vn -sn -dn -c:a flac -ar ") + rate + QStringLiteral(" -ac ") + ch + out;
        else
            f.line = head + QStringLiteral(" -vn -sn -dn -c:a aac -profile:a aac_low -ar ") + rate
                     + QStringLiteral(" -ac ") + ch + QStringLiteral(" -b:a 256k") + out;
        return f;
    }

    const bool mp4 = p.formatWord == u"mp4";
    // ffmpeg calls the mkv muxer "matroska". The audio-only formats have returned by now, so the
    // other word here is mp4.
    const QString container = p.formatWord == u"mkv" ? QStringLiteral(" -f matroska") : QStringLiteral(" -f ") + p.formatWord;
    QString subtitle = p.subtitleCodec;
    if (mp4 && subtitle == u"ssa") {
        subtitle = QStringLiteral("mov_text");
        f.notices << QStringLiteral("兼容调整: mp4 不使用 ssa 字幕, 自动改为 mov_text.");
    } else if (mp4 && subtitle == u"srt") {
        subtitle = QStringLiteral("mov_text");
        f.notices << QStringLiteral("兼容调整: mp4 不使用 srt 字幕, 自动改为 mov_text.");
    } else if (mp4 && subtitle == u"copy" && p.hasTextSubtitles) {
        subtitle = QStringLiteral("mov_text");
        f.notices << QStringLiteral("兼容调整: mp4 不能直接复制文本字幕, 自动改为 mov_text.");
    }

    QString codec;
    const QString &t = p.templateName;
    if (t == kPreferred)
        codec = QStringLiteral(" -c:v copy -c:a copy -c:s ") + subtitle;
    else if (t == u"Vcopy_Acopy_srt")
        codec = QStringLiteral(" -c:v copy -c:a copy -c:s ") + subtitle;
    else if (t == u"Vcopy_aac_srt")
        codec = QStringLiteral(" -c:v copy -c:a aac") + p.aacOptions + QStringLiteral(" -c:s ") + subtitle;
    else
        codec = QStringLiteral(" -c:v ") + p.encoder + p.videoOptions + p.coverCopy + QStringLiteral(" -c:a ")
                + p.audioCodec + p.audioOptions + QStringLiteral(" -c:s ") + subtitle;

    // Puts the mp4 index at the front of the file, so playback can begin before the whole file is
    // loaded.
    const QString fastStart = mp4 ? QStringLiteral(" -movflags +faststart") : QString();
    // The output comes last because ffmpeg applies options to the file named after them.
    // "-map_chapters -1" leaves the chapters out.
    f.line = head + u' ' + codec + QStringLiteral(" -map_chapters -1 ") + p.dispositionText + u' ' + container
             + fastStart + out;
    return f;
}

QStringList ConversionArguments(const QString &line, const QString &source, const QString &output)
{
    // The line is split before the paths go in, so a path with blanks or quotes remains one
    // argument.
    QStringList args = SplitCommandLine(line);
    bool sourceDone = false;
    bool outputDone = false;
    for (QString &a : args) {
        // An argument is replaced only when it equals the placeholder as a whole, and each
        // placeholder only once. A path just put in is not looked at again, as the loop moves on
        // to the next argument.
        if (!sourceDone && a == QLatin1String(SourcePlaceholder)) {
            a = source;
            sourceDone = true;
        } else if (!outputDone && a == QLatin1String(OutputPlaceholder)) {
            a = output;
            outputDone = true;
        }
    }
    return args;
}

} // namespace media
