/*
 * Builds the ffmpeg command that joins a video and subtitle files into one output, as an argument
 * list for the run and as one line of text for the log. Inputs are sorted first so that the video
 * becomes input 0, and Compose then relies on that order. Compose walks the video's probed
 * streams, then the inputs, and picks an encoder for kept subtitles by codec name and for added
 * ones by file extension. Both passes number their choices from one counter, so the order of the
 * maps and the order of the codec options belong together.
 */
#include "subtitlemerge.h"

#include "common/util/fileutil.h"

#include <QFileInfo>

namespace media {

namespace {

// Keeps the dot and takes only the last suffix: "Film.en.SRT" gives ".srt". A name without a dot
// gives an empty string.
QString lowerExtension(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot).toLower() : QString();
}

bool isPictureSubtitle(const QString &codec)
{
    return codec == u"hdmv_pgs_subtitle" || codec == u"dvd_subtitle" || codec == u"dvb_subtitle" || codec == u"xsub";
}

} // namespace

bool SubtitleMerge::IsMediaEntry(const QString &path)
{
    // The added '>' closes the extension, so a shorter one such as ".mp" cannot match the
    // beginning of ".mp4>".
    return MediaExtensions.contains(lowerExtension(path) + u'>');
}

// With v.mkv and w.mp4 as media files, the list a.srt, v.mkv, b.ass, w.mp4 becomes w.mp4, v.mkv,
// a.srt, b.ass. Media files end up reversed while the others keep their order; v.mkv, no longer
// first, only gives its subtitles.
QStringList SubtitleMerge::OrderInputs(const QStringList &listPaths)
{
    QStringList inputs;
    for (const QString &p : listPaths) {
        if (IsMediaEntry(p))
            inputs.prepend(p);
        else
            inputs.append(p);
    }
    return inputs;
}

bool SubtitleMerge::HasMediaEntry(const QStringList &listPaths)
{
    for (const QString &p : listPaths)
        if (IsMediaEntry(p))
            return true;
    return false;
}

QString SubtitleMerge::KeptCodec(const QString &codecName, const SubtitleMergeOptions &o)
{
    const QString codec = codecName.toLower();
    // Tested before the options, because a picture cannot be turned into text by a text encoder.
    if (isPictureSubtitle(codec))
        return QStringLiteral("copy");
    if (o.mp4)
        return QStringLiteral("mov_text");
    // Matroska takes no mov_text: a kept mp4 subtitle becomes SubRip there.
    if (o.textMode || codec == u"subrip" || codec == u"mov_text")
        return QStringLiteral("srt");
    return QStringLiteral("copy");
}

QString SubtitleMerge::AddedCodec(const QString &path, const SubtitleMergeOptions &o)
{
    if (o.mp4)
        return QStringLiteral("mov_text");
    const QString ext = lowerExtension(path);
    // An .srt file passes this test even in text mode and gets "srt" from the next one.
    if (o.textMode && ext != u".srt")
        return QStringLiteral("text");
    // For these three the extension without its dot is also the encoder's name: ".ass" gives
    // "ass".
    if (ext == u".srt" || ext == u".ass" || ext == u".ssa")
        return ext.mid(1);
    if (ext == u".vtt")
        return QStringLiteral("webvtt");
    // Not the name of a subtitle encoder (a media file, ".sup", ".sub"): copied as it is.
    return QStringLiteral("copy");
}

SubtitleMergeCommand SubtitleMerge::Compose(const QStringList &inputs, const JsonNode &streams,
                                            const SubtitleMergeOptions &o, const QString &output,
                                            const QString &container)
{
    QStringList codecArgs;
    QString codecText;
    int n = 0;
    // `n` is the subtitle stream's number in the output, not in its input. Two kept subtitles take
    // -c:s:0 and -c:s:1, and the first added input continues with -c:s:2. The list and the text
    // are extended together so that the log matches the run.
    const auto chooseCodec = [&](const QString &codec) {
        const QString option = QStringLiteral("-c:s:") + QString::number(n);
        codecArgs << option << codec;
        codecText += u' ' + option + u' ' + codec;
        ++n;
    };

    // Set only when a subtitle stream is really found, so asking to keep old subtitles in a video
    // without them still maps just video and audio.
    bool keep = false;
    QStringList exclusionArgs;
    QString exclusionText;
    for (int i = 0; i < streams.size(); ++i) {
        const JsonNode &s = streams.at(i);
        const QString type = s.text("codec_type").toLower();
        if (o.keepOld && type == u"subtitle") {
            keep = true;
            chooseCodec(KeptCodec(s.text("codec_name"), o));
        }
        if (type == u"video" && s.integer("disposition/attached_pic") == 1) {
            // A leading minus takes a stream out of the maps made so far: a cover at index 3 gives
            // "-0:3?". It therefore has to follow the maps of input 0.
            const QString mapping = QStringLiteral("-0:") + QString::number(s.integer("index")) + u'?';
            exclusionArgs << QStringLiteral("-map") << mapping;
            exclusionText += QStringLiteral(" -map ") + mapping;
        }
    }

    QStringList inputArgs, mapArgs;
    QString inputText, mapText;
    for (int p = 0; p < inputs.size(); ++p) {
        inputArgs << QStringLiteral("-i") << inputs.at(p);
        inputText += QStringLiteral("-i \"") + inputs.at(p) + QStringLiteral("\" ");
        if (p == 0) {
            if (keep) {
                mapArgs << QStringLiteral("-map") << QStringLiteral("0?");
                mapText += QStringLiteral(" -map 0?");
            } else {
                mapArgs << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-map") << QStringLiteral("0:a?");
                mapText += QStringLiteral(" -map 0:v? -map 0:a?");
            }
            mapArgs << exclusionArgs;
            mapText += exclusionText;
        } else {
            // The '?' makes the map optional, so an input without subtitle streams does not make
            // ffmpeg fail.
            const QString mapping = QString::number(p) + QStringLiteral(":s?");
            mapArgs << QStringLiteral("-map") << mapping;
            mapText += QStringLiteral(" -map ") + mapping;
            chooseCodec(AddedCodec(inputs.at(p), o));
        }
    }
    mapArgs << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-c:a") << QStringLiteral("copy") << codecArgs;
    mapText += QStringLiteral(" -c:v copy -c:a copy ") + codecText;

    const QString threads = QString::number(o.threads);
    SubtitleMergeCommand c;
    // Chapters are dropped, and the first stream of each kind is marked default and forced. Paths
    // stay single arguments here; only the log text needs quotes around them.
    c.arguments = QStringList{QStringLiteral("-y"), QStringLiteral("-hide_banner")} + inputArgs + mapArgs
                  + QStringList{QStringLiteral("-map_chapters"), QStringLiteral("-1"),
                                QStringLiteral("-disposition:v:0"), QStringLiteral("default+forced"),
                                QStringLiteral("-disposition:a:0"), QStringLiteral("default+forced"),
                                QStringLiteral("-disposition:s:0"), QStringLiteral("default+forced"),
                                QStringLiteral("-threads"), threads, QStringLiteral("-f"), container, output};
    c.text = QStringLiteral("-y -hide_banner ") + inputText + u' ' + mapText
             + QStringLiteral(" -map_chapters -1 -disposition:v:0 default+forced -disposition:a:0 default+forced "
                              "-disposition:s:0 default+forced -threads ")
             + threads + QStringLiteral(" -f ") + container + QStringLiteral(" \"") + output + u'"';
    return c;
}

} // namespace media
