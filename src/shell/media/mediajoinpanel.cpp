/*
 * Keeps an ordered list of media files and runs two ffmpeg jobs on it, joining the files or
 * merging subtitles, plus a check that a folder's videos share one format. A start click takes a
 * snapshot of the list, the options and the tool paths into a request, wires a fresh job to the
 * buttons through a stop token, and returns; the job's end arrives later as a callback that drops
 * the job and frees the controls. The two running flags exclude each other, because both jobs
 * share one job slot, one stop token and one log file.
 */
#include "mediajoinpanel.h"

#include "common/util/appstate.h"
#include "common/util/desktoputil.h"
#include "common/util/fileutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "media/ffmpegstep.h"
#include "media/mediainspection.h"
#include "media/mergelistjob.h"
#include "media/streamformatcheck.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolspage.h"
#include "shell/media/mediatoolstab.h"
#include "shell/widgets/sidetabwidget.h"
#include "ui_mediatoolstab.h"

#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QSignalBlocker>

#include <thread>

namespace {

// Positions compared with currentIndex() in mergePageShowing(), so reordering the tabs or the sub
// pages means changing these numbers too.
constexpr int kMediaTab = 2;
constexpr int kMergePage = 1;

// In each pair the caption is the idle text of the button and the marker is the text it shows
// while its job can be stopped.
const QString kConcatCaption = QStringLiteral("开 始");
const QString kConcatMarker = QStringLiteral("中 止");
const QString kMergeCaption = QStringLiteral("字幕合并");
const QString kMergeMarker = QStringLiteral("中止合并");

void setEnabled(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *w : widgets)
        w->setEnabled(enabled);
}

} // namespace

