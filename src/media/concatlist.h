#pragma once
// ConcatList: the list file that ffmpeg's concat demuxer reads, and the command that joins
// the listed files end to end by stream copy.
//
// Every path stands in single quotes with each "'" written as '\'' (close, escaped quote,
// open again): an unescaped apostrophe makes ffmpeg skip the rest of the list and still
// exit with 0. The list has one entry per line, so a name holding a line break cannot be
// listed at all and is refused.

#include <QString>
#include <QStringList>

namespace media {

class ConcatList
{
public:
    // "file '" + path + "'" with every "'" of the path as '\''.
    static QString EntryLine(const QString &path);
    // The entry lines, each ended by a line feed.
    static QString ListText(const QStringList &paths);
    // True when the path holds a line feed or a carriage return.
    static bool HasLineBreak(const QString &path);
    // The first path that cannot be listed (it holds a line break); empty when none.
    static QString FirstUnlistable(const QStringList &paths);

    // ffmpeg's arguments: read `listPath` through the concat demuxer, copy every stream
    // into `output` with the muxer `container` ("matroska" or "mp4").
    static QStringList Arguments(const QString &listPath, const QString &container, const QString &output);
    // The same as the merge log shows it.
    static QString ArgumentText(const QString &listPath, const QString &container, const QString &output);
};

} // namespace media
