#pragma once
// The service's own controls: `btn_admin` starts, restarts or stops the aria2 service,
// `Abot` opens the status panel, the switch `dxtglswtch_onff` arms the shutdown of the
// computer when the downloads are over, and the links of the log tab show the internal
// data views.

#include <QObject>
#include <QString>

#include <memory>

class DownloadPage;
class LogViews;
class MainController;
class Runtime;

class ServiceControls : public QObject
{
    Q_OBJECT
public:
    // Modal results of the restart-or-stop question (any other result does nothing).
    enum Choice : int { Restart = 6, Stop = 7 };

    ServiceControls(MainController &controller, Runtime &runtime, DownloadPage &page,
                    QObject *parent = nullptr);
    ~ServiceControls() override;

    // "启动": starts the service. "停止": asks whether to restart or stop it.
    void btn_adminClick();
    // The status panel "Zorvik 状态".
    void AbotClick();
    // The switch was turned: store it and start the countdown afresh.
    void dxtglswtch_onffClick(bool on);

    // The question asked before a restart or a stop.
    static QString restartOrStopQuestion();

private:
    // Stops the service; false when it still runs (the failure was shown).
    bool stopService();
    // Starts the service; a failure is shown.
    void startService();
    void setCaption(const QString &text);

    MainController &m_controller;
    Runtime &m_runtime;
    DownloadPage &m_page;
    std::unique_ptr<LogViews> m_views;
};
