#pragma once
// JoinReencode: joins clips of different formats by encoding them again to the first
// clip's format: its picture size (others scaled to fit, the rest padded black), sample
// aspect, frame rate and pixel format; its sample rate and channel layout; its codecs
// (SameCodecEncoder). ffmpeg's concat filter joins the decoded clips, so each may be
// of any format. The first video and the first audio stream of each clip are joined; a
// clip without one gets black pictures or silence for its length.

#include "common/json/jsontree.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace media {

struct JoinReencodePlan
{
    QString refusal;        // why the clips cannot be joined this way
    QStringList arguments;  // ffmpeg's
    QString target;         // the format the output gets, for the user
    int width = 0;          // its picture size; 0 without video
    int height = 0;
    bool video = false;
    bool audio = false;
};

class JoinReencode
{
public:
    // `probes` and `seconds` hold, per clip of `paths`, ffprobe's JSON and its length.
    static JoinReencodePlan Plan(const QStringList &paths, const QList<JsonNode> &probes, const QList<double> &seconds,
                                 const QString &container, const QString &output);
    // Empty when the joined file ffprobe described as `probe` has the planned picture
    // size; else what it has.
    static QString CheckOutput(const JsonNode &probe, const JoinReencodePlan &plan);
};

} // namespace media
