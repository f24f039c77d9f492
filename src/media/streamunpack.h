#pragma once
// StreamUnpack: writes the streams of one media file into a folder of their own beside
// it: video and audio by stream copy into a container that fits each codec, subtitles as
// text files (optionally through SRT to ASS, restyled for five screen sizes by
// AssRestyle). The folder is named after the source without its final suffix; a folder
// this program made for an earlier unpacking (it holds the marker file) is emptied and
// used again, any other taken name gets a free " (2)", " (3)" ... name. A source whose
// folder name would be the source itself is refused.

#include "common/json/jsontree.h"
#include "media/ffmpegstep.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace media {

// Name of the file that marks a folder as made by the unpacking.
inline constexpr const char *UnpackMarkerName = ".zorvik-unpack";

struct UnpackStream
{
    int index = 0;        // ffprobe index
    QString codec;        // codec_name, lower-cased
    bool cover = false;   // attached picture
};

struct UnpackStreams
{
    QList<UnpackStream> video, audio, subtitle;

    bool isEmpty() const { return video.isEmpty() && audio.isEmpty() && subtitle.isEmpty(); }
    // {"video": {"0": "h264"}, "audio": {...}, "subtitle": {...}}: kinds that have streams,
    // members named by ffprobe index.
    JsonNode table() const;
};

// The streams to unpack from ffprobe's JSON output: video and audio unless
// `subtitlesOnly`, subtitles always.
UnpackStreams UnpackStreamsFromProbe(const JsonNode &probe, bool subtitlesOnly);

// File extensions (with dot) of the outputs, by codec: audio aac .m4a, ac3 .ac3, eac3
// .eac3, mp3 .mp3, opus/vorbis .ogg, flac .flac, pcm_* .wav, else .mka; video .mp4 for
// the codecs mp4 holds, else .mkv, a cover as its picture (.jpg, .png, .bmp).
QString AudioExtension(const QString &codec);
QString VideoExtension(const QString &codec, bool cover);
// Subtitles copied without conversion: subrip .srt, ass/ssa .ass, PGS .sup, other
// pictures .mks; other text subtitles are converted to ASS.
QString SubtitleExtension(const QString &codec);
bool IsPictureSubtitle(const QString &codec);

// The source path without its final suffix ("/v/a.b.mkv" gives "/v/a.b"; a name without
// a suffix gives the path itself).
QString UnpackFolderCandidate(const QString &source);

struct UnpackFolder
{
    QString path;
    QString refusal;   // non-empty when no folder can be used
};
// Picks, empties (only the files of a marked folder) or creates the output folder and
// puts the marker in it.
UnpackFolder PrepareUnpackFolder(const QString &source);

// The ffmpeg arguments of the steps.
QStringList VideoArguments(const QString &source, int position, const QString &output, bool cover);
QStringList AudioArguments(const QString &source, int position, const QString &output);
QStringList SubtitleArguments(const QString &source, int position, const QString &codec, const QString &output);
// To SRT (for the restyle): ffmpeg's plain text encoder; SRT to ASS.
QStringList SubtitleToSrtArguments(const QString &source, int position, const QString &output);
QStringList SrtToAssArguments(const QString &srt, const QString &output);

struct UnpackRequest
{
    QString ffmpeg;
    QString ffprobe;
    QString source;
    bool subtitlesOnly = true;   // "只限字幕"
    bool restyleAss = true;      // "Ass优化"
};

struct UnpackOutcome
{
    QString notice;        // an error notice (nothing unpacked); empty otherwise
    QString folder;        // the output folder
    QStringList log;       // the job's log lines
    QStringList written;   // outputs that were made (exit 0 and not empty)
    QStringList failed;    // outputs that were not
    bool stopped = false;
    bool closing = false;  // the application is closing: no final dialog
};

class StreamUnpack
{
public:
    QPointer<StopToken> stop;   // reaches the running ffmpeg at once; later steps do not run
    // Each ffmpeg line with its step's caption prefix ("Zorvik V:" ...).
    std::function<void(const QString &prefix, const QString &line)> onLine;

    // The steps one after the other; this object outlives the task.
    QCoro::Task<UnpackOutcome> run(UnpackRequest request);

    // Writes the five restyled copies of `assPath`; their log lines go to `log`.
    static QStringList RestyleAssFile(const QString &assPath, QStringList &log);

private:
    QCoro::Task<bool> step(QString program, QStringList args, QString label, QString prefix, QString output,
                           UnpackOutcome *outcome);
    bool m_stopped = false;
};

} // namespace media
