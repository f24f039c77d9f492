#pragma once
// The commands of the format list's menu (`pmVidelist`): audio presets, hand-over of
// formats to the aria2 download list, the one-click playlist download in a terminal,
// the views of the raw data and the yt-dlp update. One handler dispatches on the chosen
// entry's object name.

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class MainController;
class Runtime;
class VideoPage;
struct AudioPreset;

class VideoListCommands : public QObject
{
    Q_OBJECT
public:
    VideoListCommands(MainController &controller, Runtime &runtime, VideoPage &page, QObject *parent = nullptr);

    // Downloads the ticked rows (the button "下载") and completes when the job ended. While
    // unset, an audio preset whose source was never downloaded stays disabled.
    std::function<QCoro::Task<>()> runDownloadJob;

    // Runs the menu entry named `name`. A conversion or an update runs on after this
    // returns; while one runs, another is not started.
    void run(const QString &name);
    // True while an audio conversion or a yt-dlp update runs.
    bool busy() const { return m_busy; }
    // Sets the entries' visibility and enabled state for the current selection.
    void prepareMenu();

    // Name of the one-click playlist script in the installation folder.
    static QString PlaylistScriptName() { return QStringLiteral("playlist.sh"); }

Q_SIGNALS:
    // An audio conversion or a yt-dlp update ended.
    void jobFinished();

private:
    void audioNotice();
    QCoro::Task<> convertAudio(AudioPreset preset);
    QString downloadedFile(const QString &caption) const;
    void sendFormatsToAria2(bool selectedOnly);
    void playlistDownload(const QString &kind);
    void showRowJson();
    void showSubtitles();
    void refreshList();
    void debugView();
    QCoro::Task<> updateYtdlp();

    MainController &m_controller;
    Runtime &m_runtime;
    VideoPage &m_page;
    bool m_busy = false;
};
