/*
 * Runs the unpacking and cutting jobs of the merge page and shows their results. Each job disables
 * the controls that could interfere, builds a request from the checkboxes and the file list, waits
 * for the media class that does the work, reports the outcome and enables the same controls again.
 * Unpacking and cutting have separate flags, m_unpacking and m_cutting, which guard against a
 * second start. The panel may be destroyed while a job waits, so the coroutines hold a QPointer to
 * it and return at once when it has become null.
 */
#include "mediaunpackpanel.h"

#include "common/util/appstate.h"
#include "common/util/fileutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "media/cuesplit.h"
#include "media/ffmpegstep.h"
#include "media/streamunpack.h"
#include "media/timecut.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolstab.h"
#include "shell/widgets/sidetabwidget.h"
#include "ui_mediatoolstab.h"

#include <QFileInfo>
#include <QTreeWidget>

namespace {

// Positions in the window's tabs and in the FFmpeg tab's inner pages. pageShowing() compares them
// with currentIndex(), so they must follow any reordering of the pages.
constexpr int kMediaTab = 2;
constexpr int kMergePage = 1;
const QString kUnpackCaption = QStringLiteral("解包资源");
const QString kStopUnpack = QStringLiteral("中止解包");

// Builds the JSON text of one dialog button: button("退出", 2) gives
// {"Caption":"退出","ModalResult":2}. The caption is inserted without escaping, so it must hold no
// quote or backslash.
QString button(const char *caption, int result)
{
    return QStringLiteral("{\"Caption\":\"%1\",\"ModalResult\":%2}").arg(QString::fromUtf8(caption)).arg(result);
}

} // namespace

