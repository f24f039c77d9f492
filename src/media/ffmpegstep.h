#pragma once
// FfmpegStep: one run of ffmpeg (or ffprobe) from an argument list, polled in short slices
// so the caller's window stays usable, every output line handed to the caller as it
// arrives. A stop request first interrupts the program as Ctrl+C would, so ffmpeg writes
// the end of the file it is making (an mp4 killed outright cannot be read), and kills it
// only when it has not ended `graceMs` later. Closing the application ends it at once.

#include <QString>
#include <QStringList>

#include <functional>

namespace media {

struct StepResult
{
    int exitCode = -1;     // the program's exit code; -1 when it was killed or did not start
    bool stopped = false;  // a stop request ended it
    QString output;        // everything it printed, lines joined by CR LF
    QString errorText;     // why it could not start or was ended
};

class FfmpegStep
{
public:
    std::function<bool()> stopRequested;
    std::function<void(const QString &)> onLine;
    int graceMs = 2000;

    StepResult run(const QString &program, const QStringList &arguments);

    // The command as one line for a log: the program and each argument, quoted for a
    // POSIX shell where needed.
    static QString CommandLine(const QString &program, const QStringList &arguments);
};

} // namespace media
