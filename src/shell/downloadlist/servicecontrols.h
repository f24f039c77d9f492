#pragma once
// The service's own controls: `btn_admin` starts, restarts or stops the aria2 service,
// `Abot` opens the status panel, the switch `dxtglswtch_onff` arms the shutdown of the
// computer when the downloads are over, and the links of the log tab show the internal
// data views.
//
// A start or stop runs on the service's worker thread while the window answers; the
// buttons stay disabled meanwhile, and a click that comes while one runs is refused.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include <QCoro/QCoroTask>

class Aria2Requests;
class Aria2Service;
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

    // Pause between the stop and the start of a restart, in ms.
    static constexpr int RestartPauseMs = 1200;

    // "启动": starts the service. "停止": asks whether to restart or stop it. The work
    // goes on after the return; false when refused because a start or stop still runs.
    bool startOrStopService();
    // The status panel "Zorvik 状态", after the version was asked of aria2c; false when
    // refused because the panel is still on its way.
    bool openStatusPanel();
    // A start, stop or restart runs.
    bool busy() const { return m_busy; }
    // The switch was turned: store it and start the countdown afresh.
    void autoStartSwitched(bool on);

    // The question asked before a restart or a stop.
    static QString restartOrStopQuestion();

private:
    // What btn_admin asked for, up to its end.
    QCoro::Task<> runAdmin();
    // The buttons and the list follow the service again.
    void finishAdmin();
    QCoro::Task<> showStatusPanel();
    // Stops the service; false when it still runs (the failure was shown).
    static QCoro::Task<bool> stopService(std::shared_ptr<Aria2Service> service, Runtime &runtime);
    // Starts the service; a failure is shown.
    static QCoro::Task<> startService(std::shared_ptr<Aria2Service> service);
    void setCaption(const QString &text);

    MainController &m_controller;
    Runtime &m_runtime;
    DownloadPage &m_page;
    std::unique_ptr<LogViews> m_views;
    // Shared with the running tasks, which may outlive these controls at exit.
    std::shared_ptr<Aria2Service> m_service;
    std::unique_ptr<Aria2Requests> m_requests;  // the status panel's reads
    bool m_busy = false;
    bool m_probing = false;
};
