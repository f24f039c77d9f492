#pragma once
// ConversionLog: the batch log, newest line first. ffmpeg's output arrives in chunks;
// each chunk becomes one edit of the top of the log (the lines it adds, and whether it
// replaced the line that was on top), so a view repaints once per chunk. A burst of
// progress lines keeps one progress line on top, refreshed in place.

#include <QString>
#include <QStringList>

#include <functional>

namespace media {

// One change of the top of the log: drop `removeTop` lines (0 or 1) from the top, then
// put `lines` (newest first) above the rest.
struct LogEdit
{
    int removeTop = 0;
    QStringList lines;
};

// The seconds of an elapsed-time text "h:mm:ss[.fraction]", fraction kept; 0 when not
// of that form.
double ElapsedSeconds(const QString &text);

// "P=<percent>% <line>" (two decimals) when the line's time= value and the total are both
// above 0, else "- <line>"; `percent` receives the percentage, at most 100 (0 without one).
QString ProgressLineText(const QString &line, double totalSeconds, double &percent);

// A progress line of ffmpeg ("bits/s speed=" from its 31st character on).
bool IsProgressLine(const QString &line);

class ConversionLog
{
public:
    std::function<void(const LogEdit &)> onEdit;   // called once per insert or chunk

    const QStringList &lines() const { return m_lines; }
    QString top() const { return m_lines.value(0); }
    QString text() const { return m_lines.join(u'\n'); }
    void clear();
    void insertTop(const QString &line);
    // Puts a text of several lines on top, its first line first.
    void insertBlockTop(const QString &text);

    // Examines one chunk of ffmpeg output as received: progress lines are rewritten
    // with their percentage (which `percent` receives, when the chunk has one) and the
    // log is changed by one edit.
    void examineChunk(const QStringList &chunk, double totalSeconds, double &percent);

private:
    void apply(const LogEdit &edit);
    QStringList m_lines;
};

} // namespace media
