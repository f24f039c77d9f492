#pragma once
// TimeCut: cuts the span between two times out of one media file. The times are checked
// as h:m:s or h:m:s.f with the start before the end and reach ffmpeg as one argument
// each. ffmpeg writes its pieces into a private work folder beside the source; only the
// span is kept, as "_" + name + "_1" + extension beside the source (a taken name gets a
// free " (2)", " (3)" ... name, nothing of the user's is replaced). FLAC is cut by
// decoding, so the piece's header states its own length; other formats are copied.

#include <QString>
#include <QStringList>

#include <functional>

namespace media {

// Seconds of "h:m:s" or "h:m:s.f" (minutes and seconds below 60); -1 when not of that form.
double CutTimeSeconds(const QString &text);

// Empty when both times are valid and start < end, else the text to show.
QString CheckCutTimes(const QString &start, const QString &end);

// `path` when nothing is there, else path with " (2)", " (3)" ... before its extension.
QString FreePath(const QString &path);

// "%" written as "%%" for ffmpeg's numbered output patterns.
QString EscapePattern(const QString &path);

struct TimeCutOutcome
{
    QString refusal;      // the times or the source were refused; nothing ran
    QString piece;        // the kept span; empty when the cut failed
    QString commandLine;  // the ffmpeg command as run
    QString output;       // ffmpeg's output
};

class TimeCut
{
public:
    std::function<void(const QString &)> onLine;

    TimeCutOutcome run(const QString &ffmpeg, const QString &source, const QString &start, const QString &end);
};

} // namespace media
