#pragma once
// MergeListJob: the two jobs of the merge list that run ffmpeg with stream copy:
// concatenation (the listed files end to end through the concat demuxer) and subtitle
// merge (subtitle files muxed into one copy of the listed video).
//
// A concatenation first checks that every clip has the first clip's format
// (JoinFormatCheck): a copy of clips of another format gives a file that claims one size
// and decodes the rest at another. On a difference it says which clip differs and in
// what, and offers to encode all clips again to the first clip's format (JoinReencode)
// or to cancel.
//
// Each job keeps a log list (its command, ffmpeg's lines, its verdict, the date) in the
// merge log file and shows it when done. A job is a success when ffmpeg exits with 0,
// printed none of its failure lines and left an output that is not empty; a
// concatenation must also last as long as its inputs together (a list entry ffmpeg could
// not open is skipped while it still exits with 0). A stop interrupts ffmpeg first so
// the partial output stays readable (see FfmpegStep). Outputs never replace a file
// the job did not create (see JoinOutputName).

#include "media/ffmpegstep.h"
#include "media/joinoutputname.h"
#include "media/joinreencode.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace media {

struct MergeListRequest
{
    QString ffmpeg;
    QString ffprobe;
    QStringList paths;       // the merge list, in list order
    bool mp4 = false;        // `chkselmp4`
    bool keepOld = false;    // `chkolds`
    bool textMode = true;    // `chkonlysrt`
    int threads = 1;
    QString listFile;        // the concat list ffmpeg reads (LogDir + "/fconcat.txt")
    QString logFile;         // the merge log file (BaseDir + "/fconcatlog.txt")
};

struct MergeListOutcome
{
    bool started = false;    // ffmpeg ran
    bool ok = false;
    bool stopped = false;
    QString output;
    QString verdict;         // the log line that judges the run
    QStringList log;
};

class MergeListJob
{
public:
    QPointer<StopToken> stop;                                 // reaches the running ffmpeg at once
    std::function<bool()> pageShowing;                        // the merge page is the visible one
    std::function<void(const QString &)> setCaption;          // window caption
    // ffmpeg is about to start: the status text and the output path.
    std::function<void(const QString &status, const QString &output)> started;
    // The job's log at its end: caption and text.
    std::function<void(const QString &caption, const QString &text)> showLog;

    // This object outlives the task.
    QCoro::Task<MergeListOutcome> concatenate(MergeListRequest request);
    QCoro::Task<MergeListOutcome> mergeSubtitles(MergeListRequest request);

    // Duration in seconds of a media file as ffprobe reads it; -1 when unknown.
    // `owner` (may be empty): its end kills the run.
    static QCoro::Task<double> ProbeDuration(QString ffprobe, QString path, QPointer<QObject> owner = {});
    // Whether an output of `output` seconds holds inputs that last `sum` seconds together
    // (`count` inputs, each may gain or lose a few hundredths at its seams).
    static bool DurationMatches(double output, double sum, int count);

private:
    // How a concatenation goes on after the format check.
    struct JoinChoice
    {
        enum Kind { Cancel, Copy, Reencode } kind = Cancel;
        JoinReencodePlan plan;     // Reencode
        QList<double> seconds;     // Reencode: each clip's length, -1 when unknown
    };
    QCoro::Task<JoinChoice> chooseJoin(MergeListRequest request, JoinOutput out, MergeListOutcome *outcome);
    bool stopping() const;  // a stop was asked or the application is closing

    struct RunResult
    {
        bool ok = false;
        bool stopped = false;
        bool failureLine = false;
        int exitCode = -1;
    };
    QCoro::Task<RunResult> runFfmpeg(QString ffmpeg, QStringList args, QStringList *log, QString logFile,
                                     bool byteOrderMark);
    void finish(MergeListOutcome &outcome, const QString &doneCaption, const QString &logCaption,
                const QString &logFile, bool byteOrderMark);
};

} // namespace media
