#pragma once
// JoinOutputName: where concatenation and subtitle merge write. The output lies beside
// the leading file: "_" + its name without the last extension + ".mkv" (muxer
// "matroska"), or ".mp4" (muxer "mp4").
//
// The output never replaces a file the run did not create: a name that is one of the
// inputs (also through a link) refuses the job, since ffmpeg would truncate that input
// before reading it; a name held by any other file gets " (2)", " (3)" ... before its
// extension.

#include <QString>
#include <QStringList>

#include <functional>

namespace media {

struct JoinOutput
{
    QString path;       // empty when refused
    QString container;  // "matroska" or "mp4"
    QString refusal;    // the notice when refused
};

class JoinOutputName
{
public:
    // `taken` tells whether a path already holds a file (a link counts); by default the
    // file system is asked.
    static JoinOutput Choose(const QString &lead, const QStringList &inputs, bool mp4,
                             const std::function<bool(const QString &)> &taken = {});
    // True when both name the same file: the same clean path, or the same file after
    // links are resolved.
    static bool SameFile(const QString &a, const QString &b);
};

} // namespace media
