#pragma once
// The unpacking ("解包操作": `btn_vxx`, `chkonlys`, `chkassx`) and cutting (`btn_cuefile`:
// cue split, or the time cut dialog) of the FFmpeg tab's page "合并/切割/转换". Both work
// on the page's file list `lv_flist` and keep the page's other jobs and list buttons
// disabled while they run. The work itself is done by media::StreamUnpack,
// media::CueSplit and media::TimeCut; this class reads the controls, shows progress in
// the window caption while the page is showing, and shows the results.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

class MainController;
class Runtime;
class QTreeWidgetItem;
class QWidget;

namespace Ui {
class MediaToolsTab;
}
namespace media {
class StopToken;
}

class MediaUnpackPanel : public QObject
{
    Q_OBJECT
public:
    MediaUnpackPanel(MainController &controller, Runtime &runtime, QObject *parent = nullptr);

    // Program paths, read at each start.
    std::function<QString()> ffmpegPath;
    std::function<QString()> ffprobePath;

    // "解包资源" / "中止解包": starts the unpacking; while it runs, stops it at once; a stop
    // asked once is not asked again.
    void unpackOrStop();
    void cutByCue();                         // "切割Cue"
    // The time cut dialog, until the user leaves it.
    QCoro::Task<> cutByTime(QString source);

    bool unpacking() const { return m_unpacking; }
    bool cutting() const { return m_cutting; }

    // The path of a list entry: its path role, else its caption "name : folder".
    static QString EntryPath(const QTreeWidgetItem *item);
    QStringList listedPaths() const;

private:
    Ui::MediaToolsTab *ui() const;
    bool pageShowing() const;
    void showProgress(const QString &text);
    // Disables the widgets and returns those that were enabled, to enable them again.
    static QList<QPointer<QWidget>> disableAll(std::initializer_list<QWidget *> widgets);
    static void enableAgain(const QList<QPointer<QWidget>> &widgets);
    QCoro::Task<> unpackTask();
    QCoro::Task<> cutByCueTask();

    MainController &m_controller;
    Runtime &m_runtime;
    bool m_unpacking = false;
    bool m_cutting = false;                  // a cue split or the time cut dialog
    QPointer<media::StopToken> m_stop;       // the running unpacking's stop request
    QObject *m_life = nullptr;               // owns the cutting runs: they end with the panel
};
