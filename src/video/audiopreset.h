#pragma once
// The audio presets of the format list's menu and the one ffmpeg conversion each runs.
//
// A preset's name gives its output: the extension is the name without "x", the 48 kHz
// form is chosen by "xx". Opus knows 48 kHz only and takes at most 256 kbit/s per
// channel, so "webm" is 48 kHz always and 256k for a mono source.

#include <QString>
#include <QStringList>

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

// One conversion through ProcessRunner, polled while the window stays usable.
class AudioConversion
{
public:
    QString ffmpeg;
    QString ffprobe;                               // for the channel count; may be empty
    std::function<void(const QString &)> onCommand;  // the command line, before the run
    std::function<void(const QStringList &)> onLines;  // each poll's new output

    // Converts `source` into a fresh file in `outdir`. True when ffmpeg exited with 0 and
    // left a non-empty file; a failed run's output is deleted. `output` receives the path.
    bool run(const QString &source, const QString &outdir, const AudioPreset &preset, QString *output);

    // The channel count of the first audio stream of `path`; 0 when unknown.
    int sourceChannels(const QString &path) const;
};
