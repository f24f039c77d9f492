#pragma once
// OutputNaming: the output path of every source file of a batch. Never a path that would
// overwrite a source or another output of the same run: a name that is taken gets " (2)",
// " (3)" ... before its extension; a name that is a source itself is refused.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace media {

struct OutputAssignment
{
    QString source;
    QString output;    // empty when refused
    QString refusal;   // log line when refused
};

// `folder` is the batch folder (with or without a trailing "/"); single mode writes
// "_" + base beside the source, otherwise into the folder's "Qvideo" sub-folder.
// `taken` tells whether a path already holds a file that must not be replaced.
QList<OutputAssignment> AssignOutputPaths(const QStringList &sources, const QString &folder,
                                          const QString &extension, bool singleMode,
                                          const std::function<bool(const QString &)> &taken = {});

// The batch's output folder: folder + "Qvideo".
QString OutputFolderOf(const QString &folder);

} // namespace media
