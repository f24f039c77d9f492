/*
 * Converts one audio source with ffmpeg according to a named preset. AudioConversion::run() picks
 * a free output path, asks ffprobe for the channel count, builds the arguments and awaits the
 * ffmpeg job while its output lines are passed on in batches. The free functions hold the naming
 * and codec rules and keep no state of their own.
 */
#include "audiopreset.h"

#include "common/process/tooljob.h"
#include "video/videotoolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

constexpr int kProbeLimitMs = 30000;
constexpr int kLineBatchMs = 100;

} // namespace

std::optional<AudioPreset> AudioPresetByName(const QString &name)
{
    static const QStringList presets{QStringLiteral("xmp3"),  QStringLiteral("xwebm"), QStringLiteral("xxflac"),
                                     QStringLiteral("xxwav"), QStringLiteral("xxm4a"), QStringLiteral("xflac"),
                                     QStringLiteral("xwav"),  QStringLiteral("xm4a")};
    if (!presets.contains(name))
        return std::nullopt;
    // Every "x" is dropped, so "xxflac" gives extension "flac" with at48k true, while "xflac"
    // gives the same extension with at48k false. An extension that itself contains an "x" would
    // not survive this.
    QString extension = name;
    extension.remove(u'x');
    return AudioPreset{name, extension.trimmed(), name.contains(QStringLiteral("xx"))};
}

QStringList AudioCodecArguments(const QString &extension, bool at48k, int channels)
{
    // Only flac, wav and m4a use this choice; mp3 and webm are fixed at 48000 whatever at48k says.
    const QString rate = at48k ? QStringLiteral("aformat=s32:48000") : QStringLiteral("aformat=s32:192000");
    if (extension == u"mp3")
        return {"-vn", "-c:a", "libmp3lame", "-af", "aformat=s32:48000", "-b:a", "320k"};
    // Only a count of exactly 1 lowers the bitrate; an unknown count of 0 gets 320k, like stereo.
    if (extension == u"webm")
        return {"-vn", "-c:a", "libopus", "-af", "aformat=s32:48000", "-b:a", channels == 1 ? "256k" : "320k"};
    // "-strict -2" lets ffmpeg use encoder features it counts as experimental.
    if (extension == u"flac")
        return {"-vn", "-c:a", "flac", "-af", rate, "-strict", "-2"};
    if (extension == u"wav")
        return {"-vn", "-c:a", "pcm_s32le", "-af", rate};
    if (extension == u"m4a")
        return {"-vn", "-c:a", "alac", "-af", rate};
    return {};
}

QString FreeAudioOutputPath(const QString &outdir, const QString &source, const QString &extension)
{
    const QString base = QFileInfo(source).completeBaseName();
    const QDir dir(outdir);
    QString path = dir.filePath(base + u'.' + extension);
    // The link test matters for a dangling link, which exists() reports as absent. If "song.mp3"
    // is taken, "song-1.mp3" is tried next, then "song-2.mp3".
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(base + u'-' + QString::number(n) + u'.' + extension);
    return path;
}

QStringList AudioConversionArguments(const QString &source, const QString &output, const QString &extension,
                                     bool at48k, int channels)
{
    // "-n" makes ffmpeg refuse an existing output instead of asking, and "-nostdin" keeps it from
    // waiting for keyboard input.
    QStringList args{"-n", "-nostdin", "-hide_banner", "-ignore_unknown", "-i", source};
    args << AudioCodecArguments(extension, at48k, channels);
    // "file:" keeps an output name such as "-x.mp3" or "a:b.mp3" a plain file.
    args << QStringLiteral("file:") + output;
    return args;
}

QCoro::Task<int> AudioConversion::sourceChannels(QString path) const
{
    if (ffprobe.isEmpty() || !QFileInfo(ffprobe).isFile())
        co_return 0;
    auto *job = new ToolJob(owner);
    job->setTimeLimit(kProbeLimitMs);
    job->setProgram(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels", "-of",
                              "csv=p=0", QStringLiteral("file:") + path});
    const ToolOutcome ended = co_await RunVideoTool(job);
    delete job;  // reached only while the job lives
    bool ok = false;
    // The probe prints just the number, so the first line is parsed; text that is no number, or no
    // output, yields 0.
    const int channels = ended.output().section(QStringLiteral("\r\n"), 0, 0).trimmed().toInt(&ok);
    co_return ok ? channels : 0;
}

QCoro::Task<AudioConversion::Outcome> AudioConversion::run(QString source, QString outdir, AudioPreset preset)
{
    Outcome outcome;
    const QString out = FreeAudioOutputPath(outdir, source, preset.extension);
    outcome.output = out;
    const int channels = co_await sourceChannels(source);
    const QStringList args = AudioConversionArguments(source, out, preset.extension, preset.at48k, channels);
    if (onCommand)
        onCommand(ffmpeg + u' ' + args.join(u' '));
    auto *job = new ToolJob(owner);
    job->setProgram(ffmpeg, args);
    // The lines go out in batches, each one read top-down where it is shown.
    auto pending = std::make_shared<QStringList>();
    // Captures a copy of the callback rather than this object. The exchange empties the list as it
    // hands the lines over, so no line is sent twice.
    const auto flush = [pending, lines = onLines] {
        if (lines && !pending->isEmpty())
            lines(std::exchange(*pending, {}));
    };
    if (onLines) {
        QObject::connect(job, &ToolJob::lineRead, job, [pending](const QString &line) { *pending << line; });
        auto *batches = new QTimer(job);
        batches->setInterval(kLineBatchMs);
        QObject::connect(batches, &QTimer::timeout, job, flush);
        batches->start();
    }
    const ToolOutcome ended = co_await RunVideoTool(job);
    // Sends the lines that arrived after the last timer tick, before the outcome is returned.
    flush();
    delete job;  // reached only while the job lives
    outcome.ok = ended.done() && QFileInfo(out).size() > 0;
    if (!outcome.ok && QFileInfo(out).isFile() && !QFileInfo(out).isSymLink())
        QFile::remove(out);  // the name was free before the run: this file is ffmpeg's
    co_return outcome;
}
