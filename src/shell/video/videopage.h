#pragma once
// The video tab's behaviour: the tool settings and their dialog, the "代理" switch, the
// address box with its history, the page analysis through yt-dlp, the format list and
// the log box with its menu.

#include "video/videosettings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class FormatListModel;
class JsonNode;
class MainController;
class QComboBox;
class QTableView;
class QTextEdit;
class Runtime;
class VideoListCommands;
class VideoDownloadJob;
class VideoTab;

class VideoPage : public QObject
{
    Q_OBJECT
public:
    // Hint of the controls whose behaviour is still to come.
    static const QString NotYetHint;

    VideoPage(MainController &controller, Runtime &runtime, QObject *parent = nullptr);
    ~VideoPage() override;

    VideoSettings &video() { return m_video; }
    FormatListModel &model() { return *m_model; }
    // The commands of the format list's menu.
    VideoListCommands &listCommands() { return *m_listCommands; }
    // Indexes of the selected rows, ascending.
    QList<int> selectedRowIndexes() const;
    // The address box's text.
    QString urlText() const;

    void LoadVideoSettings();
    // "设置": the settings dialog "视频下载配置".
    void showSettingsDialog();
    // "代理" after it toggled.
    void proxyClicked();
    // The first showing of the page (runs once).
    void firstShow();
    // "解析" and Enter in the address box; completes when the analysis ended.
    QCoro::Task<> analyse();
    // Fills the list and the summary lines from a page description (changed in place).
    void ShowFormatList(JsonNode &page);
    // "重新视频解析" of a download or history record: the video tab shows, the record's
    // "videoUrl" is analysed again and its chosen rows are ticked ("videoChekd") and the
    // one downloaded is marked ("VideoItemChekd"). Refused while the tab is busy.
    // Completes when it is done.
    QCoro::Task<> reopenFromRecord(JsonNode record);
    // "下载": starts a download job of the ticked rows, or stops the running one at once.
    // Completes when the started job ended (at once when nothing was started).
    QCoro::Task<> downloadClicked();
    // True from the start of a download job until it ended.
    bool downloadRunning() const { return !m_job.isNull(); }
    // A history entry picked in the address box; its address follows after 200 ms.
    void historyPicked(int index);
    // Runs a log box menu entry by its object name.
    void runLogCommand(const QString &name);
    // Shows and hides the format list menu's entries for the selection.
    void prepareListMenu();

    void addLog(const QString &line);
    void insertLogAtTop(const QString &line);
    void clearLog();
    void moveLogCaretToStart();

Q_SIGNALS:
    // A download job ended (done, failed or stopped).
    void downloadFinished();

private:
    // Stores the output folder typed in the settings dialog; a missing one is offered for
    // creation. False when it was not kept (the setting is then empty).
    bool storeOutputFolder(const QString &folder);
    // The tooltip of "代理": the proxy it switches on, or why it cannot be switched on.
    void showProxyState();
    VideoTab *tab() const;
    QTableView *list() const;
    QComboBox *urlBox() const;
    QTextEdit *log() const;
    bool pageActive() const;
    void setCaption(const QString &text);
    void fillUrlHistory();
    // A task that is done at once.
    static QCoro::Task<> idle();

    MainController &m_controller;
    Runtime &m_runtime;
    VideoSettings m_video;
    FormatListModel *m_model;
    VideoListCommands *m_listCommands = nullptr;
    bool m_shown = false;
    bool m_analysing = false;
    QPointer<VideoDownloadJob> m_job;  // the running download job
};
