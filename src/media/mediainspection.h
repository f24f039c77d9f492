#pragma once
// MediaInspection: what ffprobe says about one file, turned into the stream description
// the media tools work from (VStreams: video streams, then audio, then the rest, each
// member named by the stream index and carrying its display title), which lines of the
// stream list start checked, and the file's duration in whole seconds.

#include "common/json/jsontree.h"
#include "media/ffmpegstep.h"

#include <QPointer>

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

namespace media {

// ffprobe's arguments for `path` (the path is one argument).
QStringList ProbeArguments(const QString &path);
// The same as the run's record shows it.
QString ProbeArgumentText(const QString &path);

// The display text of one ffprobe stream object.
QString StreamTitle(const JsonNode &stream);

struct Inspection
{
    bool hasStreams = false;   // the output was JSON with `streams`
    JsonNode streams = JsonNode::object(); // VStreams
    QList<bool> checked;       // per member: the line starts checked
    qint64 durationSeconds = 0;
    bool isMp3 = false;        // format/format_name is "mp3"
    QString raw;               // ffprobe's output as printed (InspectFile)
};

// Reads ffprobe's JSON output. Without `streams` the duration stays `previousDuration`.
Inspection InspectProbeOutput(const QString &output, qint64 previousDuration);

// The time limit of an inspection's ffprobe run.
inline constexpr int InspectTimeLimitMs = 60000;

// Runs ffprobe on `path` (at most InspectTimeLimitMs; what it printed until then is
// read) and reads its output. `owner` (may be empty): its end kills the run.
QCoro::Task<Inspection> InspectFile(QString ffprobe, QString path, qint64 previousDuration,
                                    QPointer<QObject> owner = {});

// "首选" then "#" + index + " " + type for each checked member of that codec_type.
QStringList StreamChoiceItems(const JsonNode &streams, const QList<bool> &checked, const QString &codecType);

// True when the file's lower-cased extension is in the media extension list.
bool IsMediaFile(const QString &path);
// Natural name order: "clip2" before "clip10", case ignored.
bool NaturalLess(const QString &a, const QString &b);
// The media files directly in `folder`, as full paths, in natural name order
// ("clip2" before "clip10").
QStringList ListMediaFilesInOrder(const QString &folder);

} // namespace media
