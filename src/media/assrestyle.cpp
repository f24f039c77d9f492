/*
 * Rewrites the lines of an ASS subtitle for one screen size. AssCleanLines runs once per file,
 * then AssRestyleLines works on a copy of its result for each size, with style lines from
 * AssStyleLine. The styles match the fixed format line field by field, so the two must change
 * together.
 */
#include "assrestyle.h"

#include <QRegularExpression>

namespace media {

const QList<AssScreenSize> &AssScreenSizes()
{
    static const QList<AssScreenSize> sizes{
        {"360P", 600, 360, 24},     {"720P", 1280, 720, 36},    {"1080P", 1920, 1080, 48},
        {"2160P", 3840, 2160, 96},  {"4320P", 7680, 4320, 192},
    };
    return sizes;
}

QString AssStyleFormatLine()
{
    return QStringLiteral("Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                          "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                          "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding");
}

QString AssStyleLine(int fontSize, bool second)
{
    // "Default" is white with black for the other three colours, "Default2" the reverse.
    const QString colours = second ? QStringLiteral("&H00000000,&H00FFFFFF,&H00FFFFFF,&H00FFFFFF")
                                   : QStringLiteral("&H00FFFFFF,&H00000000,&H00000000,&H00000000");
    // With the four colours of %3 this makes 23 values, in the order of the 23 names in
    // AssStyleFormatLine; a value added or dropped here would shift the fields after it.
    return QStringLiteral("Style: %1,Microsoft YaHei,%2,%3,0,0,0,0,100,100,0,0,0,2,2,2,5,5,10,1")
        .arg(second ? QStringLiteral("Default2") : QStringLiteral("Default"))
        .arg(fontSize)
        .arg(colours);
}

QStringList AssCleanLines(const QStringList &lines)
{
    // Matches from "{\" to the next "}": "{\b1}Hi{note}" becomes "Hi{note}", as a block without
    // the backslash stays.
    static const QRegularExpression overrideBlock(QStringLiteral("\\{\\\\[^\\}]*\\}"));
    QStringList out;
    out.reserve(lines.size());
    for (QString line : lines) {
        line.remove(overrideBlock);
        out << (line.contains(QLatin1String("Format: Name")) ? AssStyleFormatLine() : line);
    }
    return out;
}

QStringList AssRestyleLines(const QStringList &cleaned, const AssScreenSize &size, bool *styled)
{
    QStringList lines = cleaned;
    bool found = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.contains(QLatin1String("PlayResX:"))) {
            lines[i] = QStringLiteral("PlayResX: %1").arg(size.playResX);
        } else if (line.contains(QLatin1String("PlayResY:"))) {
            lines[i] = QStringLiteral("PlayResY: %1").arg(size.playResY);
        } else if (line.contains(QLatin1String("Style:"))) {
            lines[i] = AssStyleLine(size.fontSize, false);
            // The second style takes the place of the file's second style only; any other
            // following line ([Events], a blank line, the end) stays and Default2 goes before it.
            if (i + 1 < lines.size() && lines.at(i + 1).contains(QLatin1String("Style:")))
                lines[i + 1] = AssStyleLine(size.fontSize, true);
            else
                lines.insert(i + 1, AssStyleLine(size.fontSize, true));
            found = true;
            // The loop ends at the first style, so PlayResX and PlayResY are set only where they
            // stand before it, and later styles stay as they are.
            break;
        }
    }
    if (styled)
        *styled = found;
    return lines;
}

QString AssRestyledPath(const QString &assPath, const QString &word)
{
    const QString suffix = QStringLiteral("-") + word + QStringLiteral(".ass");
    // The 4 is the length of ".ass", matched in either case: "Movie.ASS" with "720P" gives
    // "Movie-720P.ass".
    if (assPath.endsWith(QLatin1String(".ass"), Qt::CaseInsensitive))
        return assPath.left(assPath.size() - 4) + suffix;
    return assPath + suffix;
}

} // namespace media
