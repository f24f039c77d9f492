#pragma once
// The audio presets of the format list's menu and the one ffmpeg conversion each runs.
//
// A preset's name gives its output: the extension is the name without "x", the 48 kHz
// form is chosen by "xx". Opus knows 48 kHz only and takes at most 256 kbit/s per
// channel, so "webm" is 48 kHz always and 256k for a mono source.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

struct AudioPreset
{
    QString name;       // the menu entry, e.g. "xxflac"
    QString extension;  // "flac"
    bool at48k = false;
};

// The preset of a menu entry name; none for names that are no preset ("xxN5", others).
std::optional<AudioPreset> AudioPresetByName(const QString &name);

// ffmpeg's codec options for `extension` (empty for an unknown one); `channels` is the
// source's channel count (0 when unknown).
QStringList AudioCodecArguments(const QString &extension, bool at48k, int channels);

// The output path for `source` in `outdir`: its base name with `extension`, and when that
// file exists already, the first free "<name>-N.<extension>".
QString FreeAudioOutputPath(const QString &outdir, const QString &source, const QString &extension);

// ffmpeg's whole argument list converting `source` into `output`; never overwrites.
QStringList AudioConversionArguments(const QString &source, const QString &output, const QString &extension,
                                     bool at48k, int channels);

class QObject;

// One conversion by ffmpeg; the caller's thread never waits for it. The object lives
// until its run completed.
class AudioConversion
{
public:
    struct Outcome
    {
        bool ok = false;  // ffmpeg exited with 0 and left a non-empty file
        QString output;   // the path of the new file
    };

    QString ffmpeg;
    QString ffprobe;                               // for the channel count; may be empty
    QObject *owner = nullptr;                      // the run is killed (and never completes) with it
    std::function<void(const QString &)> onCommand;  // the command line, before the run
    std::function<void(const QStringList &)> onLines;  // the output as it arrives

    // Converts `source` into a fresh file in `outdir`; a failed run's output is deleted.
    QCoro::Task<Outcome> run(QString source, QString outdir, AudioPreset preset);

    // The channel count of the first audio stream of `path`; 0 when unknown.
    QCoro::Task<int> sourceChannels(QString path) const;
};
