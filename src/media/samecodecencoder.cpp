#include "samecodecencoder.h"

#include "common/json/jsontree.h"

namespace media {

namespace {

struct Family
{
    const char *codec;     // ffprobe's codec_name
    const char *encoder;   // ffmpeg's encoder
    const char *options;   // per-stream options, blank-separated pairs
    bool bitRate;          // take the source's bit rate (lossy audio)
};

// Where the same-named encoder is missing, experimental or poor, and the options that
// keep the quality near the source's.
constexpr Family kFamilies[] = {
    {"h264", "libx264", "-crf 18 -preset veryfast", false},
    {"hevc", "libx265", "-crf 20 -preset fast", false},
    {"vp9", "libvpx-vp9", "-crf 30 -b 0 -row-mt 1 -deadline good -cpu-used 4", false},
    {"vp8", "libvpx", "-crf 10 -b 4M", false},
    {"av1", "libaom-av1", "-crf 30 -cpu-used 6 -row-mt 1", false},
    {"theora", "libtheora", "-q 8", false},
    {"mpeg4", "mpeg4", "-q 2", false},
    {"mpeg2video", "mpeg2video", "-q 2", false},
    {"mpeg1video", "mpeg1video", "-q 2", false},
    {"msmpeg4v3", "msmpeg4", "-q 2", false},
    {"msmpeg4v2", "msmpeg4v2", "-q 2", false},
    {"wmv1", "wmv1", "-q 2", false},
    {"wmv2", "wmv2", "-q 2", false},
    {"flv1", "flv", "-q 2", false},
    {"mjpeg", "mjpeg", "-q 2", false},
    {"prores", "prores_ks", "", false},
    {"aac", "aac", "", true},
    {"mp3", "libmp3lame", "", true},
    {"mp2", "mp2", "", true},
    {"opus", "libopus", "", true},
    {"vorbis", "libvorbis", "", true},
    {"ac3", "ac3", "", true},
    {"eac3", "eac3", "", true},
    {"wmav1", "wmav1", "", true},
    {"wmav2", "wmav2", "", true},
    {"subrip", "srt", "", false},
    {"ass", "ass", "", false},
    {"ssa", "ssa", "", false},
    {"webvtt", "webvtt", "", false},
    {"mov_text", "mov_text", "", false},
    {"text", "text", "", false},
};

const Family *familyOf(const QString &codec)
{
    for (const Family &f : kFamilies)
        if (codec == QLatin1String(f.codec))
            return &f;
    return nullptr;
}

} // namespace

QString SameCodecEncoder::EncoderFor(const QString &codecType, const QString &codecName)
{
    const QString codec = codecName.toLower();
    if (codec.isEmpty())
        return {};
    if (const Family *f = familyOf(codec))
        return QString::fromLatin1(f->encoder);
    // Bitmap subtitles, data and unknown streams cannot be made again from decoded data.
    if (codecType != u"video" && codecType != u"audio")
        return {};
    // ffmpeg takes a codec name for that codec's first encoder (pcm_s16le, flac, ffv1 ...).
    return codec;
}

StreamEncoding SameCodecEncoder::For(const JsonNode &stream, int outputIndex)
{
    StreamEncoding e;
    const QString codec = stream.text("codec_name").toLower();
    e.encoder = EncoderFor(stream.text("codec_type"), codec);
    if (e.encoder.isEmpty())
        return e;
    e.possible = true;
    const QString n = QString::number(outputIndex);
    e.arguments << QStringLiteral("-c:") + n << e.encoder;
    const Family *f = familyOf(codec);
    if (!f)
        return e;
    const QStringList options = QString::fromLatin1(f->options).split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < options.size(); i += 2)
        e.arguments << options.at(i) + u':' + n << options.at(i + 1);
    const qint64 bitRate = stream.text("bit_rate").toLongLong();
    if (f->bitRate && bitRate > 0)
        e.arguments << QStringLiteral("-b:") + n << QString::number(bitRate);
    return e;
}

} // namespace media
