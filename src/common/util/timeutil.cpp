/*
 * Formats date-times by walking a letter pattern and converts between clock readings, second
 * counts and "h:m:s" texts. NowText and UnixNow feed the current local time to DateTimeText and
 * ToUnixTime, which take date and time as they stand. FfmpegProgressLine reads its position
 * through TimeToSeconds, whose 0 for unreadable text then means no progress.
 */
#include "timeutil.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// Length of the run of `c` starting at `pos`.
qsizetype runOf(const QString &s, qsizetype pos, QChar c)
{
    qsizetype n = 0;
    // Only the text is lowered, so `c` must come in lower case.
    while (pos + n < s.size() && s.at(pos + n).toLower() == c)
        ++n;
    return n;
}

} // namespace

QString DateTimeText(const QDateTime &dateTime, const QString &format)
{
    const QString fmt = format.isEmpty() ? QStringLiteral("yyyy-mm-dd hh:nn:ss") : format;
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    QString out;
    qsizetype i = 0;
    while (i < fmt.size()) {
        const QChar c = fmt.at(i);
        const QChar lc = c.toLower();
        if (c == u'"' || c == u'\'') {
            const qsizetype end = fmt.indexOf(c, i + 1);
            // An unclosed quote copies the rest of the pattern.
            const qsizetype stop = end < 0 ? fmt.size() : end;
            out += QStringView(fmt).mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        const qsizetype n = runOf(fmt, i, lc);
        if (lc == u'y') {
            // Runs shorter than four are taken at most two letters at a time: "yyy" in 2024 gives
            // "24" twice, "2424".
            out += n >= 4 ? QString::number(d.year()).rightJustified(4, u'0')
                          : twoDigits(d.year() % 100);
            i += n >= 4 ? 4 : qMin<qsizetype>(n, 2);
            continue;
        }
        if (lc == u'm' || lc == u'd' || lc == u'h' || lc == u'n' || lc == u's') {
            const int v = lc == u'm' ? d.month()
                        : lc == u'd' ? d.day()
                        : lc == u'h' ? t.hour()
                        : lc == u'n' ? t.minute()
                                     : t.second();
            // A third letter starts a new field: "mmm" in March gives "033".
            const qsizetype used = qMin<qsizetype>(n, 2);
            out += used == 2 ? twoDigits(v) : QString::number(v);
            i += used;
            continue;
        }
        if (lc == u'z' && n >= 3) {
            out += QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'));
            i += 3;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QString NowText(const QString &format)
{
    return DateTimeText(QDateTime::currentDateTime(), format);
}

qint64 ToUnixTime(const QDateTime &dateTime)
{
    return QDateTime(dateTime.date(), dateTime.time(), Qt::UTC).toSecsSinceEpoch();
}

qint64 UnixNow()
{
    // The local reading was counted as UTC, so 08:00:00 on 1970-01-01 gives 28800 - 28800 = 0.
    return ToUnixTime(QDateTime::currentDateTime()) - 8 * 3600;
}

QString SecondsToHms(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    // Hours take the whole rest and do not wrap at 24: 90061 gives "25:01:01".
    const qint64 h = seconds / 3600;
    const int m = static_cast<int>(seconds / 60 % 60);
    const int s = static_cast<int>(seconds % 60);
    return QStringLiteral("%1:%2:%3").arg(h, 2, 10, QLatin1Char('0')).arg(twoDigits(m), twoDigits(s));
}

qint64 TimeToSeconds(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(R"(^([0-9]+):([0-9]{1,2}):([0-9]{1,2})(?:\.[0-9]+)?$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qint64 hours = m.captured(1).toLongLong(&ok);
    const int minutes = m.captured(2).toInt();
    const int secs = m.captured(3).toInt();
    // `ok` is false when the hour digits overflow qint64.
    if (!ok || minutes > 59 || secs > 59)
        return 0;
    // Leaves room for the largest minutes and seconds, 59 * 60 + 59 = 3599, so the sum below
    // cannot overflow.
    if (hours > (std::numeric_limits<qint64>::max() - 3599) / 3600)
        return 0;
    return hours * 3600 + minutes * 60 + secs;
}

QString FfmpegProgressLine(const QString &line, double totalSeconds, double &percent)
{
    static const QRegularExpression re(QStringLiteral("time=([^ ]+) "));
    QString text = QStringLiteral("-");
    percent = 0;
    const QRegularExpressionMatch m = re.match(line);
    // A value such as "N/A", or a time under one second, gives 0 and shows "-"; 00:00:30.00 of 120
    // seconds gives 25%.
    const qint64 seconds = m.hasMatch() ? TimeToSeconds(m.captured(1)) : 0;
    if (seconds > 0 && totalSeconds > 0) {
        // The closing statistics stand for 99 hours: past the end is the end.
        percent = std::min(static_cast<double>(seconds) / totalSeconds * 100.0, 100.0);
        text = u"P=" + QString::number(percent, 'f', 2) + u'%';
    }
    return text + u' ' + line.trimmed();
}
