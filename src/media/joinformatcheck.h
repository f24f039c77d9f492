#pragma once
// JoinFormatCheck: whether the clips of a join can be copied end to end. A stream copy
// keeps the first clip's stream headers: a later clip of another size, codec, profile,
// pixel format, sample rate or channel layout is written into a file that claims the
// first clip's format and decodes wrongly, while ffmpeg exits with 0.
//
// ffmpeg describes every clip (StreamFormatCheck, the same-format check of the batch
// page); each clip's stream lines are compared with the first clip's. What a stream copy
// carries through unharmed is left out of the comparison: bit rates, frame rates and
// time bases (the timestamps go along), and the default/forced marks.

#include "common/json/jsontree.h"
#include "media/streamformatcheck.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace media {

// One clip that differs from the first.
struct JoinMismatch
{
    int position = 0;           // 1-based place in the list
    QString path;
    QStringList differences;    // one line per differing stream
};

struct JoinFormatResult
{
    bool stopped = false;
    QList<UnreadableFile> unreadable;   // ffmpeg could not describe them
    QList<JoinMismatch> mismatches;
    bool complete = false;              // every clip was described
};

class JoinFormatCheck
{
public:
    QPointer<StopToken> stop;

    // The parts of ffmpeg's description of a stream ("Video: h264 (High), yuv420p(tv,
    // bt709), 640x360 [SAR 1:1 DAR 16:9], 1739 kb/s, 25 fps, 25 tbr, 12800 tbn (default)")
    // that must match for a copy: split at the commas outside parentheses, without bit
    // rate, frame rate, time bases and default/forced marks.
    static QStringList FormatParts(const QString &description);
    // Each clip of `paths` compared with the first; `descriptions` holds, per clip in the
    // same order, StreamFormatCheck's entry (stream number -> "#n description").
    static QList<JoinMismatch> Compare(const QStringList &paths, const QList<JsonNode> &descriptions);

    // Describes the clips with ffmpeg and compares them.
    QCoro::Task<JoinFormatResult> run(QString ffmpeg, QStringList paths);

    // The text that says which clips differ and in what.
    static QString MismatchText(const QStringList &paths, const QList<JoinMismatch> &mismatches);
    // The notice for clips ffmpeg cannot read.
    static QString UnreadableText(const QList<UnreadableFile> &unreadable);
};

} // namespace media
