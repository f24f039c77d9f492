#pragma once
// Lets yt-dlp update itself ("--update") and collects what it says. A self-contained
// release build replaces its own file; a packaged yt-dlp (Debian's) refuses and says
// why, which is shown as it is.

#include <QString>
#include <QStringList>

#include <functional>

class YtdlpUpdate
{
public:
    QString ytdlp;
    QString proxy;                                   // empty: no "--proxy"
    std::function<void(const QString &)> onLine;     // every line for the update dialog
    std::function<bool()> stopRequested;             // polled; true ends the update

    // The arguments of the update run.
    QStringList updateArguments() const;
    // Runs "--version", then the update; returns every line shown.
    QStringList run();
};