// The main window must already have built its media tab, since the body uses its widgets. The page
// is held by reference and its tool paths are read when a job starts, so paths the page changes
// later, even in its own constructor after this call, are picked up.
MediaJoinPanel::MediaJoinPanel(MainController &controller, Runtime &runtime, const MediaToolsPage &page,
                               QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_runtime(runtime)
    , m_page(page)
    , m_panelLife(new QObject(this))
{
    Ui::MediaToolsTab *ui = tab()->ui();
    // Clearing matters most for btnopendir: its tool tip doubles as the storage for the last
    // output path, and an empty one makes showLastOutput() do nothing. The two check boxes are in
    // the loop as well, so their real tips have to be set after it.
    for (QWidget *w : std::initializer_list<QWidget *>{ui->btn_cclist, ui->btn_muselfile, ui->btn_muselfilecle,
                                                       ui->chkselmp4, ui->btn_zmcon, ui->chkolds, ui->chkonlysrt,
                                                       ui->btn_concat, ui->btnopendir, ui->btn1})
        w->setToolTip(QString());
    ui->chkolds->setToolTip(QStringLiteral("原视频的字幕数据将保留"));
    ui->chkonlysrt->setToolTip(QStringLiteral("所有字幕均会被改text纯文字模式"));

    // Entries are moved between entries, never dropped into one another.
    ui->lv_flist->setDragDropMode(QAbstractItemView::InternalMove);
    // In a scroll area the viewport receives the mouse events, so a filter on the tree widget
    // itself would miss the double clicks.
    ui->lv_flist->viewport()->installEventFilter(this);

    connect(ui->btn_muselfile, &QAbstractButton::clicked, this, &MediaJoinPanel::pickFiles);
    connect(ui->btn_muselfilecle, &QAbstractButton::clicked, this, &MediaJoinPanel::removeEntries);
    connect(ui->btn1, &QAbstractButton::clicked, this, &MediaJoinPanel::showMergeLog);
    connect(ui->btnopendir, &QAbstractButton::clicked, this, &MediaJoinPanel::showLastOutput);
    connect(ui->btn_concat, &QAbstractButton::clicked, this, &MediaJoinPanel::concatClicked);
    connect(ui->btn_zmcon, &QAbstractButton::clicked, this, &MediaJoinPanel::mergeClicked);
    connect(ui->btn_cclist, &QAbstractButton::clicked, this, &MediaJoinPanel::checkStreamFormat);
}

MediaJoinPanel::~MediaJoinPanel() = default;

MediaToolsTab *MediaJoinPanel::tab() const
{
    return m_controller.window()->mediaToolsTab();
}

void MediaJoinPanel::setCaption(const QString &text)
{
    m_controller.window()->setWindowTitle(text);
}

// Both levels have to match: the media tab in the main window and the merge page inside it. The
// jobs get this as a callback and can ask again at any time during a run.
bool MediaJoinPanel::mergePageShowing() const
{
    return m_controller.window()->tabs()->currentIndex() == kMediaTab
           && tab()->ui()->cxpgcntrlccfmepg->currentIndex() == kMergePage;
}

// Both jobs are handed this same path, so showMergeLog() need not know which of them ran.
QString MediaJoinPanel::mergeLogPath() const
{
    return m_runtime.BaseDir + QStringLiteral("/fconcatlog.txt");
}

QString MediaJoinPanel::concatListPath() const
{
    return m_runtime.LogDir + QStringLiteral("/fconcat.txt");
}

// The entry has no owner yet; the caller must put it into a tree or delete it. For "/v/a.mp4" the
// visible text is "a.mp4 : /v", while the role data keeps "/v/a.mp4".
QTreeWidgetItem *MediaJoinPanel::newEntry(const QString &path) const
{
    const QFileInfo fi(path);
    auto *item = new QTreeWidgetItem;
    item->setText(0, fi.fileName() + QStringLiteral(" : ") + QDir::toNativeSeparators(fi.absolutePath()));
    item->setData(0, Qt::UserRole, fi.absoluteFilePath());
    // Qt::ItemIsDropEnabled is left out on purpose: with it, a dragged entry could land inside
    // another one and vanish from listPaths(), which walks the top level alone.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren);
    return item;
}

// Neither existence nor duplicates are checked here: a path given twice becomes two entries and is
// passed to a job twice. Nor is a running job looked at; entries added meanwhile are not part of
// that run, which works on the paths read at its start.
void MediaJoinPanel::addFiles(const QStringList &paths)
{
    QTreeWidget *list = tab()->ui()->lv_flist;
    for (const QString &p : paths) {
        if (p.isEmpty())
            continue;
        list->addTopLevelItem(newEntry(p));
        setCaption(QStringLiteral("Zorvik 增加文件:") + p);
    }
}

QStringList MediaJoinPanel::listPaths() const
{
    const QTreeWidget *list = tab()->ui()->lv_flist;
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return out;
}

void MediaJoinPanel::pickFiles()
{
    const JsonNode picked = PickFiles(QStringLiteral(".*"), QStringLiteral("所有文件|*.*"));
    QStringList paths;
    for (int i = 0; i < picked.size(); ++i)
        paths << picked.at(i).toString();
    addFiles(paths);
}

// With nothing selected the button means the whole list, with a selection just those entries; both
// ask first, and an empty list is left without a question.
void MediaJoinPanel::removeEntries()
{
    QTreeWidget *list = tab()->ui()->lv_flist;
    if (list->selectedItems().isEmpty()) {
        if (list->topLevelItemCount() > 0 && AskYesNo(QStringLiteral("确认要清除所有列表路径?")))
            list->clear();
        return;
    }
    if (!AskYesNo(QStringLiteral("确认要清除所选列表路径?")))
        return;
    // Goes backwards because taking an entry shifts the later ones down. With entries 1 and 2
    // selected, a forward loop would take 1, find the old 2 at position 1 and step past it.
    // takeTopLevelItem() hands over ownership, hence the delete.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
        if (list->topLevelItem(i)->isSelected())
            delete list->takeTopLevelItem(i);
}

void MediaJoinPanel::doubleClickAt(const QPoint &viewportPos)
{
    Ui::MediaToolsTab *ui = tab()->ui();
    // The remove button is disabled for the length of a list job, so its state serves as the lock
    // for editing the list by double click as well.
    if (!ui->btn_muselfilecle->isEnabled())
        return;
    QTreeWidgetItem *item = ui->lv_flist->itemAt(viewportPos);
    // A double click on the empty area below the entries adds files; one on an entry offers to
    // remove it.
    if (!item) {
        pickFiles();
        return;
    }
    if (AskYesNo(QStringLiteral("是否移除此项:") + item->text(0) + u'?'))
        delete ui->lv_flist->takeTopLevelItem(ui->lv_flist->indexOfTopLevelItem(item));
}

bool MediaJoinPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick && watched == tab()->ui()->lv_flist->viewport()) {
        // The event was sent to the viewport, so its position is already in the coordinates
        // itemAt() expects. Returning true keeps the tree's own double click handling from running
        // as well.
        doubleClickAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MediaJoinPanel::showMergeLog()
{
    const QString path = mergeLogPath();
    if (QFileInfo::exists(path))
        m_controller.InfoDialog(QStringLiteral("日志"), ReadTextFile(path, true));
}

void MediaJoinPanel::showLastOutput()
{
    // The path was stored when the job started, so the output may be missing by now. If
    // "/out/a.mp4" is a file it is shown in its folder, if the path is a folder that folder is
    // opened, and if it is neither, "/out" is opened.
    const QString path = tab()->ui()->btnopendir->toolTip();
    if (path.isEmpty())
        return;
    const QFileInfo fi(path);
    if (fi.isFile())
        RevealInFileManager(path);
    else if (fi.isDir())
        ShellOpen(path);
    else
        ShellOpen(fi.absolutePath());
}

// Has to run before the job is started, because it creates the stop token and fills in the
// callbacks the job reports through.
void MediaJoinPanel::connectJob(media::MergeListJob &job, QPushButton *button, const QString &runningText)
{
    Ui::MediaToolsTab *ui = tab()->ui();
    m_stop = new media::StopToken(this);
    job.stop = m_stop;
    job.pageShowing = [this] { return mergePageShowing(); };
    job.setCaption = [this](const QString &t) { setCaption(t); };
    job.started = [this, ui, button, runningText](const QString &status, const QString &output) {
        // A stop can be asked while the inputs are still being probed, before ffmpeg starts.
        // stopListJob() has then already put the idle caption back and disabled the button, and
        // this late report must not turn it into a stop button again.
        if (!m_stop || !m_stop->requested()) {
            button->setText(runningText);
            button->setToolTip(runningText);
        }
        ui->btnopendir->setToolTip(output);
        ui->lnklbl2->setText(status);
    };
    job.showLog = [this](const QString &caption, const QString &text) { m_controller.InfoDialog(caption, text); };
}

void MediaJoinPanel::stopListJob(QPushButton *button, const QString &caption)
{
    if (m_stop && !m_stop->requested()) {
        // The running ffmpeg is interrupted now; the button waits for the job's end.
        button->setToolTip(QString());
        // The button is changed before request(), so that if the job's end were reported from
        // within that call, the callback enabling the button would still come last.
        button->setText(caption);
        button->setEnabled(false);
        m_stop->request();
    }
}

// One button starts and stops. The running flag decides which, not the button text, since the text
// changes only once ffmpeg has started.
void MediaJoinPanel::concatClicked()
{
    Ui::MediaToolsTab *ui = tab()->ui();
    if (m_concatRunning) {
        stopListJob(ui->btn_concat, kConcatCaption);
        return;
    }
    if (m_mergeRunning)
        return;
    m_concatRunning = true;  // also while the inputs are measured: a click then stops the run
    // The start button is not in this list because it is now the stop button. Disabling
    // btn_muselfilecle also blocks double clicks in the list.
    setEnabled({ui->btn_muselfilecle, ui->btn_muselfile, ui->grp1, ui->grp2}, false);
    media::MergeListRequest r;
    r.ffmpeg = m_page.ffmpegPath;
    r.ffprobe = m_page.ffprobePath;
    r.paths = listPaths();
    r.mp4 = ui->chkselmp4->isChecked();
    r.listFile = concatListPath();
    r.logFile = mergeLogPath();
    m_job = std::make_unique<media::MergeListJob>();
    connectJob(*m_job, ui->btn_concat, kConcatMarker);
    // The lambda runs on completion with the panel as context, so it is not called if the panel is
    // gone by then. It clears the flag, then drops job and token, and enables the buttons last,
    // when a new start is possible again.
    QCoro::connect(m_job->concatenate(r), this, [this](const media::MergeListOutcome &) {
        Ui::MediaToolsTab *u = tab()->ui();
        m_concatRunning = false;
        listJobEnded(u->btn_concat, kConcatCaption);
        setEnabled({u->btn_concat, u->btn_muselfilecle, u->btn_muselfile, u->grp1, u->grp2}, true);
    });
}

void MediaJoinPanel::listJobEnded(QPushButton *button, const QString &caption)
{
    m_job.reset();
    if (m_stop)
        m_stop->deleteLater();
    // deleteLater() destroys the token only when the event loop gets to it, and until then the
    // QPointer would still point to it. Clearing it here makes the token count as gone at once.
    m_stop = nullptr;
    button->setToolTip(QString());
    button->setText(caption);
}

// Works like concatClicked() but locks other groups, needs no concat list file and passes the
// subtitle options along.
void MediaJoinPanel::mergeClicked()
{
    Ui::MediaToolsTab *ui = tab()->ui();
    if (m_mergeRunning) {
        stopListJob(ui->btn_zmcon, kMergeCaption);
        return;
    }
    if (m_concatRunning)
        return;
    m_mergeRunning = true;  // also while the video is probed: a click then stops the run
    setEnabled({ui->btn_muselfilecle, ui->btn_muselfile, ui->grp2, ui->grp3}, false);
    media::MergeListRequest r;
    r.ffmpeg = m_page.ffmpegPath;
    r.ffprobe = m_page.ffprobePath;
    r.paths = listPaths();
    r.mp4 = ui->chkselmp4->isChecked();
    r.keepOld = ui->chkolds->isChecked();
    r.textMode = ui->chkonlysrt->isChecked();
    // hardware_concurrency() may return 0 when the count is unknown; the job then gets one thread.
    r.threads = std::max(1, int(std::thread::hardware_concurrency()));
    r.logFile = mergeLogPath();
    m_job = std::make_unique<media::MergeListJob>();
    connectJob(*m_job, ui->btn_zmcon, kMergeMarker);
    QCoro::connect(m_job->mergeSubtitles(r), this, [this](const media::MergeListOutcome &) {
        Ui::MediaToolsTab *u = tab()->ui();
        m_mergeRunning = false;
        listJobEnded(u->btn_zmcon, kMergeCaption);
        setEnabled({u->btn_zmcon, u->btn_muselfilecle, u->btn_muselfile, u->grp2, u->grp3}, true);
    });
}

// The returned task is dropped on purpose: a QCoro task starts at once and keeps running without
// its handle.
void MediaJoinPanel::checkStreamFormat()
{
    checkStreamFormatTask();
}

QCoro::Task<> MediaJoinPanel::checkStreamFormatTask()
{
    Ui::MediaToolsTab *ui = tab()->ui();
    if (m_checking || !ui->pnlvcof->isEnabled())
        co_return;
    if (!AskYesNo(QStringLiteral("同规格视频流检查, 可以有效检查目录内所有视频是否一致.\r\n请确认是否继续")))
        co_return;
    // Each control gets back the state it had: some are disabled for reasons of their own.
    const QList<QWidget *> controls{ui->btnfpupdate, ui->btn_Vstart, ui->btnseldir, ui->cbb_Files,
                                    ui->chklststrelist, ui->btn_cclist, ui->pnlvcof};
    QList<bool> states;
    for (QWidget *w : controls) {
        // Reads the widget's own disabled flag instead of isEnabled(), which is also false when
        // just a parent is disabled. Restoring from that would leave the widget explicitly
        // disabled after its parent comes back.
        states << !w->testAttribute(Qt::WA_ForceDisabled);
        w->setEnabled(false);
    }
    const QString folder = setting::MediaFolder.value();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        const QSignalBlocker quiet(ui->cbb_Files);  // a rescan, not a new inspection
        const int index = ui->cbb_Files->currentIndex();
        ui->cbb_Files->clear();
        ui->cbb_Files->addItems(media::ListMediaFilesInOrder(folder));
        // The selection is kept by position, not by name: index 4 stays 4 if the rescan finds five
        // files or more, and falls back to 0 if it finds three.
        ui->cbb_Files->setCurrentIndex(index >= 0 && index < ui->cbb_Files->count() ? index : 0);
    }
    QStringList files;
    for (int i = 0; i < ui->cbb_Files->count(); ++i)
        files << ui->cbb_Files->itemText(i);
    // The two failing cases show a notice but do not return, as the controls are still disabled
    // and get their states back at the end.
    if (files.isEmpty()) {
        ShowNotice(QStringLiteral("未找到任何视频文件!"), 2);
    } else if (!QFileInfo::exists(m_page.ffmpegPath)) {
        ShowNotice(QStringLiteral("FFmpeg.exe 文件不存在, 请修改配置!"), 2);
    } else {
        // The panel can be destroyed while the check is awaited. The coroutine's locals survive
        // that, the members do not, so the pointer is tested before any of them is used.
        const QPointer<MediaJoinPanel> self(this);
        m_checking = true;
        media::StreamFormatCheck check;
        check.owner = m_panelLife;  // its runs end with the panel
        const media::StreamFormatResult result = co_await check.run(m_page.ffmpegPath, files);
        if (!self)
            co_return;
        m_checking = false;
        if (AppClosing())
            co_return;
        if (result.passed())
            ShowNotice(media::StreamFormatCheck::PassedText(result.fileCount), 0);
        else
            m_controller.InfoDialog(media::StreamFormatCheck::ReportCaption(), media::StreamFormatCheck::ReportText(result));
    }
    // The states were collected in the order of the controls, so walking both lists in step pairs
    // them up.
    int i = 0;
    for (QWidget *w : controls)
        w->setEnabled(states.at(i++));
}
