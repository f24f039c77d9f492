#pragma once
// The download tab: the aria2 service's start with the window, the refresh loop that
// keeps the list current, and the buttons below the list.

#include <QObject>

#include <memory>

class aindex;
class DownloadListModel;
class tRunExec;

class DownloadPage : public QObject
{
    Q_OBJECT
public:
    DownloadPage(aindex &controller, tRunExec &runtime, QObject *parent = nullptr);
    ~DownloadPage() override;

    // The service start-up job: find the aria2c of an earlier run or start one.
    void StartupJob();

private:
    void prepareService();
    void setServiceButtonsEnabled(bool admin, bool adding);

    aindex &m_controller;
    tRunExec &m_runtime;
    DownloadListModel *m_model;
};
