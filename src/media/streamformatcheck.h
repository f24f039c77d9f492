#pragma once
// StreamFormatCheck: whether all media files of a folder have the same streams. ffmpeg is run
// once with every file as an input; it describes each input ("Input #k, ... from 'path':")
// with its stream lines ("Stream #k:s(lang): Video: ..."). The text after the stream
// number's colon is compared file by file with the neighbour before it.
//
// ffmpeg stops at the first input it cannot read. Such a file is reported, and ffmpeg runs
// again for the files after it, so every readable file is described and compared; the
// check only passes when every file got its description.

#include "common/json/jsontree.h"
#include "media/ffmpegstep.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace media {

struct UnreadableFile
{
    QString path;
    QString reason;   // ffmpeg's line about it, without the path; may be empty
};

struct StreamFormatResult
{
    int fileCount = 0;                      // files asked about
    JsonNode record = JsonNode::object();   // {"List": {...}, "Err": {...}}
    int errCount = 0;                       // copies in "Err"
    QList<UnreadableFile> unreadable;
    bool stopped = false;
    bool described = false;                 // every readable file got its description

    bool passed() const { return described && !stopped && errCount == 0 && unreadable.isEmpty(); }
};

class StreamFormatCheck
{
public:
    QPointer<StopToken> stop;               // reaches the running ffmpeg at once
    QPointer<QObject> owner;                // without `stop`: its end kills the run

    // ffmpeg's arguments: "-hide_banner" and "-i" + path for each file.
    static QStringList Arguments(const QStringList &files);
    // The input descriptions of ffmpeg's output added to `list`: one member per input,
    // named by the path ffmpeg reports, holding one member per stream line named by the
    // stream number, "#" + number + " " + description. Returns the number of inputs
    // described ("Input #" lines).
    static int ReadDescriptions(const QStringList &lines, JsonNode &list);
    // Copies of every neighbour pair that differs (the earlier one first) under their
    // paths; `count` receives the number of copies.
    static JsonNode CompareNeighbours(const JsonNode &list, int &count);
    // ffmpeg's complaint about `path` ("path: Invalid data found ..."), without the path.
    static QString ReasonFor(const QStringList &lines, const QString &path);

    // Runs ffmpeg over `files` (again after each unreadable one) and compares.
    QCoro::Task<StreamFormatResult> run(QString ffmpeg, QStringList files);

    // The time limit of each ffmpeg run.
    static constexpr int TimeLimitMs = 60000;

    // The texts shown at the end.
    static QString PassedText(int fileCount);
    static QString ReportCaption();
    static QString ReportText(const StreamFormatResult &result);
};

} // namespace media
