#pragma once
// Lets yt-dlp update itself ("--update") and collects what it says. A self-contained
// release build replaces its own file; a packaged yt-dlp (Debian's) refuses and says
// why, which is shown as it is. The last line says how the update ended: done (with the
// version yt-dlp reports afterwards), failed, or stopped.

#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class QObject;
class ToolJob;

// Lives until its run completed.
class YtdlpUpdate
{
public:
    enum class Outcome { NotRun, Updated, Failed, Stopped };

    QString ytdlp;
    QString proxy;                                   // empty: no "--proxy"
    QObject *owner = nullptr;                        // the runs are killed (and never complete) with it
    std::function<void(const QString &)> onLine;     // every line for the update dialog

    // The arguments of the update run.
    QStringList updateArguments() const;
    // Runs "--version", then the update; completes with every line shown.
    QCoro::Task<QStringList> run();
    // Ends the update run now (it then reports "stopped").
    void stop();
    Outcome outcome() const { return m_outcome; }

private:
    QCoro::Task<QString> versionOf();

    Outcome m_outcome = Outcome::NotRun;
    bool m_stopped = false;
    QPointer<ToolJob> m_update;
};
