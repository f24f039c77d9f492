/*
 * Gives each source of a batch one result, in input order, holding either an output path or a
 * refusal. The sources are gathered into a set first, so a candidate is also checked against files
 * further down the list. What already exists on disk is known only through the caller's callback.
 */
#include "outputnaming.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace media {

namespace {

QString withSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString baseOf(const QString &path)
{
    // Drops only the last extension: "a.b.mkv" gives "a.b".
    return QFileInfo(path).completeBaseName();
}

} // namespace

QString OutputFolderOf(const QString &folder)
{
    return withSlash(folder) + QStringLiteral("Qvideo");
}

QList<OutputAssignment> AssignOutputPaths(const QStringList &sources, const QString &folder,
                                          const QString &extension, bool singleMode,
                                          const std::function<bool(const QString &)> &taken)
{
    QSet<QString> sourceSet;
    for (const QString &s : sources)
        sourceSet.insert(QDir::cleanPath(s));
    QSet<QString> used;
    QList<OutputAssignment> out;
    const QString dir = singleMode ? withSlash(folder) : withSlash(OutputFolderOf(folder));
    for (const QString &source : sources) {
        OutputAssignment a;
        a.source = source;
        const QString stem = dir + (singleMode ? QStringLiteral("_") : QString()) + baseOf(source);
        QString candidate = stem + u'.' + extension;
        // The plain name is tested against all sources, not just its own, and gets no numbered
        // alternative.
        if (sourceSet.contains(QDir::cleanPath(candidate))) {
            a.refusal = QStringLiteral("输出文件就是源文件, 已跳过: ") + candidate;
            out << a;
            continue;
        }
        // For mp4, "a.avi" and "a.mkv" become "a.mp4" and "a (2).mp4".
        for (int n = 2; used.contains(candidate) || sourceSet.contains(QDir::cleanPath(candidate))
                        || (taken && taken(candidate));
             ++n)
            candidate = stem + QStringLiteral(" (%1).").arg(n) + extension;
        used.insert(candidate);
        a.output = candidate;
        out << a;
    }
    return out;
}

} // namespace media
