/*
 * Keeps the batch log with the newest line on top and reads ffmpeg's progress from it. Each
 * insertion goes through apply, which changes the stored lines and then passes the same edit to
 * onEdit. A chunk is folded into one edit, so listeners hear of it once.
 */
#include "conversionlog.h"

#include <QRegularExpression>

#include <algorithm>

namespace media {

namespace {

const QString kSpeed = QStringLiteral("bits/s speed=");
// ffmpeg's closing statistics, read as a progress line of 99 hours.
const QString kClosingProgress = QStringLiteral("b time=99:00:00.00 bitrate=  49.4kbits/s speed=1.11x");

} // namespace

double ElapsedSeconds(const QString &text)
{
    // Anchored at both ends, so "N/A" or a negative time gives 0, the same as a true zero.
    static const QRegularExpression re(QStringLiteral("^(\\d+):([0-5]?\\d):([0-5]?\\d)(\\.\\d*)?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return 0;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble()
           + (m.captured(4).size() > 1 ? QString(u'0' + m.captured(4)).toDouble() : 0.0);
}

// 30 s of 120 s gives "P=25.00% " before the line; without a usable time or total the prefix is "-
// " and percent is 0.
QString ProgressLineText(const QString &line, double totalSeconds, double &percent)
{
    static const QRegularExpression re(QStringLiteral("time=([^ ]+) "));
    percent = 0;
    QString text = QStringLiteral("-");
    const QRegularExpressionMatch m = re.match(line);
    const double seconds = m.hasMatch() ? ElapsedSeconds(m.captured(1)) : 0;
    if (seconds > 0 && totalSeconds > 0) {
        // The closing statistics stand for 99 hours: past the end is the end.
        percent = std::min(seconds / totalSeconds * 100.0, 100.0);
        text = QStringLiteral("P=") + QString::number(percent, 'f', 2) + u'%';
    }
    return text + u' ' + line.trimmed();
}

bool IsProgressLine(const QString &line)
{
    // The prefix only moves the match further right, so lines already formatted are still
    // recognised.
    return line.indexOf(kSpeed) >= 30;
}

void ConversionLog::clear()
{
    // onEdit is not called here.
    m_lines.clear();
}

void ConversionLog::insertTop(const QString &line)
{
    apply({0, {line}});
}

void ConversionLog::insertBlockTop(const QString &text)
{
    // Keeps the block's own order, its first line ending on top.
    apply({0, text.split(u'\n')});
}

void ConversionLog::examineChunk(const QStringList &chunk, double totalSeconds, double &percent)
{
    QStringList lines = chunk;
    LogEdit edit;
    // The top line as it will stand once the pending edit is applied.
    const auto currentTop = [&]() { return edit.lines.isEmpty() ? (edit.removeTop ? QString() : top()) : edit.lines.first(); };
    for (int j = 0; j < lines.size(); ++j) {
        if (lines[j].indexOf(QStringLiteral("muxing overhead")) >= 5)
            lines[j] = kClosingProgress;
        const bool progress = IsProgressLine(lines[j]);
        if (progress) {
            double p = 0;
            lines[j] = ProgressLineText(lines[j], totalSeconds, p);
            percent = p;
        }
        if (progress && IsProgressLine(currentTop())) {
            // Of consecutive progress lines over a progress line, only the last replaces it;
            // skipped ones have already updated percent.
            const bool lastOfBurst = j == lines.size() - 1 || !IsProgressLine(chunk.at(j + 1));
            if (!lastOfBurst)
                continue;
            if (edit.lines.isEmpty())
                edit.removeTop = 1;
            else
                edit.lines.removeFirst();
        }
        edit.lines.prepend(lines[j].trimmed());
    }
    if (!edit.lines.isEmpty() || edit.removeTop)
        apply(edit);
}

void ConversionLog::apply(const LogEdit &edit)
{
    // Removal must precede the insertion, or a new line would go.
    if (edit.removeTop && !m_lines.isEmpty())
        m_lines.removeFirst();
    m_lines = edit.lines + m_lines;
    if (onEdit)
        onEdit(edit);
}

} // namespace media
