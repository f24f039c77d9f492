/*
 * Builds the text of a concat list and the ffmpeg arguments that read it. ListText does not check
 * its paths, so FirstUnlistable has to be asked before the list is used.
 */
#include "concatlist.h"

namespace media {

QString ConcatList::EntryLine(const QString &path)
{
    QString escaped = path;
    // "it's" becomes "it'\''s" between the outer quotes.
    escaped.replace(u'\'', QStringLiteral("'\\''"));
    return QStringLiteral("file '") + escaped + u'\'';
}

QString ConcatList::ListText(const QStringList &paths)
{
    QString text;
    for (const QString &p : paths)
        text += EntryLine(p) + u'\n';
    return text;
}

bool ConcatList::HasLineBreak(const QString &path)
{
    return path.contains(u'\n') || path.contains(u'\r');
}

QString ConcatList::FirstUnlistable(const QStringList &paths)
{
    for (const QString &p : paths)
        if (HasLineBreak(p))
            return p;
    // Unambiguous, since a path with a line break is never empty.
    return {};
}

QStringList ConcatList::Arguments(const QString &listPath, const QString &container, const QString &output)
{
    // "-safe 0" makes the demuxer accept absolute paths; "-y" overwrites the output without
    // asking.
    return {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-f"), QStringLiteral("concat"),
            QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"), listPath, QStringLiteral("-c"),
            QStringLiteral("copy"), QStringLiteral("-f"), container, output};
}

// Has to be kept in step with Arguments by hand.
QString ConcatList::ArgumentText(const QString &listPath, const QString &container, const QString &output)
{
    return QStringLiteral("-y -hide_banner -f concat -safe 0 -i \"") + listPath + QStringLiteral("\" -c copy -f ")
           + container + QStringLiteral(" \"") + output + u'"';
}

} // namespace media
