#pragma once
// MediaJoinPanel: the merge list of the page "合并/切割/转换" (`lv_flist`: add, remove,
// reorder by dragging, double-click), its two copy jobs, concatenation ("开 始") and
// subtitle merge ("字幕合并"), the merge log and the last output; and the check
// "同规格检查" of the batch page, whether all files of the batch folder share one set of
// streams.
//
// A list entry reads file name + " : " + folder; the full path is kept in the entry's
// Qt::UserRole, so a name holding " : " still names its file.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

class MainController;
class QPushButton;
namespace media {
class MergeListJob;
class StopToken;
}
class MediaToolsPage;
class MediaToolsTab;
class QPoint;
class QTreeWidgetItem;
class Runtime;

class MediaJoinPanel : public QObject
{
    Q_OBJECT
public:
    MediaJoinPanel(MainController &controller, Runtime &runtime, const MediaToolsPage &page,
                   QObject *parent = nullptr);
    ~MediaJoinPanel() override;

    // The merge log file and the concat list file.
    QString mergeLogPath() const;
    QString concatListPath() const;

    void addFiles(const QStringList &paths);   // one entry per path, at the end
    QStringList listPaths() const;             // the entries' paths in list order
    void pickFiles();                          // "增加文件"
    void removeEntries();                      // "移除所选"
    void doubleClickAt(const QPoint &viewportPos);
    void showMergeLog();                       // "查看日志"
    void showLastOutput();                     // "浏览文件"
    // "开 始" / "中 止" and "字幕合并" / "中止合并": one list job at a time; while it runs, its
    // button stops it at once; a stop asked once is not asked again.
    void concatClicked();
    void mergeClicked();
    void checkStreamFormat();                  // "同规格检查"

    bool concatRunning() const { return m_concatRunning; }
    bool mergeRunning() const { return m_mergeRunning; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MediaToolsTab *tab() const;
    void setCaption(const QString &text);
    bool mergePageShowing() const;
    // Connects a list job to the panel: stop, caption, log dialog, and `button` showing
    // `runningText` once ffmpeg runs.
    void connectJob(media::MergeListJob &job, QPushButton *button, const QString &runningText);
    QTreeWidgetItem *newEntry(const QString &path) const;
    // Asks the running list job to stop, once; `button` waits for its end.
    void stopListJob(QPushButton *button, const QString &caption);
    // A join or subtitle merge ended: its job and stop go, its button shows `caption` again.
    void listJobEnded(QPushButton *button, const QString &caption);
    QCoro::Task<> checkStreamFormatTask();

    MainController &m_controller;
    Runtime &m_runtime;
    const MediaToolsPage &m_page;
    bool m_concatRunning = false;
    bool m_mergeRunning = false;
    bool m_checking = false;
    QPointer<media::StopToken> m_stop;    // the running list job's stop request
    std::unique_ptr<media::MergeListJob> m_job;
    QObject *m_panelLife = nullptr;        // owns the format check's runs
};
