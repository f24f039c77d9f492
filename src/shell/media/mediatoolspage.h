#pragma once
// The "FFmpeg" tab's behaviour: the batch page "批量转换" (folder and file choice, the
// ffprobe inspection into the stream list and the stream choice combos, the choices of
// the conversion, the run with its log and summary), dropped files, and the page
// "文件info". The merge/cut/convert page and the tool update are not built yet: their
// controls stay disabled with a hint.

#include "common/json/jsontree.h"
#include "media/conversionlog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

class FfmpegUpdateCommand;
class MainController;
class MediaJoinPanel;
class MediaToolsTab;
class Runtime;
namespace media {
class BatchConversion;
class StopToken;
struct BatchOutcome;
struct Inspection;
}

class MediaToolsPage : public QObject
{
public:
    MediaToolsPage(MainController &controller, Runtime &runtime, QObject *parent = nullptr);
    ~MediaToolsPage() override;

    // Program paths (found beside the program or on PATH; tests may set others).
    QString ffmpegPath;
    QString ffprobePath;

    void listShow();                     // the batch page is shown the first time
    void selectFolder();                 // "指定目录"
    void inspectSelected();              // the selection of `cbb_Files` changed
    void fillStreamChoiceCombos();
    void addMedia(const JsonNode &paths); // files dropped on the tab
    // "开始转换" / "中止转换": starts the batch; while it runs, stops it at once; while it
    // stops, does nothing more.
    void startOrStop();
    void showLog();                      // "日志"
    void showFileInfo(const QString &path);
    void infoShow();                     // the page "文件info" is shown

    bool running() const { return m_state != JobState::Idle; }
    bool stopping() const { return m_state == JobState::Stopping; }
    qint64 durationSeconds() const { return m_duration; }
    media::ConversionLog &log() { return m_log; }

private:
    enum class JobState { Idle, Running, Stopping };

    MediaToolsTab *tab() const;
    QCoro::Task<> listShowTask();
    QCoro::Task<> fillFilesTask(QString folder, QString select);
    QCoro::Task<> inspectTask();
    void showInspection(const QString &path, const media::Inspection &r);
    QCoro::Task<> showFileInfoTask(QString path);
    void runEnded();
    void appendLog(const QString &line);
    void setCaption(const QString &text);
    bool batchPageShowing() const;
    void setBusy(bool busy);

    MainController &m_controller;
    Runtime &m_runtime;
    MediaJoinPanel *m_joinPanel = nullptr;  // the merge list and the stream format check
    media::ConversionLog m_log;
    qint64 m_duration = 0;
    bool m_listed = false;
    JobState m_state = JobState::Idle;   // one batch per tab
    QPointer<media::StopToken> m_stop;   // the running batch's stop request
    std::unique_ptr<media::BatchConversion> m_batch;
    // Owns the inspection's runs: they end with the page.
    QObject *m_pageLife = nullptr;
    bool m_filling = false;
    FfmpegUpdateCommand *m_ffmpegUpdate = nullptr;
};
