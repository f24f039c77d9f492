#pragma once
// SubtitleMerge: the ffmpeg command that muxes subtitle files (and, on request, the
// video's own subtitles) into one stream-copied copy of a video.
//
// Input 0 is the video: the last media file of the list (each media file goes to the
// front, every other file to the end). The video gives its video and audio streams, or
// all its streams when its old subtitles are kept, never its cover pictures; every other
// input gives its subtitle streams, with one codec choice per input. The choice of
// encoder makes sure the container takes the result: mp4 holds only mov_text, so every
// text subtitle becomes mov_text there; WebVTT input is written by the webvtt encoder;
// picture subtitles (PGS, DVD) can only be copied.

#include "common/json/jsontree.h"

#include <QString>
#include <QStringList>

namespace media {

struct SubtitleMergeOptions
{
    bool keepOld = false;    // `chkolds`: keep the video's own subtitles
    bool textMode = true;    // `chkonlysrt`: subtitles as plain text
    bool mp4 = false;        // `chkselmp4`
    int threads = 1;
};

struct SubtitleMergeCommand
{
    QStringList arguments;   // for the run, each path one argument
    QString text;            // the same as the merge log shows it
};

class SubtitleMerge
{
public:
    // A file of the merge list is a media file when its lower-cased extension followed by
    // ">" is in the media extension list; a name without an extension counts as media.
    static bool IsMediaEntry(const QString &path);
    // The inputs in ffmpeg's order (see above).
    static QStringList OrderInputs(const QStringList &listPaths);
    // True when the list holds at least one media file.
    static bool HasMediaEntry(const QStringList &listPaths);

    // The encoder of one kept subtitle stream of the video, from its codec_name.
    static QString KeptCodec(const QString &codecName, const SubtitleMergeOptions &o);
    // The encoder of the subtitles of an added input, from its file name.
    static QString AddedCodec(const QString &path, const SubtitleMergeOptions &o);

    // `inputs` in ffmpeg's order; `streams` is ffprobe's "streams" array of input 0;
    // `container` is the muxer ("matroska" or "mp4").
    static SubtitleMergeCommand Compose(const QStringList &inputs, const JsonNode &streams,
                                        const SubtitleMergeOptions &o, const QString &output,
                                        const QString &container);
};

} // namespace media
