#pragma once
// TimeCut: cuts the span between two times out of one media file. The times are checked
// as h:m:s or h:m:s.f with the start before the end and inside the file. A copied cut
// can only start at a key frame (on a long group of pictures a 3-7 s request gives 10-20
// s), so the piece is encoded again, each stream in its own codec (SameCodecEncoder),
// from an accurate seek: it starts and ends where asked. A seek before the input leaves
// subtitles at the key frame's time, so text subtitles are cut first on their own, by
// reading up to the span, and muxed into the piece. ffmpeg writes into a private work
// folder beside the source; the piece is kept only when ffprobe finds its sound and
// pictures starting at 0 and as long as the span, as "_" + name + "_1" + extension beside
// the source (a taken name gets a free " (2)", " (3)" ... name, nothing of the user's is
// replaced).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class JsonNode;

namespace media {

// Seconds of "h:m:s" or "h:m:s.f" (minutes and seconds below 60); -1 when not of that form.
double CutTimeSeconds(const QString &text);

// Empty when both times are valid and start < end, else the text to show.
QString CheckCutTimes(const QString &start, const QString &end);

// `path` when nothing is there, else path with " (2)", " (3)" ... before its extension.
QString FreePath(const QString &path);

// "%" written as "%%" for ffmpeg's numbered output patterns.
QString EscapePattern(const QString &path);

// What ffmpeg is asked to do for one cut.
struct TimeCutPlan
{
    QString refusal;          // why the cut cannot be made; nothing is run
    QStringList subtitleArguments;  // ffmpeg's arguments cutting the subtitles first; empty when none
    QStringList arguments;    // ffmpeg's arguments, writing the piece
    QStringList leftOut;      // streams the piece cannot carry, "#index type codec"
    QStringList withoutEvents;  // subtitle streams with nothing in the span, the same way
    int videoStreams = 0;     // streams of each kind the piece must hold
    int audioStreams = 0;
    double length = 0;        // seconds the piece must last
    double tolerance = 0;     // how far its start and length may stray, in seconds
};

struct TimeCutOutcome
{
    QString refusal;      // the times or the source were refused; nothing ran
    QString piece;        // the kept span; empty when the cut failed
    QString summary;      // what the piece holds, for the success notice
    QString failure;      // why a piece ffmpeg made was not kept; empty otherwise
    QString commandLine;  // the ffmpeg command as run
    QString output;       // ffmpeg's output
};

class TimeCut
{
public:
    std::function<void(const QString &)> onLine;
    QPointer<QObject> owner;   // may be empty: its end kills the running program

    // The cut of `start`-`end` (as typed) out of the file ffprobe described as `probe`,
    // written to `output`; text subtitles go through `subtitles` (a file of the same kind;
    // empty: they have no event in the span and are left out).
    static TimeCutPlan Plan(const JsonNode &probe, const QString &source, const QString &start, const QString &end,
                            const QString &output, const QString &subtitles);
    // Empty when the sound and pictures of the piece ffprobe described as `probe` start
    // at 0, last the planned length and hold the planned streams; else the reason not.
    static QString CheckPiece(const JsonNode &probe, const TimeCutPlan &plan);
    // The line the success notice adds under the piece's path.
    static QString Summary(const JsonNode &probe, const TimeCutPlan &plan, const QString &start, const QString &end);

    // Probes, cuts and checks one after the other; this object outlives the task.
    QCoro::Task<TimeCutOutcome> run(QString ffmpeg, QString ffprobe, QString source, QString start, QString end);
};

} // namespace media
