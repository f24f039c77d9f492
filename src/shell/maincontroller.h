#pragma once
// The life of the main window: its creation steps, the JSON containers every page
// works on, files forwarded by later starts of the program, dropped files, error
// reporting and the orderly close. The window itself (MainWindow) is only the view.

#include "common/json/jsontree.h"
#include "downloads/store/downloadstore.h"
#include "downloads/store/pendingadds.h"
#include "platform/instancechannel.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class InstanceServer;
class MainWindow;
class Runtime;

class MainController : public QObject
{
    Q_OBJECT
public:
    // The twelve containers below `Data`, in the order they are created.
    static const char *const ContainerNames[12];

    MainController(MainWindow *window, Runtime &runtime, QStringList arguments, QObject *parent = nullptr);
    ~MainController() override;

    MainWindow *window() const { return m_window; }

    void buildWindow();
    // Runs the close steps once; true lets the window close.
    bool runCloseSteps();
    void tearDown();
    // A tab became current: the window takes its caption and the page hears it is shown.
    void tabChanged(int index);
    // Every exception that reaches the application: an error box of its message.
    void showUnhandledError(const QString &message);
    // A list forwarded by a later start: kept in the pending file and queued for adding,
    // as far as aria2 has room; the answer says how much was kept. Shows nothing that
    // waits for the user before it returns (the sender waits for the answer).
    InstanceAnswer ReceiveForwardedList(const QString &text);
    // A plain later start takes this window's place: close as if the user closed it,
    // also from within a modal dialog.
    void closeForLaterStart();
    // Dropped paths, routed by the page that shows.
    void WmDropFiles(const QStringList &paths);
    // Shows a text with the buttons "在线升级", "DataJson" and "确认"; returns the result.
    int InfoDialog(const QString &title, const QString &body);
    // The desktop's handler of .torrent files and magnet links; throws on failure.
    static void RegisterTorrentFileType();
    // The same on a worker thread (xdg-mime may take a while); the failure's text, or empty.
    static QCoro::Task<QString> registerTorrentFileTypeAsync();

    // Containers (members of Data).
    JsonNode Data = JsonNode::object();
    JsonNode &RpcListData() { return Data["RpcListData"]; }
    JsonNode &ProcelistJson() { return Data["Procelist"]; }
    JsonNode &DataSourceList() { return Data["DataSourceList"]; }
    JsonNode &DataShowlist() { return Data["DataShowlist"]; }
    JsonNode &DatalistJson() { return Data["Datalist"]; }
    JsonNode &ffmpegFileJson() { return Data["ffmpegFileJson"]; }
    JsonNode &VideoListJson() { return Data["VideoListJson"]; }
    JsonNode &HistoryVlist() { return Data["HistoryVlist"]; }
    JsonNode &HistoryUrl() { return Data["HistoryUrl"]; }
    JsonNode &ZorvaDownOPt() { return Data["ZorvaDownOPt"]; }
    JsonNode &Zfiles() { return Data["Zfiles"]; }
    JsonNode &VStreams() { return Data["VStreams"]; }

    // The download manager's trees within Data and their one lock.
    DownloadStore Store{Data};
    // Items accepted for adding and not yet added (PendingAdd.json).
    PendingAdds Pending;

    // Hand-off points filled by the pages as they are built.
    std::function<void()> prepareService;             // renew aria2c, post the start-up job
    std::function<void()> loadVideoSettings;          // the video page's settings
    std::function<void()> showVideoSettings;          // its dialog "视频下载配置"
    // Dropped files on any other page; completes once they are added (or kept for later).
    std::function<QCoro::Task<>(const JsonNode &)> addDownloads;
    std::function<void(const JsonNode &)> addMedia;      // dropped files on the "FFmpeg" page
    // Formats of the video page handed to aria2: URL list and extra record, with the
    // per-format options in ZorvaDownOPt for the call; set by the download page.
    std::function<void(const JsonNode &items, const JsonNode &extra)> addVideoDownloads;
    // The download list's purge of inactive downloads, with its question (history uses
    // it); completes once the purge is over.
    std::function<QCoro::Task<>()> purgeInactive;
    // Analyses a download's video page again on the video tab ("重新视频解析"): the record
    // holds "videoUrl", "videoChekd" and "VideoItemChekd". Empty until the video tab can
    // analyse pages; the entries that use it are disabled with a hint meanwhile.
    std::function<void(const JsonNode &record)> reopenVideoPage;
    // Rebuilds the process list (the "ProceRf" entry); set by the process viewer.
    std::function<void()> refreshProcessList;

    // Address opened by "在线升级".
    static QString ReleasePageUrl();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadRecords();
    void removeInterruptedSaves();
    static void loadHistory(JsonNode &target, const QString &path);
    void startInstanceServer();
    void rejectForwardedText(const QString &message);

    MainWindow *m_window;
    Runtime &m_runtime;
    QStringList m_arguments;
    InstanceServer *m_server = nullptr;
    bool m_closing = false;
    bool m_rejectionShowing = false;  // the box of a refused forwarded text is open
    int m_rejectedWhileShowing = 0;
};

// The file list of a command line: {"0": argument 2, "1": argument 3, ...}; file://
// URLs (as desktop file managers pass them) become local paths.
JsonNode CommandLineFileList(const QStringList &arguments);
