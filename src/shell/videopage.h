#pragma once
// The video tab's behaviour: the tool settings and their dialog, the "代理" switch, the
// address box with its history, the page analysis through yt-dlp, the format list and
// the log box with its menu.

#include "video/videosettings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class FormatListModel;
class JsonNode;
class MainController;
class QComboBox;
class QTableView;
class QTextEdit;
class Runtime;
class VideoListCommands;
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
    // "解析" and Enter in the address box.
    void analyse();
    // Fills the list and the summary lines from a page description (changed in place).
    void ShowFormatList(JsonNode &page);
    // "重新视频解析" of a download or history record: the video tab shows, the record's
    // "videoUrl" is analysed again and its chosen rows are ticked ("videoChekd") and the
    // one downloaded is marked ("VideoItemChekd"). Refused while the tab is busy.
    void reopenFromRecord(const JsonNode &record);
    // "下载": starts a download job of the ticked rows, or asks the running one to stop.
    void downloadClicked();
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

    MainController &m_controller;
    Runtime &m_runtime;
    VideoSettings m_video;
    FormatListModel *m_model;
    VideoListCommands *m_listCommands = nullptr;
    bool m_shown = false;
    bool m_analysing = false;
};
