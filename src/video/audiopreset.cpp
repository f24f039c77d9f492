#include "video/audiopreset.h"

#include "common/appstate.h"
#include "common/processrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Short slices: a conversion of a song takes well under a second.
constexpr int kPollMs = 100;

} // namespace

std::optional<AudioPreset> AudioPresetByName(const QString &name)
{
    static const QStringList presets{QStringLiteral("xmp3"),  QStringLiteral("xwebm"), QStringLiteral("xxflac"),
                                     QStringLiteral("xxwav"), QStringLiteral("xxm4a"), QStringLiteral("xflac"),
                                     QStringLiteral("xwav"),  QStringLiteral("xm4a")};
    if (!presets.contains(name))
        return std::nullopt;
    QString extension = name;
    extension.remove(u'x');
    return AudioPreset{name, extension.trimmed(), name.contains(QStringLiteral("xx"))};
}

QStringList AudioCodecArguments(const QString &extension, bool at48k, int channels)
{
    const QString rate = at48k ? QStringLiteral("aformat=s32:48000") : QStringLiteral("aformat=s32:192000");
    if (extension == u"mp3")
        return {"-vn", "-c:a", "libmp3lame", "-af", "aformat=s32:48000", "-b:a", "320k"};
    if (extension == u"webm")
        return {"-vn", "-c:a", "libopus", "-af", "aformat=s32:48000", "-b:a", channels == 1 ? "256k" : "320k"};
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
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = dir.filePath(base + u'-' + QString::number(n) + u'.' + extension);
    return path;
}

QStringList AudioConversionArguments(const QString &source, const QString &output, const QString &extension,
                                     bool at48k, int channels)
{
    QStringList args{"-n", "-nostdin", "-hide_banner", "-ignore_unknown", "-i", source};
    args << AudioCodecArguments(extension, at48k, channels);
    // "file:" keeps an output name such as "-x.mp3" or "a:b.mp3" a plain file.
    args << QStringLiteral("file:") + output;
    return args;
}

int AudioConversion::sourceChannels(const QString &path) const
{
    if (ffprobe.isEmpty() || !QFileInfo(ffprobe).isFile())
        return 0;
    ProcessRunner runner;
    runner.Timeout = 30000;
    runner.ExecWaitTime = kPollMs;
    runner.ExecArgs(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels", "-of",
                              "csv=p=0", QStringLiteral("file:") + path});
    const QString out = runner.ExecData();
    bool ok = false;
    const int channels = out.section(QStringLiteral("\r\n"), 0, 0).trimmed().toInt(&ok);
    return ok ? channels : 0;
}

bool AudioConversion::run(const QString &source, const QString &outdir, const AudioPreset &preset, QString *output)
{
    const QString out = FreeAudioOutputPath(outdir, source, preset.extension);
    if (output)
        *output = out;
    const QStringList args =
        AudioConversionArguments(source, out, preset.extension, preset.at48k, sourceChannels(source));
    if (onCommand)
        onCommand(ffmpeg + u' ' + args.join(u' '));
    ProcessRunner runner;
    runner.Timeout = 0;
    runner.ExecWaitTime = kPollMs;
    runner.ExecArgs(ffmpeg, args);
    bool more = true;
    while (more) {
        more = runner.ExecWait(AppClosing());
        if (onLines && !runner.ExecLines.isEmpty())
            onLines(runner.ExecLines);
    }
    const bool ok = runner.ErrCode == 0 && runner.ExitCode == 0 && QFileInfo(out).size() > 0;
    if (!ok && QFileInfo(out).isFile() && !QFileInfo(out).isSymLink())
        QFile::remove(out);  // the name was free before the run: this file is ffmpeg's
    return ok;
}
