/*
 * Turns one output line into a typed record by trying patterns in a fixed order. The first match
 * decides the kind and fills the fields of that kind; a line that matches nothing comes back as
 * Kind::Other with defaults. No state passes from one line to the next, and the percentage stays
 * text until ProgressPercent converts it.
 */
#include "videoprogressline.h"

#include <QRegularExpression>

namespace {

QRegularExpression pattern(const char *text)
{
    return QRegularExpression(QString::fromLatin1(text), QRegularExpression::CaseInsensitiveOption);
}

QString squeezed(const QString &text)
{
    // Trims the ends and folds inner runs of blanks, so "~   1.34MiB" becomes "~ 1.34MiB".
    return text.simplified();
}

} // namespace

VideoProgressLine VideoProgressLine::parse(const QString &line)
{
    static const QRegularExpression destination = pattern(R"(\[download\]\s+Destination:\s*(.+)$)");
    static const QRegularExpression already = pattern(R"(\[download\]\s+(.+?)\s+has already been downloaded)");
    // The lazy speed group leaves a trailing "/s" to the optional part: "at 61.65MiB/s ETA 00:00"
    // gives "61.65MiB" and "00:00".
    static const QRegularExpression percentAt =
        pattern(R"(\[download\]\s+([\d.]+)%\s+of\s+(~?\s*\S+)\s+at\s+(.+?)(?:/s)?\s+ETA\s+(\S+))");
    static const QRegularExpression percentIn = pattern(R"(\[download\]\s+([\d.]+)%\s+of\s+(~?\s*\S+)\s+in\s)");
    // Also matches the lines of the two longer forms, so it has to be tried after them or speed
    // and remaining time would be lost.
    static const QRegularExpression percentOnly = pattern(R"(\[download\]\s+([\d.]+)%\s+of\s+(~?\s*\S+))");
    static const QRegularExpression streamSize =
        pattern(R"((?:^|\s)(L?)size=\s*(\d+)\s*(kB|KiB)\s+time=\s*(\S+)\s+bitrate)");
    // Not anchored at the start, but tried last: a file name containing "ERROR:" on a Destination
    // line is still read as a path.
    static const QRegularExpression problem = pattern(R"((ERROR|WARNING):.*$)");

    VideoProgressLine out;
    QRegularExpressionMatch m;
    if ((m = destination.match(line)).hasMatch()) {
        out.kind = Kind::Destination;
        out.path = m.captured(1).trimmed();
    } else if ((m = already.match(line)).hasMatch()) {
        out.kind = Kind::AlreadyDownloaded;
        out.path = m.captured(1).trimmed();
    } else if ((m = percentAt.match(line)).hasMatch()) {
        out.kind = Kind::Percent;
        out.percent = m.captured(1);
        out.size = squeezed(m.captured(2));
        out.speed = squeezed(m.captured(3));
        out.eta = m.captured(4);
    } else if ((m = percentIn.match(line)).hasMatch() || (m = percentOnly.match(line)).hasMatch()) {
        out.kind = Kind::Percent;
        out.percent = m.captured(1);
        out.size = squeezed(m.captured(2));
        out.speed = out.size;
    } else if ((m = streamSize.match(line)).hasMatch()) {
        out.kind = Kind::StreamSize;
        out.last = !m.captured(1).isEmpty();
        // Both unit spellings count as 1024 bytes: "256kB" gives 262144.
        out.bytes = m.captured(2).toLongLong() * 1024;
        out.time = m.captured(4);
    } else if ((m = problem.match(line)).hasMatch()) {
        out.kind = m.captured(1).compare(u"ERROR", Qt::CaseInsensitive) == 0 ? Kind::Error : Kind::Warning;
        out.message = m.captured(0).trimmed();
    }
    return out;
}

int ProgressPercent(const QString &percentText)
{
    // Cuts instead of rounding, so 100 appears only when the text reaches 100. Text that is no
    // number gives 0.
    return int(percentText.trimmed().toDouble());
}
