#pragma once
// "更新FFMPEG" (`btnfpupdate`) on the batch page: asks the builds server for its latest
// build, offers the update, runs FfmpegUpdater and reports the result. The batch page's
// controls are disabled while it runs; the log box `mmo_flog` shows its progress.

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class MainController;
class MediaToolsTab;
class Runtime;

class FfmpegUpdateCommand : public QObject
{
    Q_OBJECT
public:
    FfmpegUpdateCommand(MainController &controller, Runtime &runtime, MediaToolsTab *tab, QObject *parent = nullptr);

    // Told the installed programs after a successful update.
    std::function<void(const QString &ffmpeg, const QString &ffprobe)> installed;
    QString sevenZip = QStringLiteral("7z");

    // Completes when the update ended (or was refused); a click while one runs does nothing.
    QCoro::Task<> run();
    bool running() const { return m_running; }

private:
    void setBusy(bool busy);
    void appendLog(const QString &line);
    void setCaption(const QString &text);

    MainController &m_controller;
    Runtime &m_runtime;
    MediaToolsTab *m_tab;
    bool m_running = false;
};
