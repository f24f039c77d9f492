#pragma once
// The download job of the video tab: the ticked formats of the format list fetched with
// yt-dlp, at most two per attempt and up to 20 attempts, the ticked subtitles fetched
// after them, the results merged into one new mp4 with ffmpeg when asked, the outcome
// recorded in the video history. A coroutine on the caller's thread: each program run
// follows from the end of the previous one, so the thread never waits, and `stop()` ends
// the running program at once.
//
// Programs run from argument lists: page texts (title, id, language) only ever become
// parts of cleaned file names, and the address is the one the page was analysed from.
// Files are deleted only when this job can name them as its own: the files an attempt
// started (never ones yt-dlp reported as already there), and the merge result it wrote.

#include "common/json/jsontree.h"
#include "video/videodownloadplan.h"
#include "video/videosettings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class ToolJob;
struct ToolOutcome;

class VideoDownloadJob : public QObject
{
    Q_OBJECT
public:
    // How the job reads and shows the format list and its log. Unset hooks do nothing.
    struct Hooks
    {
        std::function<QList<VideoJobRow>()> rows;
        std::function<void(int row, bool checked)> setChecked;
        std::function<void(int row, const QString &status)> setStatus;
        std::function<void(const QString &line)> insertLog;  // at the top
        std::function<void(const QString &line)> appendLog;  // at the end
        std::function<void()> clearLog;
        std::function<void(const QString &text)> setCaption;
        // true while an attempt runs (button "中止", tick boxes hidden, "解析" disabled).
        std::function<void(bool running)> setRunning;
        // The format id downloading now; empty when none.
        std::function<void(const QString &formatId)> setDownloading;
    };

    static constexpr qint64 EmptyFileLimit = 5000;  // a download this small counts as failed

    // `page` is copied: the job works on the page it was started for.
    VideoDownloadJob(VideoSettings &video, const JsonNode &page, JsonNode &historyVlist,
                     const QString &logDir, Hooks hooks, QObject *parent = nullptr);
    ~VideoDownloadJob() override;

    QStringList proxyArguments;  // YtdlpProxyArguments
    QString historyPath;         // where the video history is saved after the job; empty: not saved

    // The whole job: attempts until one reports the job finished, the user stops it or the
    // program closes; then the history is saved (not when the program closes). Destroying
    // the job kills its running program, and the task then never completes.
    QCoro::Task<> run(bool merge);
    // One attempt; true when the job is finished (all entries done, none at all, the attempt
    // limit reached) or stopped by the user.
    QCoro::Task<bool> runAttempt(bool merge);
    // "中止": ends the running program now; the attempt then cleans up and the job ends.
    // Later calls do nothing more.
    void stop();

    // The job table of the latest attempt (saved as "DownL.json").
    const JsonNode &table() const { return m_table; }
    // Process id of the program the job runs now or ran last (0 before the first).
    qint64 lastProcessId() const { return m_lastPid; }
    // The merged file of the latest attempt; empty when none was made.
    QString mergedFile() const { return m_merged; }

private:
    struct Entry
    {
        std::string key;
        int index = -1;
        QString formatId;
        QString ext;
        bool done = false;
        bool subtitle = false;
        QString path;
        bool startedHere = false;  // this attempt's Destination line named the file
        JsonNode progress;
        JsonNode size;
        QString speedText;
        QString etaText;
        bool m3u8 = false;
        JsonNode info;
    };

    bool stopRequested() const;
    void log(const QString &line);
    // A program run of this job: `onLine` gets its lines as they arrive.
    ToolJob *startStep(const QString &program, const QStringList &args,
                       std::function<void(const QString &)> onLine);
    // Awaits the step; reached only while the job lives.
    QCoro::Task<ToolOutcome> awaitStep(ToolJob *step);
    QCoro::Task<> runFormats(QStringList args);
    void readLine(const QString &line);
    void showProgress(bool exited);
    QCoro::Task<> fetchSubtitles(QList<VideoJobRow> rows, QList<int> subtitleRows, bool merge, QString url);
    // False when the program closed during the merge.
    QCoro::Task<bool> mergeFiles(QString base);
    void recordHistory(bool merge, bool verified);
    void stopCleanup();
    bool ownFile(const QString &path) const;
    void saveTable();

    VideoSettings &m_video;
    const JsonNode m_page;
    JsonNode &m_historyVlist;
    QString m_logDir;
    Hooks m_hooks;
    QList<Entry> m_entries;
    JsonNode m_table = JsonNode::object();
    qint64 m_lastPid = 0;
    QString m_merged;
    QString m_lastStatus;
    QPointer<ToolJob> m_step;  // the program running now
    bool m_stopped = false;    // stop() was called
    // The attempt's state while yt-dlp reports.
    int m_currentEntry = -1;
    bool m_merge = false;
    bool m_verified = false;
    QString m_errors;
};
