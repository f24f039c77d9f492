#pragma once
// The commands of the format list's menu (`pmVidelist`): audio presets, hand-over of
// formats to the aria2 download list, the one-click playlist download in a terminal,
// the views of the raw data and the yt-dlp update. One handler dispatches on the chosen
// entry's object name.

#include <QObject>
#include <QString>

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

    // Downloads the ticked rows (the button "下载") and returns when the job ended. While
    // unset, an audio preset whose source was never downloaded stays disabled.
    std::function<void()> runDownloadJob;

    // Runs the menu entry named `name`.
    void run(const QString &name);
    // Sets the entries' visibility and enabled state for the current selection.
    void prepareMenu();

    // Name of the one-click playlist script in the installation folder.
    static QString PlaylistScriptName() { return QStringLiteral("playlist.sh"); }

private:
    void audioNotice();
    void convertAudio(const AudioPreset &preset);
    QString downloadedFile(const QString &caption) const;
    void sendFormatsToAria2(bool selectedOnly);
    void playlistDownload(const QString &kind);
    void showRowJson();
    void showSubtitles();
    void refreshList();
    void debugView();
    void updateYtdlp();

    MainController &m_controller;
    Runtime &m_runtime;
    VideoPage &m_page;
};
