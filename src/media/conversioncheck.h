#pragma once
// ConversionCheck: whether a conversion's output holds the whole of its source, and what
// became of each audio stream on the way, read from ffprobe's description of both files.
// A "done" then rests on the file made: ffmpeg exits with 0 on a truncated input (it may
// print "File ended prematurely", or nothing at all for an mp4) and, asked for a rate an
// encoder does not take, silently uses the nearest one it does.

#include "common/json/jsontree.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace media {

struct ProbedStream
{
    int index = -1;
    QString type;          // codec_type
    bool cover = false;    // an attached picture
    double seconds = -1;   // its duration (or DURATION tag); -1 when unknown
    int channels = 0;
    int sampleRate = 0;
};

struct ProbedMedia
{
    bool read = false;             // ffprobe described the file
    double formatSeconds = -1;     // the container's duration; -1 when unknown
    QList<ProbedStream> streams;   // in file order

    // The streams of `indices` (in that order) that this file has and that are of `type`.
    QList<ProbedStream> mapped(const QList<int> &indices, const QString &type) const;
    // The playing length of `streams`: the longest audio or video stream that is no cover
    // picture, else the container's duration; -1 when unknown.
    double playedSeconds(const QList<ProbedStream> &streams) const;
    QList<ProbedStream> ofType(const QString &type) const;
};

// Reads ffprobe's JSON (-show_format -show_streams).
ProbedMedia ReadProbedMedia(const JsonNode &probe);
// Runs ffprobe on `path` as every other run of the media tools; `owner` (may be empty):
// its end kills the run.
QCoro::Task<ProbedMedia> ProbeMedia(QString ffprobe, QString path, QPointer<QObject> owner = {});

// A line in which ffmpeg says its input ended before its end.
bool IsPrematureEndLine(const QString &line);

// How much shorter than its source an output may be and still count as whole: half a
// second or half a percent, whichever is more (stream ends differ by a frame or two).
double LengthTolerance(double sourceSeconds);

// Why an output of `outputSeconds` does not hold a source of `sourceSeconds`, with the
// line in which ffmpeg said its input ended early (may be empty); empty when it does. A
// source of unknown length (below 0) is judged by that line alone.
QString IncompleteReason(double sourceSeconds, double outputSeconds, const QString &prematureLine);

// What became of the mapped source audio streams (pairs by position with the output's
// audio streams): "音频#1: 声道 2→1, 采样率 44100→48000 Hz", one entry per stream whose
// channel count or rate changed, or whose rate is not `requestedRate` (0: none asked).
QStringList AudioChanges(const QList<ProbedStream> &source, const QList<ProbedStream> &output, int requestedRate);

} // namespace media
