#pragma once
// Lets yt-dlp update itself ("--update") and collects what it says. A self-contained
// release build replaces its own file; a packaged yt-dlp (Debian's) refuses and says
// why, which is shown as it is. The last line says how the update ended: done (with the
// version yt-dlp reports afterwards), failed, or stopped.

#include <QString>
#include <QStringList>

#include <functional>

class YtdlpUpdate
{
public:
    enum class Outcome { NotRun, Updated, Failed, Stopped };

    QString ytdlp;
    QString proxy;                                   // empty: no "--proxy"
    std::function<void(const QString &)> onLine;     // every line for the update dialog
    std::function<bool()> stopRequested;             // polled; true ends the update

    // The arguments of the update run.
    QStringList updateArguments() const;
    // Runs "--version", then the update; returns every line shown.
    QStringList run();
    Outcome outcome() const { return m_outcome; }

private:
    Outcome m_outcome = Outcome::NotRun;
};