MediaUnpackPanel::MediaUnpackPanel(MainController &controller, Runtime &runtime, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_runtime(runtime)
    , m_life(new QObject(this))
{
    setObjectName(QStringLiteral("mediaUnpackPanel"));
    Ui::MediaToolsTab *u = ui();
    u->chkonlys->setChecked(true);
    u->chkonlys->setToolTip(QStringLiteral("Ass格式字幕实现样式优化"));
    u->chkassx->setChecked(true);
    u->chkassx->setToolTip(QStringLiteral("Ass格式字幕实现样式优化"));
    u->chksrtx->setChecked(false);
    u->chksrtx->setEnabled(false);
    u->chksrtx->setToolTip(QStringLiteral("Srt,Ass格式相互转换"));
    u->btn_vxx->setText(kUnpackCaption);
    u->btn_vxx->setToolTip(QString());
    u->btn_cuefile->setToolTip(QStringLiteral("按cue文件内容切割音频文件"));
    for (QWidget *w : std::initializer_list<QWidget *>{u->btn_vxx, u->chkonlys, u->chkassx, u->btn_cuefile})
        w->setEnabled(true);
    // The same button starts and stops the unpacking; unpackOrStop() tells the two apart by
    // m_unpacking.
    connect(u->btn_vxx, &QAbstractButton::clicked, this, &MediaUnpackPanel::unpackOrStop);
    connect(u->btn_cuefile, &QAbstractButton::clicked, this, &MediaUnpackPanel::cutByCue);
}

Ui::MediaToolsTab *MediaUnpackPanel::ui() const
{
    return m_controller.window()->mediaToolsTab()->ui();
}

bool MediaUnpackPanel::pageShowing() const
{
    return m_controller.window()->tabs()->currentIndex() == kMediaTab
           && ui()->cxpgcntrlccfmepg->currentIndex() == kMergePage;
}

// Progress lines arriving while another page is in front are dropped, so a job in the background
// does not overwrite the window caption.
void MediaUnpackPanel::showProgress(const QString &text)
{
    if (pageShowing())
        m_controller.window()->setWindowTitle(text);
}

// Records just the widgets that were enabled, so one that was already disabled before the job
// stays disabled after it. The list holds QPointers because a widget may be destroyed before the
// job ends; enableAgain() skips those.
QList<QPointer<QWidget>> MediaUnpackPanel::disableAll(std::initializer_list<QWidget *> widgets)
{
    QList<QPointer<QWidget>> enabled;
    for (QWidget *w : widgets) {
        if (w->isEnabled())
            enabled << QPointer<QWidget>(w);
        w->setEnabled(false);
    }
    return enabled;
}

void MediaUnpackPanel::enableAgain(const QList<QPointer<QWidget>> &widgets)
{
    for (const QPointer<QWidget> &w : widgets)
        if (w)
            w->setEnabled(true);
}

// Prefers the path stored in the item and otherwise rebuilds it from the caption. For "a.mkv :
// /home/u" the separator is at 5, so the folder starts at 8 and the result is "/home/u/a.mkv".
QString MediaUnpackPanel::EntryPath(const QTreeWidgetItem *item)
{
    const QString path = item->data(0, Qt::UserRole).toString();
    if (!path.isEmpty())
        return path;
    const QString caption = item->text(0);
    // The folder is absolute and a name holds no "/": the name ends at the first " : /".
    qsizetype at = caption.indexOf(QLatin1String(" : /"));
    // For folders that do not start with "/", the last " : " is taken, since the name itself may
    // contain one: "a : b.mkv : D:/v" splits at 9 and gives "D:/v/a : b.mkv".
    if (at < 0)
        at = caption.lastIndexOf(QLatin1String(" : "));
    // Without a separator the whole caption is taken as the path.
    if (at < 0)
        return caption;
    return caption.mid(at + 3) + u'/' + caption.left(at);
}

QStringList MediaUnpackPanel::listedPaths() const
{
    QStringList paths;
    const QTreeWidget *list = ui()->lv_flist;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        paths << EntryPath(list->topLevelItem(i));
    return paths;
}

// While a job runs, a click is a stop request and never starts a second job. The button is
// disabled before the request goes out and stays so until unpackTask() finishes. While the result
// is being shown m_stop is already null but m_unpacking is still true, so a click then does
// nothing.
void MediaUnpackPanel::unpackOrStop()
{
    Ui::MediaToolsTab *u = ui();
    if (m_unpacking) {
        if (m_stop && !m_stop->requested()) {
            // The running ffmpeg is interrupted now (then killed); the job enables the button.
            u->btn_vxx->setToolTip(QString());
            u->btn_vxx->setEnabled(false);
            u->btn_vxx->setText(kUnpackCaption);
            m_stop->request();
        }
        return;
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    unpackTask();
}

// Unpacks the first entry of the list; further entries are ignored. The program paths and
// checkboxes are read once at the start, so later changes do not affect the running job.
QCoro::Task<> MediaUnpackPanel::unpackTask()
{
    Ui::MediaToolsTab *u = ui();
    const QList<QPointer<QWidget>> disabled =
        disableAll({u->btn_muselfilecle, u->btn_muselfile, u->grp1, u->grp3, u->btn_cuefile});
    const QStringList paths = listedPaths();
    media::UnpackRequest request;
    request.ffmpeg = ffmpegPath ? ffmpegPath() : QString();
    request.ffprobe = ffprobePath ? ffprobePath() : QString();
    // value(0) gives an empty string for an empty list, where first() would be invalid. The job is
    // still run then, and any notice it returns is shown below.
    request.source = paths.value(0);
    request.subtitlesOnly = u->chkonlys->isChecked();
    request.restyleAss = u->chkassx->isChecked();

    // Set before the first wait, so that a click during the run takes the stop branch of
    // unpackOrStop().
    m_unpacking = true;
    // The stop caption appears just when there is a file and both programs exist; otherwise the
    // button keeps its usual text during the run.
    if (!paths.isEmpty() && QFileInfo::exists(request.ffmpeg) && QFileInfo::exists(request.ffprobe)) {
        u->btn_vxx->setText(kStopUnpack);
        u->btn_vxx->setToolTip(kStopUnpack);
    }
    // The token owns the running ffmpeg: the panel going away ends it, and this
    // coroutine, waiting for it, is not resumed.
    const QPointer<MediaUnpackPanel> self(this);
    m_stop = new media::StopToken(this);
    auto job = std::make_unique<media::StreamUnpack>();
    job->stop = m_stop;
    job->onLine = [this](const QString &prefix, const QString &line) { showProgress(prefix + line); };
    const media::UnpackOutcome out = co_await job->run(request);
    // With the panel gone, neither its members nor the controls may be touched, so even the
    // enabling below is skipped.
    if (!self)
        co_return;
    m_stop->deleteLater();
    m_stop = nullptr;
    // A notice from the job takes the place of the log. When the application is closing, the log
    // is neither written nor shown.
    if (!out.notice.isEmpty()) {
        ShowNotice(out.notice, 2);
    } else if (!out.closing && !AppClosing()) {
        u->btnopendir->setToolTip(out.folder);
        const QString log = out.log.join(QStringLiteral("\r\n"));
        WriteTextFile(m_runtime.LogDir + QStringLiteral("/fconcatlog.txt"), log, true);
        m_controller.InfoDialog(QStringLiteral("解包日志"), QStringLiteral("全部解包完成, 文件放至在目录: \r\n") + out.folder
                                                           + QStringLiteral("\r\n") + log);
    }
    // Checked a second time because the panel may have gone while a dialog above was open.
    if (!self)
        co_return;
    m_unpacking = false;
    u->btn_vxx->setToolTip(QString());
    u->btn_vxx->setText(kUnpackCaption);
    // Needed after a stop, since unpackOrStop() disabled the button; after a normal end it changes
    // nothing.
    u->btn_vxx->setEnabled(true);
    enableAgain(disabled);
}

void MediaUnpackPanel::cutByCue()
{
    if (m_cutting)
        return;  // one cut at a time; its controls are disabled meanwhile
    cutByCueTask();
}

// Chooses between two ways of cutting: a cue sheet in the list leads to the cue split, otherwise
// the time cut dialog opens. A missing ffmpeg or an empty list gives a notice, and the code then
// still runs on to the end, where the flag is cleared and the controls return.
QCoro::Task<> MediaUnpackPanel::cutByCueTask()
{
    Ui::MediaToolsTab *u = ui();
    const QPointer<MediaUnpackPanel> self(this);
    m_cutting = true;
    const QList<QPointer<QWidget>> disabled =
        disableAll({u->btn_muselfilecle, u->btn_muselfile, u->grp2, u->grp3, u->btn_cuefile, u->btn_zmcon});
    const QString ffmpeg = ffmpegPath ? ffmpegPath() : QString();
    const QStringList paths = listedPaths();
    if (!QFileInfo::exists(ffmpeg)) {
        ShowNotice(QStringLiteral("FFmpeg.exe 文件不存在, 请修改配置!"), 2);
    } else if (paths.isEmpty()) {
        ShowNotice(QStringLiteral("至少需要1个文件才可以切割"), 2);
    } else {
        QString cue;
        // The first cue entry wins, whatever the case of its suffix: from a.flac, b.CUE, c.cue it
        // takes b.CUE.
        for (const QString &p : paths)
            if (QFileInfo(p).suffix().toLower() == u"cue") {
                cue = p;
                break;
            }
        // A listed cue that is not an existing file counts as no cue, and the first list entry
        // goes to the time cut.
        if (cue.isEmpty() || !QFileInfo(cue).isFile()) {
            co_await cutByTime(paths.first());
        } else {
            u->btnopendir->setToolTip(QFileInfo(cue).absolutePath());
            media::CueSplitRequest request;
            request.ffmpeg = ffmpeg;
            request.ffprobe = ffprobePath ? ffprobePath() : QString();
            request.cuePath = cue;
            request.reportPath = m_runtime.BaseDir + QStringLiteral("/fconcatlog.txt");
            auto job = std::make_unique<media::CueSplit>();
            job->owner = m_life;
            job->onLine = [this](const QString &line) { showProgress(QStringLiteral("Zorvik Cue:") + line); };
            const media::CueSplitOutcome out = co_await job->run(request);
            if (!self)
                co_return;
            // Notice and diagnosis come before the report, so exactly one of them is shown at
            // most. The report alone is suppressed while the application closes.
            if (!out.notice.isEmpty())
                ShowNotice(out.notice, 2);
            else if (!out.diagnosticText.isEmpty())
                m_controller.InfoDialog(QStringLiteral("检测不到cue数据, 或者音频文件不存在!"), out.diagnosticText);
            else if (!AppClosing())
                m_controller.InfoDialog(QStringLiteral("cue 切割结果: "), out.report);
        }
    }
    // Also covers the return from cutByTime(), which ends silently when the panel has gone.
    if (!self)
        co_return;
    m_cutting = false;
    enableAgain(disabled);
}

// Shows the dialog again after each cut, successful or not, so several pieces can be taken from
// one source. It ends when the dialog returns anything but 1, the application closes or the panel
// goes. It does not set m_cutting or disable controls itself: cutByCueTask() does that around it.
QCoro::Task<> MediaUnpackPanel::cutByTime(QString source)
{
    const QPointer<MediaUnpackPanel> self(this);
    const QString ffmpeg = ffmpegPath ? ffmpegPath() : QString();
    while (!AppClosing()) {
        DialogForm form;
        form.caption = QStringLiteral(" 切割音视频: ") + source;
        DialogControl startLabel;
        startLabel.text = QStringLiteral("起始时间: 00:00:00.56");
        DialogControl startEdit;
        startEdit.kind = DialogControl::Kind::Edit;
        startEdit.width = 220;
        startEdit.placeholder = QStringLiteral("00:00:00.56");
        startEdit.text = setting::CutStartTime.value();
        DialogControl endLabel;
        endLabel.text = QStringLiteral("结束时间: 00:00:00.33");
        // Copied for its kind and width; the placeholder and the text must then be replaced, or
        // the start time would show in the end field.
        DialogControl endEdit = startEdit;
        endEdit.placeholder = QStringLiteral("00:22:00.56");
        endEdit.text = setting::CutEndTime.value();
        form.controls << startLabel << startEdit << endLabel << endEdit;
        form.buttons << button("开始切割", 1) << button("退出", 2);
        if (RunDialog(form) != 1)
            co_return;
        // The edits are at 1 and 3 because each follows its label in form.controls; a control
        // inserted before them shifts these indices.
        const QString start = form.controls.at(1).text.trimmed();
        const QString end = form.controls.at(3).text.trimmed();
        // Stored before the cut runs, so the next round offers the same times even after a
        // failure.
        setting::CutStartTime.set(start);
        setting::CutEndTime.set(end);
        auto cut = std::make_unique<media::TimeCut>();
        cut->owner = m_life;
        cut->onLine = [this](const QString &line) { showProgress(QStringLiteral("Zorvik Cue:") + line); };
        // Named first: GCC 12 mishandles a temporary of a conditional inside a co_await.
        const QString ffprobe = ffprobePath ? ffprobePath() : QString();
        QCoro::Task<media::TimeCutOutcome> cutting = cut->run(ffmpeg, ffprobe, source, start, end);
        const media::TimeCutOutcome out = co_await cutting;
        if (!self)
            co_return;
        // A refusal is tested first, then a finished piece; what remains is a failure, shown with
        // the command line and its output for diagnosis.
        if (!out.refusal.isEmpty())
            ShowNotice(out.refusal, 2);
        else if (!out.piece.isEmpty())
            ShowNotice(QStringLiteral("文件切割成功:\r\n") + out.piece + QStringLiteral("\r\n") + out.summary, 0);
        else if (!AppClosing())
            m_controller.InfoDialog(QStringLiteral("切割错误"), out.failure + QStringLiteral("\r\n") + out.commandLine
                                                                  + QStringLiteral("\r\n") + out.output);
    }
}
